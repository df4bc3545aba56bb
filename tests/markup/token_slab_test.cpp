#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "markup/markup.h"
#include "markup/token_slab_internal.h"

namespace {

using markup::kTokenSlabBytes;
using markup::token_slabs_cached;
using markup::token_slabs_held;

// Enough tokens to fill a few slabs.
constexpr std::size_t kSpan = 3 * kTokenSlabBytes / sizeof(token) + 17;

// Slabs neither cached nor free. With no token alive anywhere and no other
// thread running, that is only the slab this thread carves from.
std::size_t slabs_in_use() { return token_slabs_held() - token_slabs_cached(); }

// Every test starts with this thread carving from a slab, so the count of
// slabs in use with no token alive is one.
class TokenSlab : public ::testing::Test {
 protected:
  void SetUp() override { token_drop_tree(token_make(kind::text, 0, 0)); }
  static constexpr std::size_t kIdle = 1;
};

// A paragraph over a chain of `count` text tokens.
token* make_paragraph(std::size_t count) {
  token* head = token_make(kind::text, 0, 1);
  for (std::size_t i = 1; i < count; ++i) token_chain_append(head, token_make(kind::text, i, 1));
  return token_make_parent(head, kind::paragraph);
}

std::vector<token*> make_tokens(std::size_t count) {
  std::vector<token*> tokens;
  for (std::size_t i = 0; i < count; ++i) tokens.push_back(token_make(kind::text, i, 1));
  return tokens;
}

// Parses make tokens with the kind, flags and range stored a word at a time;
// they must read as token_make() makes them, in a slot that held a token
// with every field set.
TEST_F(TokenSlab, TokensMadeInATextReadAsMadeOnes) {
  struct made {
    std::uint16_t type;
    std::uint32_t start, length;
  };
  const made cases[] = {{kind::text, 0, 0},
                        {kind::paragraph, 7, 300},
                        {static_cast<std::uint16_t>(kind::kind_count - 1), 1, 2},
                        {0, static_cast<std::uint32_t>(kMaxTextBytes), 1},
                        {kind::emphasis, 65536, static_cast<std::uint32_t>(kMaxTextBytes)}};
  for (const made& c : cases) {
    SCOPED_TRACE(c.type);
    token* dirty = token_make_parent(token_make(kind::text, 9, 9), kind::strong);
    dirty->prev = dirty->partner = dirty->child;
    dirty->may_open = dirty->may_close = dirty->unpaired = -1;
    dirty->output_start = 12345;
    dirty->output_length = 678;
    token_drop_tree(dirty);

    token* fast = markup::new_token_in_text(c.type, c.start, c.length);
    token* slow = token_make(c.type, c.start, c.length);
    for (const token* t : {fast, slow}) {
      EXPECT_EQ(t->type, c.type);
      EXPECT_EQ(t->start, c.start);
      EXPECT_EQ(t->length, c.length);
      EXPECT_TRUE(t->may_open == 1 && t->may_close == 1 && t->unpaired == 1);
      EXPECT_TRUE(t->output_start == 0 && t->output_length == 0);
      EXPECT_TRUE(t->next == nullptr && t->child == nullptr && t->prev == nullptr &&
                  t->partner == nullptr);
      EXPECT_EQ(static_cast<const token*>(t->tail), t);
    }
    token_drop_tree(fast);
    token_drop_tree(slow);
  }
}

TEST_F(TokenSlab, AnyFreeOrderGivesEverySlabBack) {
  enum order { created, reversed, odd_then_even, shuffled };
  for (order o : {created, reversed, odd_then_even, shuffled}) {
    std::vector<token*> tokens = make_tokens(kSpan);
    switch (o) {
      case created:
        break;
      case reversed:
        std::reverse(tokens.begin(), tokens.end());
        break;
      case odd_then_even:
        std::stable_partition(tokens.begin(), tokens.end(),
                              [](const token* t) { return t->start % 2 == 1; });
        break;
      case shuffled:
        std::shuffle(tokens.begin(), tokens.end(), std::mt19937{7});
        break;
    }
    for (token* t : tokens) token_drop_tree(t);
    EXPECT_EQ(slabs_in_use(), kIdle) << "order " << o;
  }
}

TEST_F(TokenSlab, RepeatedBuildsReuseTheEmptiedSlabs) {
  auto build_and_free = [] {
    token* root = token_make(kind::root, 0, 0);
    for (std::size_t i = 0; i < kSpan; ++i) token_add_child(root, token_make(kind::text, i, 1));
    token_drop_tree(root);
  };
  build_and_free();
  const std::size_t held = token_slabs_held();
  for (int round = 0; round < 10; ++round) build_and_free();
  EXPECT_EQ(token_slabs_held(), held);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// Emptied slabs are kept while trees of their size are built: rebuilding a
// tree larger than the least cache takes nothing new from the system. Once
// only small trees follow, the surplus goes back.
TEST_F(TokenSlab, CacheFollowsTheLargestRecentTree) {
  constexpr std::size_t kBigSlabs = markup::kMinCachedSlabs + 64;
  constexpr std::size_t kBig = kBigSlabs * kTokenSlabBytes / sizeof(token);
  token_drop_tree(make_paragraph(kBig));
  const std::size_t held = token_slabs_held();
  EXPECT_GE(token_slabs_cached(), kBigSlabs);
  token_drop_tree(make_paragraph(kBig));
  EXPECT_LE(token_slabs_held(), held + 1);
  for (int round = 0; round < 3; ++round) token_drop_tree(make_paragraph(kSpan));
  EXPECT_LE(token_slabs_cached(), markup::kMinCachedSlabs);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// Slabs given back to the system keep their addresses for later slabs: a
// process that builds and drops large trees over and over does not run
// through the address space tokens must lie in. The memory comes back
// zeroed, which must not matter to the tokens made in it.
TEST_F(TokenSlab, SlabsGivenBackServeLaterTrees) {
  constexpr std::size_t kBigSlabs = markup::kMinCachedSlabs + 256;
  static constexpr std::size_t kBig = kBigSlabs * kTokenSlabBytes / sizeof(token);
  auto check_and_drop = [](token* tree) {
    std::uint64_t expected = 0;
    const token* before = nullptr;
    for (const token* t = tree->child; t != nullptr; t = t->next) {
      ASSERT_EQ(t->start, expected);
      ASSERT_EQ(static_cast<const token*>(t->prev), before);
      before = t;
      ++expected;
    }
    EXPECT_EQ(expected, kBig);
    EXPECT_EQ(static_cast<const token*>(tree->child->tail), before);
    token_drop_tree(tree);
  };
  std::size_t used = 0;
  for (int round = 0; round < 3; ++round) {
    check_and_drop(make_paragraph(kBig));
    // Small trees for two cycles: the surplus goes back to the system.
    for (int small = 0; small < 6; ++small) token_drop_tree(make_paragraph(kSpan));
    EXPECT_LE(token_slabs_held(), markup::kMinCachedSlabs + kIdle + 1);
    if (round == 0) used = markup::token_region_used();
  }
  EXPECT_EQ(markup::token_region_used(), used);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, SurvivorsKeepTheirSlabWhileItsNeighboursAreReused) {
  std::vector<token*> tokens = make_tokens(kSpan);
  std::vector<token*> survivors;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i % 97 == 0) {
      survivors.push_back(tokens[i]);
    } else {
      token_drop_tree(tokens[i]);
    }
  }
  // New tokens take over emptied slabs only; a survivor is not overwritten.
  std::vector<token*> fresh = make_tokens(2 * kSpan);
  for (token* t : fresh) t->output_start = 0xdead;
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    EXPECT_EQ(survivors[i]->start, i * 97);
    EXPECT_EQ(survivors[i]->output_start, 0u);
  }
  for (token* t : fresh) token_drop_tree(t);
  for (token* t : survivors) token_drop_tree(t);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, SlotsFreedWhileTheirSlabIsCarvedServeTheNextTokens) {
  token* first = token_make(kind::text, 0, 1);
  token* kept = token_make(kind::text, 1, 1);
  token_drop_tree(first);
  token* next = token_make(kind::text, 2, 1);
  EXPECT_EQ(next == first, markup::slab_detail::kReuseFreedSlots);
  token_drop_tree(next);
  token_drop_tree(kept);

  // A parse's pattern: two tokens made, one of them freed at once. With reuse
  // the survivors fill slabs densely.
  const std::size_t before = slabs_in_use();
  std::vector<token*> survivors;
  for (std::size_t i = 0; i < kSpan; ++i) {
    token* line = token_make(kind::linePlain, i, 1);
    survivors.push_back(token_make(kind::text, i, 1));
    token_drop_tree(line);
  }
  const std::size_t dense = kSpan * sizeof(token) / kTokenSlabBytes + 2;
  if (markup::slab_detail::kReuseFreedSlots) {
    EXPECT_LE(slabs_in_use() - before, dense);
  }
  for (std::size_t i = 0; i < survivors.size(); ++i) EXPECT_EQ(survivors[i]->start, i);
  for (token* t : survivors) token_drop_tree(t);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// A tree freed at once gives the slots it holds in the slab being carved to
// the next tokens, all of them and only those, and counts the rest against
// their own slabs.
TEST_F(TokenSlab, FreedTreeHandsItsSlotsInTheCarvedSlabToTheNextTokens) {
  token* tree = make_paragraph(kSpan);
  void* carved = markup::slab_detail::slab_of(tree);
  std::vector<token*> in_carved;
  for (token* t = tree->child; t != nullptr; t = t->next) {
    if (markup::slab_detail::slab_of(t) == carved) in_carved.push_back(t);
  }
  in_carved.push_back(tree);
  ASSERT_LT(in_carved.size(), kSpan);  // the tree spans older slabs as well
  token_drop_tree(tree);

  std::vector<token*> made = make_tokens(in_carved.size() + 1);
  if (markup::slab_detail::kReuseFreedSlots) {
    std::vector<token*> reused(made.begin(), made.end() - 1);
    std::sort(reused.begin(), reused.end());
    std::sort(in_carved.begin(), in_carved.end());
    EXPECT_EQ(reused, in_carved);
    EXPECT_EQ(std::count(in_carved.begin(), in_carved.end(), made.back()), 0);
  }
  for (token* t : made) token_drop_tree(t);
  // Carving on through the rest of the slab closes it; every count settles.
  for (token* t : make_tokens(kSpan)) token_drop_tree(t);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// Trees freed in a row share one walk (a chain, the old tree of a reparse,
// an engine's blocks): counts pending when one tree ends carry over to the
// next and must all settle, whether the trees share slabs or not.
TEST_F(TokenSlab, TreesFreedInARowSettleEverySlab) {
  constexpr std::size_t kTrees = 5;
  std::vector<token*> heads(kTrees, nullptr);
  for (std::size_t i = 0; i < kTrees * kSpan / 2; ++i) {  // interleaved, across slabs
    token*& head = heads[i % kTrees];
    token* t = token_make(kind::text, i, 1);
    if (head == nullptr) {
      head = t;
    } else {
      token_chain_append(head, t);
    }
  }
  token* chain = nullptr;
  for (token* head : heads) {
    token* block = token_make_parent(head, kind::paragraph);
    if (chain == nullptr) {
      chain = block;
    } else {
      token_chain_append(chain, block);
    }
  }
  token_chain_append(chain, make_paragraph(kSpan));  // a tree of slabs of its own
  token_drop_chain(chain);
  for (token* t : make_tokens(kSpan)) token_drop_tree(t);
  EXPECT_EQ(slabs_in_use(), kIdle);

  std::string text;
  for (int i = 0; i < 3000; ++i) text += "A *b* [c](d) e\n\n- item `f`\n\n";
  zrn_engine* engine = zrn_engine_from_text(text.c_str(), EXT_NOTES | EXT_SMART);
  zrn_engine_parse_whole(engine);
  zrn_engine_parse_whole(engine);
  const std::size_t held = token_slabs_held();
  zrn_engine_parse_whole(engine);
  EXPECT_EQ(token_slabs_held(), held);  // the old tree's slabs served the new one
  zrn_engine_dispose(engine, true);
  for (token* t : make_tokens(kSpan)) token_drop_tree(t);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// A reparse frees the old tree a block at a time between steps that make the
// new one, the steps' walks sharing their pending counts: a slab's count
// settles once the walks have left it, in time for the new tokens to take
// the old tree's slabs, and every count settles in the end.
TEST_F(TokenSlab, WalksSharingCountsBetweenStepsHandTheOldSlabsOn) {
  constexpr std::size_t kBlocks = 12;
  constexpr std::size_t kBlockTokens = kSpan / 4;
  token* chain = make_paragraph(kBlockTokens);
  for (std::size_t i = 1; i < kBlocks; ++i) token_chain_append(chain, make_paragraph(kBlockTokens));
  std::vector<void*> old_slabs;
  for (token* block = chain; block != nullptr; block = block->next) {
    old_slabs.push_back(markup::slab_detail::slab_of(block));
    for (token* t = block->child; t != nullptr; t = t->next)
      old_slabs.push_back(markup::slab_detail::slab_of(t));
  }
  std::sort(old_slabs.begin(), old_slabs.end());
  old_slabs.erase(std::unique(old_slabs.begin(), old_slabs.end()), old_slabs.end());
  ASSERT_GE(old_slabs.size(), 5u);

  markup::token_slot_release carried;
  std::vector<token*> made;
  for (token* block = chain; block != nullptr;) {
    token* next = block->next;
    {
      markup::token_walk_release walk(carried);
      markup::drop_tree_with(block, walk);
    }
    std::vector<token*> step = make_tokens(kBlockTokens + 1);
    made.insert(made.end(), step.begin(), step.end());
    block = next;
  }
  carried.flush();

  std::vector<void*> new_slabs;
  for (token* t : made) new_slabs.push_back(markup::slab_detail::slab_of(t));
  std::sort(new_slabs.begin(), new_slabs.end());
  new_slabs.erase(std::unique(new_slabs.begin(), new_slabs.end()), new_slabs.end());
  std::vector<void*> reused;
  std::set_intersection(new_slabs.begin(), new_slabs.end(), old_slabs.begin(), old_slabs.end(),
                        std::back_inserter(reused));
  // All but the slab being carved and the two the walks had not left yet.
  EXPECT_GE(reused.size() + 3, new_slabs.size());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i]->start, i % (kBlockTokens + 1));
  for (token* t : made) token_drop_tree(t);
  for (token* t : make_tokens(kSpan)) token_drop_tree(t);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, ClonesLiveInSlabsToo) {
  token* original = token_make(kind::emphasis, 4, 2);
  std::vector<token*> clones;
  for (std::size_t i = 0; i < kSpan; ++i) clones.push_back(token_clone(original));
  token_drop_tree(original);
  for (token* c : clones) {
    EXPECT_EQ(c->type, kind::emphasis);
    token_drop_tree(c);
  }
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// A tree built on one thread and freed on another, while that thread builds
// and frees trees of its own.
TEST_F(TokenSlab, TreesMayBeFreedOnAnotherThread) {
  constexpr int kTrees = 8;
  std::vector<token*> built(kTrees, nullptr);
  std::thread maker([&] {
    for (int i = 0; i < kTrees; ++i) {
      token* root = token_make(kind::root, 0, 0);
      for (std::size_t j = 0; j < kSpan / 4; ++j) {
        token_add_child(root, token_make(kind::text, j, 1));
      }
      built[static_cast<std::size_t>(i)] = root;
    }
  });
  maker.join();
  std::thread freer([&] {
    for (int i = 0; i < kTrees; i += 2) token_drop_tree(built[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 4; ++i) token_drop_tree(make_paragraph(100));
  });
  for (int i = 1; i < kTrees; i += 2) token_drop_tree(built[static_cast<std::size_t>(i)]);
  freer.join();
  EXPECT_EQ(slabs_in_use(), kIdle);
}

// The editor builds trees on one thread and drops the old ones on a worker
// that makes no tokens: the slabs the worker empties must serve the builder,
// not pile up on the worker.
TEST_F(TokenSlab, SlabsEmptiedOnAWorkerServeTheBuilder) {
  std::binary_semaphore handed_over{0};
  std::binary_semaphore dropped{0};
  token* tree = nullptr;
  bool stop = false;
  std::thread worker([&] {
    for (;;) {
      handed_over.acquire();
      if (stop) return;
      token_drop_tree(tree);
      dropped.release();
    }
  });
  auto round = [&] {
    tree = make_paragraph(4 * kSpan);
    handed_over.release();
    dropped.acquire();
  };
  round();
  const std::size_t held = token_slabs_held();
  for (int i = 0; i < 10; ++i) round();
  // Where the builder's open slab stands decides whether a round spans one
  // slab more; beyond that, nothing new is taken from the system.
  EXPECT_LE(token_slabs_held(), held + 1);
  stop = true;
  handed_over.release();
  worker.join();
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, ThreadsFreeingEachOthersTokensAtOnce) {
  constexpr int kThreads = 4;
  constexpr std::size_t kPerThread = 2 * kSpan;
  std::vector<std::vector<token*>> made(kThreads);
  for (int i = 0; i < kThreads; ++i) made[static_cast<std::size_t>(i)] = make_tokens(kPerThread);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread frees every kThreads-th token of every list, so each slab
      // is emptied by several threads at once, and makes tokens meanwhile.
      for (std::size_t j = static_cast<std::size_t>(i); j < kPerThread; j += kThreads) {
        for (auto& list : made) token_drop_tree(list[j]);
        if (j % 64 == 0) token_drop_tree(token_make(kind::text, j, 1));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, TokensOutliveTheThreadThatMadeThem) {
  token* tree = nullptr;
  std::thread maker([&] { tree = make_paragraph(kSpan); });
  maker.join();
  EXPECT_EQ(tree->child->tail->start, kSpan - 1);
  token_drop_tree(tree);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, SubtreeOutlivesTheEngine) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Some *text* and [a link](url) here.\n\n";
  zrn_engine* engine = zrn_engine_from_text(text.c_str(), EXT_NOTES | EXT_SMART);
  zrn_engine_parse_whole(engine);
  token* root = zrn_engine_tree_root(engine);
  token* kept = root->child->next;
  root->child->next = kept->next;
  if (kept->next != nullptr) kept->next->prev = root->child;
  kept->next = nullptr;
  kept->prev = nullptr;
  kept->tail = kept;
  const std::uint64_t start = kept->start;
  const std::uint16_t type = kept->type;
  zrn_engine_dispose(engine, true);

  EXPECT_EQ(kept->type, type);
  EXPECT_EQ(kept->start, start);
  std::vector<token*> fresh = make_tokens(kSpan);
  for (token* t : fresh) token_drop_tree(t);
  EXPECT_EQ(kept->start, start);
  token_drop_tree(kept);
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, ArenaGivesItsSlabsBackWithTheTokensLeftInThem) {
  token* outside = token_make(kind::text, 7, 1);
  const std::size_t before = slabs_in_use();
  {
    markup::token_arena arena;
    token* tree = make_paragraph(kSpan);
    EXPECT_NE(markup::slab_detail::slab_of(tree), markup::slab_detail::slab_of(outside));
    // Tokens freed one by one keep their slabs for the arena: emptied, they
    // stay in use until it closes.
    std::vector<token*> loose = make_tokens(kSpan);
    for (token* t : loose) token_drop_tree(t);
    EXPECT_GE(slabs_in_use(), before + 2 * (kSpan * sizeof(token) / kTokenSlabBytes));
    static_cast<void>(tree);  // left for the arena
  }
  // Only the slab that held `outside` when the arena opened is still in use.
  EXPECT_EQ(slabs_in_use(), before);
  EXPECT_EQ(outside->start, 7u);
  token_drop_tree(outside);
  token_drop_tree(token_make(kind::text, 0, 0));
  EXPECT_EQ(slabs_in_use(), kIdle);
}

TEST_F(TokenSlab, ArenasNest) {
  markup::token_arena outer;
  token* kept = make_paragraph(kSpan);
  {
    markup::token_arena inner;
    make_paragraph(kSpan);
  }
  // The inner arena's slabs serve new tokens; the outer arena's tokens stay.
  std::vector<token*> fresh = make_tokens(2 * kSpan);
  for (token* t : fresh) t->start = 0xdead;
  EXPECT_EQ(kept->child->tail->start, kSpan - 1);
  EXPECT_EQ(kept->child->start, 0u);
}

TEST_F(TokenSlab, ArenaSlabsServeOtherThreads) {
  const std::size_t before = slabs_in_use();
  std::thread worker([] {
    markup::token_arena arena;
    make_paragraph(40 * kSpan);
  });
  worker.join();
  EXPECT_EQ(slabs_in_use(), before);
  const std::size_t held = token_slabs_held();
  token_drop_tree(make_paragraph(40 * kSpan));
  EXPECT_EQ(token_slabs_held(), held);
}

// Under an address-space limit the region takes at most a quarter of the room
// the limit leaves, in whole runs of slabs (2 MB); with no limit, as much as
// the system grants.
TEST(TokenRegionMost, AShareOfTheRoomUnderALimit) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const struct {
    std::uint64_t limit;
    std::uint64_t used;
    std::size_t most;
  } cases[] = {
      {RLIM_INFINITY, 0, SIZE_MAX},
      {RLIM_INFINITY, 40 * GiB, SIZE_MAX},
      {8 * GiB, 5 * GiB, 1 * GiB},
      {3 * GiB, 2 * GiB, 340 * MiB},  // a part of a run does not count
      {3 * GiB, 3 * GiB - 6 * MiB, 2 * MiB},
      {3 * GiB, 3 * GiB - 6 * MiB + 1, 0},
      {2 * GiB, 2 * GiB, 0},
      {2 * GiB, 3 * GiB, 0},  // the limit was lowered below the space in use
      {96 * GiB, 0, 32 * GiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markup::token_region_most(c.limit, c.used), c.most)
        << "limit " << c.limit << ", used " << c.used;
  }
}

}  // namespace
