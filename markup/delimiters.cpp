// delimiters.cpp: may-open and may-close rules for inline delimiters, and
// emphasis resolution after pairing.
#include <utility>
#include <vector>

#include "markup/char_class.h"
#include "markup/delimiters_internal.h"
#include "markup/engine_internal.h"
#include "markup/scan_count_internal.h"
#include "markup/stack_fast_internal.h"
#include "markup/token_kind.h"
#include "markup/token_wrap_internal.h"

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

// The runs around the delimiter last looked at, kept while the pass walks on:
// every star and underscore of one run looks at the same bytes around it, so
// a run of n of them costs one scan of the run instead of n.
struct delimiter_runs {
  // The run of '*' and '_' bytes: [start, end); empty while end is 0.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The run of '*' alone and what the word around it decides.
  std::uint64_t star_start = 0;
  std::uint64_t star_end = 0;
  bool star_clears_open = false;
  bool star_clears_close = false;
};

// The run of '*' and '_' that holds the delimiter at a.p (the lexer makes a
// star or underscore token of its own byte only).
void find_run(delimiter_runs& runs, const around& a) {
  if (a.p >= runs.start && a.p < runs.end) return;
  std::uint64_t s = a.p;
  while (s > 0 && star_or_underscore(a.at(s - 1))) --s;
  std::uint64_t e = a.p + 1;
  while (star_or_underscore(a.at(e))) ++e;
  markup::count_inline_scan(e - s);
  runs.start = s;
  runs.end = e;
}

// The byte before the run decides; offset 0 is never looked at.
std::uint64_t byte_before_run(const delimiter_runs& runs) {
  return runs.start == 0 ? 0 : runs.start - 1;
}

// What a star run [ss, se) inside a word clears, decided by the stars at the
// ends of the word.
void star_word_rules(delimiter_runs& runs, const around& a, std::uint64_t ss, std::uint64_t se) {
  runs.star_start = ss;
  runs.star_end = se;
  runs.star_clears_open = false;
  runs.star_clears_close = false;
  std::uint64_t w = 0;
  if (ss > 1) {
    std::uint64_t x = ss - 1;
    while (x >= 1 && !boundary(a.at(x))) --x;
    w = x;
  }
  std::uint64_t e = 0;
  while (e <= w && a.at(w - e) == '*') ++e;
  std::uint64_t n = se;
  while (!boundary(a.at(n))) ++n;
  std::uint64_t m = 0;
  while (a.at(n + m) == '*') ++m;
  markup::count_inline_scan((ss - w) + e + (n - se) + m);
  const std::uint64_t g = se - ss;  // the whole run

  if (e + m == 0) return;
  if (e + m == g) {
    if (e == m) {
      runs.star_clears_open = true;
      runs.star_clears_close = true;
    } else if (e == 0) {
      runs.star_clears_close = true;
    } else if (m == 0) {
      runs.star_clears_open = true;
    }
  } else if (e == g + m) {
    runs.star_clears_open = true;
  } else if (m == e + g) {
    runs.star_clears_close = true;
  } else {
    runs.star_clears_close = e != g;
    runs.star_clears_open = m != g;
  }
}

void star_rules(token* t, const around& a, delimiter_runs& runs) {
  find_run(runs, a);
  // May close: look back past the run of stars and underscores.
  const std::uint64_t i = byte_before_run(runs);
  if (i == 0 || blank_or_end(a.at(i))) t->may_close = 0;
  // May open: look ahead past the run.
  if (blank_or_end(a.at(runs.end))) t->may_open = 0;
  if (!t->may_open || !t->may_close) return;

  if (a.p < runs.star_start || a.p >= runs.star_end) {
    std::uint64_t ss = a.p;
    while (ss > 0 && a.at(ss - 1) == '*') --ss;
    std::uint64_t se = a.p + 1;
    while (a.at(se) == '*') ++se;
    markup::count_inline_scan(se - ss);
    star_word_rules(runs, a, ss, se);
  }
  if (runs.star_clears_open) t->may_open = 0;
  if (runs.star_clears_close) t->may_close = 0;
}

void underscore_rules(token* t, const around& a, delimiter_runs& runs) {
  find_run(runs, a);
  const std::uint64_t i = byte_before_run(runs);
  if (i == 0) {
    t->may_close = 0;
  } else if (blank_or_end(a.at(i))) {
    t->may_close = 0;
  } else if (char_is_letter_or_digit(a.at(i))) {
    t->may_open = 0;
  }
  const std::uint64_t k = runs.end;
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
  markup::count_inline_scan(end - a.p);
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
    std::uint64_t i = a.p;
    while (i > 0) {
      --i;
      if (blank_or_end(a.at(i))) break;
      if (a.at(i) == own) {
        t->may_close = 1;
        break;
      }
    }
    markup::count_inline_scan(a.p - i);
  }
  if (t->may_open) {
    t->may_open = 0;
    std::uint64_t i = a.p + a.l;
    for (; !blank_or_end(a.at(i)); ++i) {
      if (a.at(i) == own) {
        t->may_open = 1;
        break;
      }
    }
    markup::count_inline_scan(i - a.p);
    if (!t->may_open && !t->may_close) make_short_script(parent, t, a);
  }
}

using markup::opener_summaries;

// Applies the rules of its kind to `t` (a kind with kHasRule). A divider it
// splits in two is followed by the second part.
void apply_rules(zrn_engine* engine, token* parent, token* t, delimiter_runs& runs) {
  const around a{engine->source->text, t->start, t->length};
  const bool compatibility = (engine->flags & EXT_COMPATIBILITY) != 0;
  switch (t->type) {
    case kind::criticSubstitutionDivider: {
      t->type = kind::criticSubstitutionDeletionClose;
      t->length = 1;
      token* open = token_make(kind::criticSubstitutionAdditionOpen, t->start + 1, 1);
      if (open == nullptr) break;  // token space spent: the parse fails
      open->next = t->next;
      open->prev = t;
      if (t->next != nullptr) {
        t->next->prev = open;
      } else {
        parent->child->tail = open;
      }
      t->next = open;
      break;
    }
    case kind::star:
      star_rules(t, a, runs);
      break;
    case kind::underscore:
      underscore_rules(t, a, runs);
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
}

// The bits of one chain: the tables with both an opener and a closer kind
// of theirs in it, and kEmphasisMarkers.
std::uint8_t chain_level(std::uint16_t kinds) {
  const unsigned pairs = kinds & kinds >> opener_summaries::kCloserShift;
  return static_cast<std::uint8_t>((pairs | (kinds & opener_summaries::kEmphasisMarkers)) &
                                   opener_summaries::kSummaryBits);
}

template <bool kSummarize>
std::uint8_t add_kinds(token* parent, std::uint16_t own, opener_summaries& kinds);

// The bits of the chains of the children of `parent` and below them; with
// kSummarize, keeps the summaries of `parent` (whose kind has the bits `own`)
// and of the parents below it. `Below` passes the levels below.
template <bool kSummarize, std::uint8_t (*Below)(token*, std::uint16_t, opener_summaries&)>
[[gnu::always_inline]] inline std::uint8_t add_chain_kinds(token* parent, std::uint16_t own,
                                                           opener_summaries& kinds) {
  std::uint16_t chain = 0;
  std::uint8_t below = 0;
  for (token* t = parent->child; t != nullptr; t = t->next) {
    const std::uint16_t bits = kinds.of(t->type);
    chain |= bits;
    if (t->child != nullptr) below |= Below(t, bits, kinds);
  }
  const std::uint8_t level = chain_level(chain);
  below |= level;
  if constexpr (kSummarize) kinds.put(parent, own, level, below);
  return below;
}

// Two levels at a time, as mark_children goes.
template <bool kSummarize>
std::uint8_t add_kinds(token* parent, std::uint16_t own, opener_summaries& kinds) {
  return add_chain_kinds<kSummarize, add_chain_kinds<kSummarize, add_kinds<kSummarize>>>(
      parent, own, kinds);
}

template <bool kSummarize>
std::uint8_t mark_children(zrn_engine* engine, token* parent, std::uint16_t own,
                           delimiter_runs& runs, opener_summaries& kinds);

// The pass over the children of `parent` and, where they descend, theirs;
// returns the bits of the chains below `parent` once passed. With
// kSummarize, keeps the summaries of `parent` (whose kind has the bits
// `own`) and the parents below it. `Below` passes the levels below.
template <bool kSummarize, std::uint8_t (*Below)(zrn_engine*, token*, std::uint16_t,
                                                 delimiter_runs&, opener_summaries&)>
[[gnu::always_inline]] inline std::uint8_t mark_chain(zrn_engine* engine, token* parent,
                                                      std::uint16_t own, delimiter_runs& runs,
                                                      opener_summaries& kinds) {
  std::uint16_t chain = 0;
  std::uint8_t below = 0;
  for (token* t = parent->child; t != nullptr; t = t->next) {
    std::uint16_t bits = kinds.of(t->type);
    if (bits & opener_summaries::kHasRule) {
      apply_rules(engine, parent, t, runs);
      bits = kinds.of(t->type);
    }
    chain |= bits;
    if (t->child == nullptr) continue;
    if (bits & opener_summaries::kDescends) {
      below |= Below(engine, t, bits, runs, kinds);
    } else {
      below |= add_kinds<kSummarize>(t, bits, kinds);
    }
  }
  const std::uint8_t level = chain_level(chain);
  below |= level;
  if constexpr (kSummarize) kinds.put(parent, own, level, below);
  return below;
}

// The pass two levels at a time: most parents below a block (table cells,
// list item lines) hold only tokens without children, and each of them no
// longer costs a call of its own.
template <bool kSummarize>
std::uint8_t mark_children(zrn_engine* engine, token* parent, std::uint16_t own,
                           delimiter_runs& runs, opener_summaries& kinds) {
  return mark_chain<kSummarize, mark_chain<kSummarize, mark_children<kSummarize>>>(
      engine, parent, own, runs, kinds);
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

markup::opener_summaries::opener_summaries() {
  for (std::uint16_t k :
       {kind::criticSubstitutionDivider, kind::star, kind::underscore, kind::backticks,
        kind::dashEn, kind::quoteSingleMark, kind::quoteDoubleMark, kind::mathDollar,
        kind::mathDollarDouble, kind::caret, kind::tilde, kind::metadata}) {
    kind_bits_[k] |= kHasRule;
  }
  for (std::uint16_t k :
       {kind::root, kind::lineBulletItem, kind::lineNumberedItem, kind::blockquote, kind::paragraph,
        kind::heading1Setext, kind::heading2Setext, kind::table, kind::tableBody,
        kind::definitionTerm, kind::tableRow, kind::tableCell}) {
    kind_bits_[k] |= kDescends;
  }
  const std::pair<std::uint16_t, std::uint16_t> ranges[] = {
      {kind::definitionList, kind::definitionLink},
      {kind::heading1, kind::heading6},
      {kind::bulletListTight, kind::listItemPlain}};
  for (const auto& [first, last] : ranges) {
    for (std::uint16_t k = first; k <= last; ++k) kind_bits_[k] |= kDescends;
  }
  kind_bits_[kind::star] |= kEmphasisMarkers;
  kind_bits_[kind::underscore] |= kEmphasisMarkers;
  usable_ = kEmphasisMarkers;
}

void markup::opener_summaries::add_table(const pair_table* table) {
  if (tables_ == 4) return;
  const auto bit = static_cast<std::uint16_t>(1u << tables_++);
  bool made = false;
  for (int k = 0; k < kPairKindCount; ++k) {
    if (!table->opener[k] && !table->closer[k]) continue;
    made = made || made_[k];
    if (table->opener[k]) kind_bits_[k] |= bit;
    if (table->closer[k]) kind_bits_[k] |= bit << kCloserShift;
  }
  if (!made) usable_ |= bit;
  for (int k = 0; k < kPairKindCount; ++k) {
    if (!table->opener[k]) continue;
    for (int c = 0; c < kPairKindCount; ++c) {
      if (table->pair_kind[k][c] != 0) made_[table->pair_kind[k][c]] = true;
    }
  }
  if (made_[kind::star] || made_[kind::underscore]) usable_ &= ~kEmphasisMarkers;
}

bool markup::opener_summaries::note_emphasis(const pair_table* last) {
  if (tables_ == 0 || (usable_ & kEmphasisMarkers) == 0) return false;
  // Every star and underscore pair comes from the last table.
  const auto others = static_cast<std::uint16_t>((1u << (tables_ - 1)) - 1);
  const auto other_roles = static_cast<std::uint16_t>(others | others << kCloserShift);
  if (((kind_bits_[kind::star] | kind_bits_[kind::underscore]) & other_roles) != 0) return false;
  notes_ = {};
  notes_[kind::star] |= PAIR_NOTE_OPENER;
  notes_[kind::underscore] |= PAIR_NOTE_OPENER;
  notes_[kind::codeSpan] |= PAIR_NOTE_NOT_BELOW;
  notes_[kind::math] |= PAIR_NOTE_NOT_BELOW;
  for (int k = 0; k < kPairKindCount; ++k) {
    if (last->make_parent[k] && k != kind::codeSpan && k != kind::math) notes_[k] |= kResolveBelow;
  }
  return true;
}

void zrn_engine_mark_delimiters(zrn_engine* engine, token* tree) noexcept {
  if (engine == nullptr || tree == nullptr || engine->source == nullptr) return;
  delimiter_runs runs;
  opener_summaries kinds;
  mark_children<false>(engine, tree, 0, runs, kinds);
}

std::uint8_t zrn_engine_mark_block_delimiters(zrn_engine* engine, token* block,
                                              opener_summaries& summaries,
                                              bool summarize) noexcept {
  if (engine == nullptr || block == nullptr || engine->source == nullptr) return 0;
  if (block->type == kind::metadata && (engine->flags & (EXT_COMPATIBILITY | EXT_SKIP_METADATA))) {
    block->type = kind::paragraph;
  }
  if (block->child == nullptr) return 0;
  const std::uint16_t own = summaries.of(block->type);
  if (own & opener_summaries::kDescends) {
    delimiter_runs runs;
    return summarize ? mark_children<true>(engine, block, own, runs, summaries)
                     : mark_children<false>(engine, block, own, runs, summaries);
  }
  return summarize ? add_kinds<true>(block, own, summaries)
                   : add_kinds<false>(block, own, summaries);
}

namespace {

// Resolves `p`, a token of a chain being resolved: a star or underscore
// paired with a later one of its chain becomes the emphasis parent over the
// pair, which is returned; the other tokens come back as they were. True in
// `wrapped` when it made a parent.
token* resolve_marker(token* p, bool& wrapped) {
  wrapped = false;
  token* q = is_emphasis_marker(p->type) ? static_cast<token*>(p->partner) : nullptr;
  if (q == nullptr) return p;
  if (q->start < p->start) {
    // The pair crosses one wrapped before it (its opener went into that
    // run, its closer stayed out): both markers stay text, as a run from
    // `p` back to `q` would cut the chain apart.
    p->partner = nullptr;
    q->partner = nullptr;
    p->unpaired = 1;
    q->unpaired = 1;
    return p;
  }
  token* r = p->next;
  token* s = r != nullptr ? r->partner : nullptr;
  std::uint16_t pair = kind::emphasis;
  if (r != nullptr && r->type == p->type && p->start + p->length == r->start && s != nullptr &&
      s == q->prev && s != p && s->start + s->length == q->start) {
    p->type = kind::strongOpen;
    p->length = 2;
    q->type = kind::strongClose;
    q->start -= 1;
    q->length = 2;
    remove_inner(r);
    remove_inner(s);
    pair = kind::strong;
  } else {
    // The copy is filled before p is written (see wrap_run_into).
    token* copy = markup::token_slot_take();
    if (copy != nullptr) {
      *copy = *p;
      copy->type = kind::emphasisOpen;
      q->type = kind::emphasisClose;
      wrapped = true;
      return markup::wrap_run_into(p, copy, q, pair);
    }
    p->type = kind::emphasisOpen;
    q->type = kind::emphasisClose;
  }
  wrapped = true;
  return token_wrap_run(p, q, pair);
}

template <bool kSummaries>
void resolve_emphasis(token* head) noexcept {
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
      bool wrapped;
      p = resolve_marker(p, wrapped);
      if (p->child != nullptr && p->type != kind::codeSpan && p->type != kind::math) {
        if constexpr (kSummaries) {
          const auto s = opener_summaries::find(p);
          if (s.known && (s.below & opener_summaries::kEmphasisMarkers) == 0) continue;
        }
        pending.push_back(p->child);
      }
    }
  }
}

}  // namespace

void zrn_engine_resolve_block_emphasis(token* block, bool summaries) noexcept {
  if (block == nullptr || block->child == nullptr) return;
  if (block->type == kind::codeSpan || block->type == kind::math) return;
  if (summaries) {
    resolve_emphasis<true>(block->child);
  } else {
    resolve_emphasis<false>(block->child);
  }
}

void zrn_engine_resolve_emphasis(token* head) noexcept { resolve_emphasis<false>(head); }

void zrn_engine_resolve_noted_emphasis(stack* noted, std::uint64_t base,
                                       const std::uint8_t* notes) noexcept {
  while (noted->count > base) {
    token* container = static_cast<token*>(markup::pop_fast(noted));
    for (token* p = container->child; p != nullptr; p = p->next) {
      bool wrapped;
      p = resolve_marker(p, wrapped);
      if (wrapped ||
          (p->child != nullptr && (notes[p->type] & opener_summaries::kResolveBelow) != 0)) {
        markup::push_fast(noted, p);
      }
    }
  }
}
