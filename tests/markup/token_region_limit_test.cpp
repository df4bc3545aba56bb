// The token region under an address-space limit, in child processes: the
// region is reserved once, at a process's first token, so this program makes
// none before the children do.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "markup/markup.h"
#include "markup/token_slab_internal.h"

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
};

// Under a limit leaving `room`, makes tokens and checks that the region took
// at most its share and that three fifths of the room can still be reserved.
int child(std::uint64_t room) {
  const std::uint64_t used = markup::address_space_used();
  if (used == 0) return no_figures;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return no_figures;
  limit.rlim_cur = used + room;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return no_limit;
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
  // 2 GiB: a share of 512 MiB. 600 MiB, as a process that makes its first
  // token late under a low limit has: a share of 150 MiB, which still holds
  // the trees of the texts that room admits.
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

}  // namespace
