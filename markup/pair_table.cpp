// pair_table.cpp: pairing rules and the pairing walk.
#include "markup/pair_table.h"

#include <cstdlib>

#include "markup/stack_fast_internal.h"
#include "markup/token_kind.h"

namespace {

// Beyond this many pushes at one level, a closer that no open kind can match
// does not scan the stack: thousands of openers without a closer would
// otherwise make pairing quadratic.
constexpr std::uint64_t kScanThreshold = 1000;

// Nesting limit of the walk.
constexpr std::uint16_t kMaxDepth = 1000;

bool valid_kind(std::uint16_t k) { return k < kPairKindCount; }

// Whether some kind that pairs with `closer` as opener is open at this level.
bool any_opener_open(const pair_table* table, std::uint16_t closer, const std::uint32_t* counts) {
  for (int k = 0; k < kPairKindCount; ++k) {
    if (counts[k] != 0 && table->pair_kind[k][closer] != 0) return true;
  }
  return false;
}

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

void pair_tokens_in_tree(token* container, const pair_table* table, stack* open,
                         std::uint16_t depth) noexcept {
  if (container == nullptr || table == nullptr || open == nullptr) return;
  if (depth >= kMaxDepth) return;
  const std::uint64_t base = open->count;
  // Per-kind counts of this level's open tokens matter only once the level
  // has pushed more than the threshold; they are built then from the stack
  // and kept up to date from there on.
  std::uint32_t counts[kPairKindCount];
  bool counting = false;
  std::uint64_t pushed = 0;

  for (token* q = container->child; q != nullptr; q = q->next) {
    if (q->child != nullptr) pair_tokens_in_tree(q, table, open, depth + 1);
    const std::uint16_t qk = q->type;
    if (!valid_kind(qk) || (!table->closer[qk] && !table->opener[qk])) continue;

    bool closed = false;
    if (q->may_close && table->closer[qk] && q->unpaired && open->count > base &&
        (!counting || any_opener_open(table, qk, counts))) {
      for (std::uint64_t i = open->count; i-- > base;) {
        token* p = static_cast<token*>(open->items[i]);
        const std::uint16_t pair = table->pair_kind[p->type][qk];
        if (pair == 0) continue;
        if (!table->allow_empty[pair] && p->next == q && q->start == p->start + p->length) break;
        if (table->same_length[pair] && p->length != q->length) continue;
        token_pair_link(p, q);
        if (counting) {
          for (std::uint64_t j = i; j < open->count; ++j) {
            --counts[static_cast<token*>(open->items[j])->type];
          }
        }
        open->count = i;
        if (table->make_parent[pair]) q = token_wrap_run(p, q, pair);
        closed = true;
        break;
      }
    }
    if (closed) continue;

    if (q->may_open && table->opener[qk] && q->unpaired) {
      markup::push_fast(open, q);
      if (counting) {
        ++counts[qk];
      } else if (++pushed > kScanThreshold) {
        for (auto& c : counts) c = 0;
        for (std::uint64_t j = base; j < open->count; ++j) {
          ++counts[static_cast<token*>(open->items[j])->type];
        }
        counting = true;
      }
    }
  }
  open->count = base;
}
