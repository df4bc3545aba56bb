// pair_table.cpp: pairing rules and the pairing walk.
#include "markup/pair_table.h"

#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "markup/scan_count_internal.h"
#include "markup/stack_fast_internal.h"
#include "markup/token_kind.h"
#include "markup/token_wrap_internal.h"

namespace {

// Once the closers of one level have scanned this many stack entries in vain,
// the level keeps counts of its open tokens and a closer that nothing open can
// pair with skips the scan: thousands of openers that no later closer matches
// would otherwise make pairing quadratic.
constexpr std::uint64_t kScanThreshold = 1000;

// Nesting limit of the walk.
constexpr std::uint16_t kMaxDepth = 1000;

bool valid_kind(std::uint16_t k) { return k < kPairKindCount; }

// What one level of the walk has open, kept once its scans grow long: the
// open tokens by kind, and by kind and length for the kinds whose pairs need
// equal lengths (runs of backticks of every length would otherwise be passed
// over again by every closer of another length).
class open_counts {
 public:
  explicit open_counts(const pair_table* table) : table_(table) {
    for (int k = 0; k < kPairKindCount; ++k) {
      if (table->opener[k]) openers_[opener_count_++] = static_cast<std::uint16_t>(k);
    }
  }

  void add(const token* t) { change(t, 1); }
  void remove(const token* t) { change(t, -1); }

  // Whether some open token may pair with `closer` (so that a scan for it can
  // succeed).
  bool any_partner_for(const token* closer) const {
    for (int i = 0; i < opener_count_; ++i) {
      const std::uint16_t k = openers_[i];
      if (counts_[k] == 0) continue;
      const std::uint16_t pair = table_->pair_kind[k][closer->type];
      if (pair == 0) continue;
      if (!table_->same_length[pair]) return true;
      const auto found = lengths_.find(key(k, closer->length));
      if (found != lengths_.end() && found->second != 0) return true;
    }
    return false;
  }

 private:
  static std::uint64_t key(std::uint16_t kind, std::uint64_t length) {
    return (std::uint64_t{kind} << 48) ^ length;
  }
  // Whether the kind opens some pair that needs equal lengths; looked up once
  // per kind met.
  bool by_length(std::uint16_t kind) {
    if (by_length_[kind] == 0) {
      by_length_[kind] = 1;
      for (int c = 0; c < kPairKindCount; ++c) {
        const std::uint16_t pair = table_->pair_kind[kind][c];
        if (pair != 0 && table_->same_length[pair]) by_length_[kind] = 2;
      }
    }
    return by_length_[kind] == 2;
  }
  void change(const token* t, int by) {
    counts_[t->type] += static_cast<std::uint32_t>(by);
    if (by_length(t->type)) lengths_[key(t->type, t->length)] += static_cast<std::uint32_t>(by);
  }

  const pair_table* table_;
  std::uint32_t counts_[kPairKindCount] = {};
  std::uint8_t by_length_[kPairKindCount] = {};  // 0 unknown, 1 no, 2 yes
  std::uint16_t openers_[kPairKindCount] = {};
  int opener_count_ = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> lengths_;
};

}  // namespace

pair_table* pair_table_new() noexcept {
  return static_cast<pair_table*>(std::calloc(1, sizeof(pair_table)));
}

void pair_table_free(pair_table* table) noexcept { std::free(table); }

void pair_table_add(pair_table* table, std::uint16_t opener, std::uint16_t closer,
                    std::uint16_t pair_kind, std::uint16_t options) noexcept {
  if (table == nullptr || !valid_kind(opener) || !valid_kind(closer) || !valid_kind(pair_kind)) {
    return;
  }
  table->opener[opener] = 1;
  table->closer[closer] = 1;
  table->role[opener] |= PAIR_ROLE_OPENS;
  table->role[closer] |= PAIR_ROLE_CLOSES;
  table->pair_kind[opener][closer] = pair_kind;
  if (options & PAIR_ALLOW_EMPTY) table->allow_empty[pair_kind] = 1;
  if (options & PAIR_SAME_LENGTH) table->same_length[pair_kind] = 1;
  if (options & PAIR_MAKE_PARENT) table->make_parent[pair_kind] = 1;
}

void token_pair_link(token* a, token* b) noexcept {
  if (a == nullptr || b == nullptr) return;
  a->partner = b;
  b->partner = a;
  a->unpaired = 0;
  b->unpaired = 0;
}

namespace {

// token_pair_link(p, q), then token_wrap_run(p, q, pair), with p's fields
// copied before they are written.
token* link_and_wrap(token* p, token* q, std::uint16_t pair) noexcept {
  token* copy = markup::token_slot_take();
  if (copy == nullptr) {
    token_pair_link(p, q);
    return p;
  }
  *copy = *p;
  copy->partner = q;
  copy->unpaired = 0;
  q->partner = copy;
  q->unpaired = 0;
  p->unpaired = 0;
  return markup::wrap_run_into(p, copy, q, pair);
}

// One level of the walk and, first, the levels below it. With kNote, each
// container in whose chain a pair opened by a kind with PAIR_NOTE_OPENER is
// linked is pushed on `noted` once its chain is done; no container below a
// kind with PAIR_NOTE_NOT_BELOW is.
template <bool kNote>
void pair_level(token* container, const pair_table* table, stack* open, std::uint16_t depth,
                const std::uint8_t* notes, stack* noted) {
  if (depth >= kMaxDepth) return;
  const std::uint64_t base = open->count;
  // Counts of this level's open tokens matter only once its scans have grown
  // long; they are built then from the stack and kept up to date from there on.
  std::unique_ptr<open_counts> counts;
  std::uint64_t scanned = 0;
  unsigned linked = 0;

  for (token* q = container->child; q != nullptr; q = q->next) {
    if (q->child != nullptr) {
      if (kNote && (notes[q->type] & PAIR_NOTE_NOT_BELOW) == 0) {
        pair_level<true>(q, table, open, depth + 1, notes, noted);
      } else {
        pair_tokens_in_tree(q, table, open, depth + 1);
      }
    }
    const unsigned role = table->role[q->type];
    if (role == 0) continue;
    const std::uint16_t qk = q->type;

    if ((role & PAIR_ROLE_CLOSES) != 0 && q->may_close && q->unpaired && open->count > base &&
        (counts == nullptr || counts->any_partner_for(q))) {
      bool closed = false;
      std::uint64_t i = open->count;
      while (i-- > base) {
        token* p = static_cast<token*>(open->items[i]);
        const std::uint16_t pair = table->pair_kind[p->type][qk];
        if (pair == 0) continue;
        if (!table->allow_empty[pair] && p->next == q && q->start == p->start + p->length) break;
        if (table->same_length[pair] && p->length != q->length) continue;
        if constexpr (kNote) linked |= notes[p->type];
        markup::count_inline_scan(open->count - i);
        if (counts != nullptr) [[unlikely]] {
          for (std::uint64_t j = i; j < open->count; ++j) {
            counts->remove(static_cast<token*>(open->items[j]));
          }
        }
        open->count = i;
        if (table->make_parent[pair]) {
          q = link_and_wrap(p, q, pair);
        } else {
          token_pair_link(p, q);
        }
        closed = true;
        break;
      }
      if (closed) continue;
      markup::count_inline_scan(open->count - (i + 1));
      if (counts == nullptr) {
        scanned += open->count - (i + 1);
        if (scanned > kScanThreshold) [[unlikely]] {
          counts = std::make_unique<open_counts>(table);
          for (std::uint64_t j = base; j < open->count; ++j) {
            counts->add(static_cast<token*>(open->items[j]));
          }
        }
      }
    }

    if ((role & PAIR_ROLE_OPENS) != 0 && q->may_open && q->unpaired) {
      markup::push_fast(open, q);
      if (counts != nullptr) [[unlikely]]
        counts->add(q);
    }
  }
  open->count = base;
  if constexpr (kNote) {
    if ((linked & PAIR_NOTE_OPENER) != 0) markup::push_fast(noted, container);
  }
}

}  // namespace

void pair_tokens_in_tree(token* container, const pair_table* table, stack* open,
                         std::uint16_t depth) noexcept {
  if (container == nullptr || table == nullptr || open == nullptr) return;
  pair_level<false>(container, table, open, depth, nullptr, nullptr);
}

void pair_tokens_noting(token* container, const pair_table* table, stack* open,
                        const std::uint8_t* notes, stack* noted, std::uint16_t depth) noexcept {
  if (notes == nullptr || noted == nullptr || container == nullptr ||
      (notes[container->type] & PAIR_NOTE_NOT_BELOW) != 0) {
    pair_tokens_in_tree(container, table, open, depth);
  } else if (table != nullptr && open != nullptr) {
    pair_level<true>(container, table, open, depth, notes, noted);
  }
}
