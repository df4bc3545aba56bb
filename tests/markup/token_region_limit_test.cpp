// The token region under an address-space limit, in child processes: the
// region is reserved once, at a process's first token, so this program makes
// none before the children do.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "markup/markup.h"
#include "markup/parse.h"
#include "markup/token_slab_internal.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// What the child found: 0 when all held.
enum outcome : int {
  held = 0,
  no_figures = 10,
  no_limit,
  no_region,
  region_too_large,
  no_room_left,
  tokens_refused,
  nothing_admitted,
  tree_not_made,
};

// Lowers the address-space limit to what this process uses plus `room`;
// held, or the outcome that says why it could not.
int limitRoom(std::uint64_t room, std::uint64_t* used, rlimit* limit) {
  *used = markup::address_space_used();
  if (*used == 0) return no_figures;
  if (getrlimit(RLIMIT_AS, limit) != 0) return no_figures;
  limit->rlim_cur = *used + room;
  if (setrlimit(RLIMIT_AS, limit) != 0) return no_limit;
  return held;
}

// Under a limit leaving `room`, makes tokens and checks that the region took
// at most its share and that three fifths of the room can still be reserved.
int child(std::uint64_t room) {
  std::uint64_t used = 0;
  rlimit limit{};
  if (const int failed = limitRoom(room, &used, &limit); failed != held) return failed;
  const markup::token_space_watch watch;
  token* root = token_make(kind::text, 0, 1);
  for (int i = 1; i < 100000; ++i) token_chain_append(root, token_make(kind::text, i, 1));
  token_drop_tree(token_make_parent(root, kind::paragraph));
  if (watch.spent()) return tokens_refused;
  const std::size_t region = markup::token_region_bytes();
  if (region == 0) return no_region;
  if (region > markup::token_region_most(limit.rlim_cur, used)) return region_too_large;
  const std::size_t rest = room / 5 * 3;
  void* other = mmap(nullptr, rest, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (other == MAP_FAILED) return no_room_left;
  munmap(other, rest);
  return held;
}

TEST(TokenRegionLimit, LeavesRoomUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer maps its own memory as the process runs";
#endif
  ASSERT_EQ(markup::token_region_bytes(), 0u) << "a token was made before the child";
  // 2 GiB: a share of 682 MiB. 600 MiB, as a process that makes its first
  // token late under a low limit has: a share of 200 MiB.
  for (const std::uint64_t room : {2048 * kMiB, 600 * kMiB}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(child(room));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), held) << room / kMiB << " MiB of room";
  }
}

// Markup as dense as it comes in practice: the markup test files (headings,
// lists, tables, notes, quotes, code) repeated to `size` bytes.
std::string denseMarkup(std::uint64_t size) {
  std::string unit;
  for (const char* name :
       {"html_document_blocks.txt", "html_document_inline.txt", "html_document_options.txt",
        "odf_every_construct.txt", "parse_mixed.txt"}) {
    unit += test_support::read_data(name) + "\n\n";
  }
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  text.resize(size);
  return text;
}

// Under a limit leaving `room`, takes the largest text the token space
// admits, of dense markup, and makes both trees a window keeps of it at
// once: the highlighting's and the outline's.
int childWithDenseText(std::uint64_t room) {
  std::uint64_t used = 0;
  rlimit limit{};
  if (const int failed = limitRoom(room, &used, &limit); failed != held) return failed;
  const std::uint64_t largest = markup::largest_text_for_token_space();
  // Two trees of 44 bytes a byte in a third of the room, less what the
  // process holds meanwhile.
  if (largest < room / 3 / 44 / 2 || largest == UINT64_MAX) return nothing_admitted;
  std::string text = denseMarkup(largest);
  DString source{text.data(), text.size() + 1, text.size()};
  const std::uint64_t flags = EXT_NOTES | EXT_CRITIC | EXT_SMART | EXT_COMPLETE;
  zrn_engine* highlighting = zrn_engine_from_dstring(&source, flags);
  zrn_engine* outline = zrn_engine_from_dstring(&source, flags);
  if (!highlighting || !outline) return no_room_left;
  token* kept = zrn_engine_parse_span(highlighting, 0, text.size());
  zrn_engine_parse_whole(outline);
  if (!kept || !zrn_engine_tree_root(outline)) return tree_not_made;
  return held;
}

// The largest text the token space admits under a limit gets both its
// trees, however dense its markup: a file admitted gets its outline.
TEST(TokenRegionLimit, TheLargestTextAdmittedGetsBothTrees) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer maps its own memory as the process runs";
#endif
  ASSERT_EQ(markup::token_region_bytes(), 0u) << "a token was made before the child";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(childWithDenseText(300 * kMiB));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), held);
}

}  // namespace
