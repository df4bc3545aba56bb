#include "markup/critic.h"

#include <cstring>

#include "markup/match_trie_internal.h"
#include "markup/pair_table.h"
#include "markup/stack.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"

namespace {

// The marker trie and the pairing rules never change: each is built once per
// process (thread-safe initialisation) and only read afterwards.
match_trie* make_critic_trie() {
  static constexpr struct {
    const char* text;
    std::uint16_t kind;
  } markers[] = {{"{++", markAdditionOpen},
                 {"++}", markAdditionClose},
                 {"{--", markDeletionOpen},
                 {"--}", markDeletionClose},
                 {"{~~", markSubstitutionOpen},
                 {"~>", markSubstitutionDivider},
                 {"~~}", markSubstitutionClose},
                 {"{==", markHighlightOpen},
                 {"==}", markHighlightClose},
                 {"{>>", markCommentOpen},
                 {"<<}", markCommentClose},
                 {"\\{", markText},
                 {"\\}", markText},
                 {"\\+", markText},
                 {"\\-", markText},
                 {"\\~", markText},
                 {"\\>", markText},
                 {"\\=", markText}};
  match_trie* trie = match_trie_new(0);
  if (!trie) return nullptr;
  for (const auto& m : markers) match_trie_add(trie, m.text, m.kind);
  match_trie_link(trie);
  return trie;
}

// The erasing pass. Tokens are handled from last to first, so the erased
// ranges arrive in descending order and never overlap. Rather than erasing
// each at once (moving the whole tail every time), the kept bytes are gathered
// towards the end of the text behind a write cursor and moved into place once
// in finish(): each byte moves at most twice.
class rewriter {
 public:
  rewriter(DString* text, bool accept)
      : text_(text), accept_(accept), kept_end_(text->length), write_(text->length) {}

  void chain(token* head) {
    if (!head) return;
    token* last = head;
    while (last->next) last = last->next;
    for (token* t = last; t; t = t->prev) handle(t);
  }

  // Close the gap between the untouched head of the text and the kept bytes.
  void finish() {
    if (write_ == kept_end_) return;
    const std::size_t tail = text_->length - write_;
    std::memmove(text_->text + kept_end_, text_->text + write_, tail);
    text_->length = kept_end_ + tail;
    text_->text[text_->length] = '\0';
  }

 private:
  // Drop [start, start + length): the kept bytes between this range and the
  // previous one join those already gathered at the end.
  void erase(std::size_t start, std::size_t length) {
    const std::size_t kept = kept_end_ - (start + length);
    write_ -= kept;
    if (kept && write_ != start + length)
      std::memmove(text_->text + write_, text_->text + start + length, kept);
    kept_end_ = start;
  }
  void erase(const token* t) { erase(t->start, t->length); }

  bool marker_goes(std::uint16_t k) const {
    switch (k) {
      case markSubstitutionOpen:
      case markSubstitutionClose:
      case markHighlightOpen:
      case markHighlightClose:
        return true;
      case markAdditionOpen:
      case markAdditionClose:
        return accept_;
      case markDeletionOpen:
      case markDeletionClose:
        return !accept_;
      default:
        return false;
    }
  }

  void handle(token* t) {
    const std::uint16_t k = t->type;
    if (marker_goes(k)) {
      if (t->partner) erase(t);
      return;
    }
    switch (k) {
      case markSubstitutionDivider:
      case changeComment:
        return erase(t);
      case changeAddition:
        return accept_ ? chain(t->child) : erase(t);
      case changeDeletion:
        return accept_ ? erase(t) : chain(t->child);
      case changeHighlight:
        return chain(t->child);
      case changeSubstitution:
        return substitution(t);
      default:
        return;
    }
  }

  void substitution(token* t) {
    token* last = t->child;
    if (!last) return;
    while (last->next) last = last->next;
    token* c = last;
    for (; c && c->type != markSubstitutionDivider; c = c->prev) {
      if (accept_)
        handle(c);
      else
        erase(c);
    }
    if (!c) return;
    if (accept_) {
      // The divider, the old text and the opening marker go together.
      erase(t->start, c->start + c->length - t->start);
    } else {
      for (; c; c = c->prev) handle(c);
    }
  }

  DString* text_;
  bool accept_;
  std::size_t kept_end_;  // start of the lowest range erased so far
  std::size_t write_;     // the kept bytes after kept_end_ lie in [write_, length)
};

const match_trie* critic_trie() {
  static match_trie* const trie = make_critic_trie();
  return trie;
}

const pair_table* critic_pairs() {
  static pair_table* const table = [] {
    pair_table* t = pair_table_new();
    if (!t) return t;
    constexpr std::uint16_t options = PAIR_ALLOW_EMPTY | PAIR_MAKE_PARENT;
    pair_table_add(t, markAdditionOpen, markAdditionClose, changeAddition, options);
    pair_table_add(t, markDeletionOpen, markDeletionClose, changeDeletion, options);
    pair_table_add(t, markSubstitutionOpen, markSubstitutionClose, changeSubstitution, options);
    pair_table_add(t, markHighlightOpen, markHighlightClose, changeHighlight, options);
    pair_table_add(t, markCommentOpen, markCommentClose, changeComment, options);
    return t;
  }();
  return table;
}

void rewrite(DString* text, std::size_t start, std::size_t length, bool accept) {
  if (!text || !text->text || start >= text->length) return;
  if (length > text->length - start) length = text->length - start;
  token* root = critic_parse(text->text, start, length);
  if (!root) return;
  rewriter pass(text, accept);
  pass.chain(root->child);
  pass.finish();
  token_drop_tree(root);
}

}  // namespace

token* critic_tokenize(const char* text, std::size_t start, std::size_t length) noexcept {
  if (!text || length == 0) return nullptr;
  match* list = match_trie_search(critic_trie(), text, start, length);
  if (!list) return nullptr;
  // A chain missing a marker would be rewritten wrongly: when the token space
  // is spent there is no chain.
  const markup::token_space_watch watch;
  token* root = token_make(kind::root, start, length);
  std::size_t at = start;
  for (const match* m = list->next; m; m = m->next) {
    if (m->start > at) token_add_child(root, token_make(markText, at, m->start - at));
    token_add_child(root, token_make(m->kind, m->start, m->length));
    at = m->start + m->length;
  }
  if (at < start + length) token_add_child(root, token_make(markText, at, start + length - at));
  match_list_free(list);
  if (watch.spent()) {
    token_drop_tree(root);
    return nullptr;
  }
  return root;
}

token* critic_parse(const char* text, std::size_t start, std::size_t length) noexcept {
  token* root = critic_tokenize(text, start, length);
  if (!root) return nullptr;
  stack* open = stack_new(0);
  if (open && critic_pairs()) pair_tokens_in_tree(root, critic_pairs(), open, 0);
  stack_free(open);
  return root;
}

void critic_accept_range(DString* text, std::size_t start, std::size_t length) noexcept {
  rewrite(text, start, length, true);
}

void critic_accept_all(DString* text) noexcept {
  if (text) rewrite(text, 0, text->length, true);
}

void critic_reject_range(DString* text, std::size_t start, std::size_t length) noexcept {
  rewrite(text, start, length, false);
}

void critic_reject_all(DString* text) noexcept {
  if (text) rewrite(text, 0, text->length, false);
}
