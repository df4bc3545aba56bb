// delimiters.cpp: may-open and may-close rules for inline delimiters, and
// emphasis resolution after pairing.
#include <vector>

#include "markup/char_class.h"
#include "markup/delimiters_internal.h"
#include "markup/engine_internal.h"
#include "markup/token_kind.h"

namespace {

// The context of one delimiter: source text and the token's range.
struct around {
  const char* text;
  std::uint64_t p;  // offset of the token
  std::uint64_t l;  // its length

  unsigned char at(std::uint64_t i) const { return static_cast<unsigned char>(text[i]); }
  unsigned char before() const { return at(p - 1); }
  unsigned char after() const { return at(p + l); }
  bool is_first() const { return p == 0; }
};

bool blank_or_end(unsigned char c) { return char_is_blank_or_line_end(c); }
bool boundary(unsigned char c) { return char_is_blank_punctuation_or_line_end(c); }
bool star_or_underscore(unsigned char c) { return c == '*' || c == '_'; }

void star_rules(token* t, const around& a) {
  // May close: look back past the run of stars and underscores.
  std::uint64_t i = a.p;
  while (i > 0 && star_or_underscore(a.at(i))) --i;
  if (i == 0 || blank_or_end(a.at(i))) t->may_close = 0;
  // May open: look ahead past the run.
  std::uint64_t k = a.p + 1;
  while (star_or_underscore(a.at(k))) ++k;
  if (blank_or_end(a.at(k))) t->may_open = 0;
  if (!t->may_open || !t->may_close) return;

  // A star run inside a word: decide by the stars at the ends of the word.
  std::uint64_t before = 0;
  while (before < a.p && a.at(a.p - 1 - before) == '*') ++before;
  const std::uint64_t j = 1 + before;
  const std::uint64_t run_start = a.p - before;
  std::uint64_t w = 0;
  if (run_start > 1) {
    std::uint64_t x = run_start - 1;
    while (x >= 1 && !boundary(a.at(x))) --x;
    w = x;
  }
  std::uint64_t e = 0;
  while (e <= w && a.at(w - e) == '*') ++e;
  std::uint64_t count = 0;
  while (a.at(a.p + count) == '*') ++count;
  std::uint64_t n = a.p + count;
  while (!boundary(a.at(n))) ++n;
  std::uint64_t m = 0;
  while (a.at(n + m) == '*') ++m;
  const std::uint64_t g = j + count - 1;

  if (e + m == 0) return;
  if (e + m == g) {
    if (e == m) {
      t->may_open = 0;
      t->may_close = 0;
    } else if (e == 0) {
      t->may_close = 0;
    } else if (m == 0) {
      t->may_open = 0;
    }
  } else if (e == g + m) {
    t->may_open = 0;
  } else if (m == e + g) {
    t->may_close = 0;
  } else {
    if (e != g) t->may_close = 0;
    if (m != g) t->may_open = 0;
  }
}

void underscore_rules(token* t, const around& a) {
  std::uint64_t i = a.p;
  while (i >= 1 && star_or_underscore(a.at(i))) --i;
  if (i == 0) {
    t->may_close = 0;
  } else if (blank_or_end(a.at(i))) {
    t->may_close = 0;
  } else if (char_is_letter_or_digit(a.at(i))) {
    t->may_open = 0;
  }
  std::uint64_t k = a.p + 1;
  while (star_or_underscore(a.at(k))) ++k;
  if (blank_or_end(a.at(k))) {
    t->may_open = 0;
  } else if (char_is_letter_or_digit(a.at(k))) {
    t->may_close = 0;
  }
}

void quote_rules(token* t, const around& a) {
  if (a.is_first() || blank_or_end(a.before())) {
    t->may_close = 0;
  } else if (!boundary(a.before())) {
    t->may_open = 0;
  }
  if (blank_or_end(a.after())) t->may_open = 0;
}

bool is_apostrophe(const around& a) {
  if (a.is_first()) return false;
  if (!boundary(a.before()) && !boundary(a.after())) return true;
  return char_is_punctuation(a.before()) && (a.after() == 's' || a.after() == 'S') &&
         boundary(a.at(a.p + a.l + 1));
}

void math_rules(token* t, const around& a) {
  if (a.is_first() || blank_or_end(a.before())) {
    t->may_close = 0;
  } else if (!boundary(a.before())) {
    t->may_open = 0;
  }
  if (blank_or_end(a.after())) {
    t->may_open = 0;
  } else if (!boundary(a.after())) {
    t->may_close = 0;
  }
}

// Turns a caret or tilde with no partner in reach into a short superscript or
// subscript over the word that follows it.
void make_short_script(token* parent, token* t, const around& a) {
  std::uint64_t end = a.p + a.l;
  while (!boundary(a.at(end))) ++end;
  t->length = end - a.p;
  token* s = t->next;
  while (s != nullptr && s->start + s->length <= end) {
    token* next = s->next;
    t->next = next;
    if (next != nullptr) {
      next->prev = t;
    } else {
      parent->child->tail = t;
    }
    s->next = nullptr;
    token_drop_tree(s);
    s = next;
  }
  if (s != nullptr && s->start < end && (s->type == kind::text || s->type == kind::listNumber)) {
    s->length -= end - s->start;
    s->start = end;
  }
  token_add_child(t, token_make(kind::text, a.p + a.l, end - a.p - a.l));
}

void script_rules(token* parent, token* t, const around& a) {
  const unsigned char own = a.at(a.p);
  if (!a.is_first() && blank_or_end(a.before())) t->may_close = 0;
  if (blank_or_end(a.after())) t->may_open = 0;
  if (t->may_close) {
    t->may_close = 0;
    for (std::uint64_t i = a.p; i-- > 0;) {
      if (blank_or_end(a.at(i))) break;
      if (a.at(i) == own) {
        t->may_close = 1;
        break;
      }
    }
  }
  if (t->may_open) {
    t->may_open = 0;
    for (std::uint64_t i = a.p + a.l; !blank_or_end(a.at(i)); ++i) {
      if (a.at(i) == own) {
        t->may_open = 1;
        break;
      }
    }
    if (!t->may_open && !t->may_close) make_short_script(parent, t, a);
  }
}

bool descends(std::uint16_t type) {
  switch (type) {
    case kind::root:
    case kind::lineBulletItem:
    case kind::lineNumberedItem:
    case kind::blockquote:
    case kind::paragraph:
    case kind::heading1Setext:
    case kind::heading2Setext:
    case kind::table:
    case kind::tableBody:
    case kind::definitionTerm:
    case kind::tableRow:
    case kind::tableCell:
      return true;
    default:
      return (type >= kind::definitionList && type <= kind::definitionLink) ||
             (type >= kind::heading1 && type <= kind::heading6) ||
             (type >= kind::bulletListTight && type <= kind::listItemPlain);
  }
}

void mark_children(zrn_engine* engine, token* parent) {
  const char* text = engine->source->text;
  const bool compatibility = (engine->flags & EXT_COMPATIBILITY) != 0;
  for (token* t = parent->child; t != nullptr; t = t->next) {
    const around a{text, t->start, t->length};
    switch (t->type) {
      case kind::criticSubstitutionDivider: {
        t->type = kind::criticSubstitutionDeletionClose;
        t->length = 1;
        token* open = token_make(kind::criticSubstitutionAdditionOpen, t->start + 1, 1);
        open->next = t->next;
        open->prev = t;
        if (t->next != nullptr) {
          t->next->prev = open;
        } else {
          parent->child->tail = open;
        }
        t->next = open;
        t = open;
        break;
      }
      case kind::star:
        star_rules(t, a);
        break;
      case kind::underscore:
        underscore_rules(t, a);
        break;
      case kind::backticks:
        if (t->length == 2 && (a.is_first() || (boundary(a.before()) && a.before() != '`'))) {
          t->may_close = 0;
        }
        break;
      case kind::dashEn:
        if (t->length == 1 && (engine->flags & EXT_SMART) &&
            !(!a.is_first() && char_is_digit(a.before()) && char_is_digit(a.after()))) {
          t->type = kind::text;
        }
        break;
      case kind::quoteSingleMark:
        if (is_apostrophe(a)) {
          t->type = kind::apostrophe;
        } else {
          quote_rules(t, a);
        }
        break;
      case kind::quoteDoubleMark:
        quote_rules(t, a);
        break;
      case kind::mathDollar:
      case kind::mathDollarDouble:
        if (!compatibility) math_rules(t, a);
        break;
      case kind::caret:
      case kind::tilde:
        if (compatibility) {
          t->type = kind::text;
        } else {
          script_rules(parent, t, a);
        }
        break;
      case kind::metadata:
        if (engine->flags & (EXT_COMPATIBILITY | EXT_SKIP_METADATA)) t->type = kind::paragraph;
        break;
      default:
        break;
    }
    if (t->child != nullptr && descends(t->type)) mark_children(engine, t);
  }
}

bool is_emphasis_marker(std::uint16_t type) {
  return type == kind::star || type == kind::underscore;
}

// Unlinks `t` (never a chain head) from its chain and frees it.
void remove_inner(token* t) {
  t->prev->next = t->next;
  if (t->next != nullptr) t->next->prev = t->prev;
  t->next = nullptr;
  token_drop_tree(t);
}

}  // namespace

void zrn_engine_mark_delimiters(zrn_engine* engine, token* tree) noexcept {
  if (engine == nullptr || tree == nullptr || engine->source == nullptr) return;
  mark_children(engine, tree);
}

void zrn_engine_mark_block_delimiters(zrn_engine* engine, token* block) noexcept {
  if (engine == nullptr || block == nullptr || engine->source == nullptr) return;
  if (block->type == kind::metadata && (engine->flags & (EXT_COMPATIBILITY | EXT_SKIP_METADATA))) {
    block->type = kind::paragraph;
  }
  if (block->child != nullptr && descends(block->type)) mark_children(engine, block);
}

void zrn_engine_resolve_block_emphasis(token* block) noexcept {
  if (block == nullptr || block->child == nullptr) return;
  if (block->type == kind::codeSpan || block->type == kind::math) return;
  zrn_engine_resolve_emphasis(block->child);
}

void zrn_engine_resolve_emphasis(token* head) noexcept {
  // Chains still to resolve; kept on the heap so that deeply nested pairs cost
  // no call stack. The pass never re-enters itself, so one list per thread
  // serves every call.
  thread_local std::vector<token*> pending;
  pending.clear();
  if (head != nullptr) pending.push_back(head);
  while (!pending.empty()) {
    token* p = pending.back();
    pending.pop_back();
    for (; p != nullptr; p = p->next) {
      token* q = p->partner;
      if (q != nullptr && is_emphasis_marker(p->type)) {
        token* r = p->next;
        token* s = r != nullptr ? r->partner : nullptr;
        std::uint16_t pair = kind::emphasis;
        if (r != nullptr && r->type == p->type && p->start + p->length == r->start &&
            s != nullptr && s == q->prev && s != p && s->start + s->length == q->start) {
          p->type = kind::strongOpen;
          p->length = 2;
          q->type = kind::strongClose;
          q->start -= 1;
          q->length = 2;
          remove_inner(r);
          remove_inner(s);
          pair = kind::strong;
        } else {
          p->type = kind::emphasisOpen;
          q->type = kind::emphasisClose;
        }
        p = token_wrap_run(p, q, pair);
      }
      if (p->child != nullptr && p->type != kind::codeSpan && p->type != kind::math) {
        pending.push_back(p->child);
      }
    }
  }
}
