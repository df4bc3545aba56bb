// The memory a process can still take, and the largest input that fits in it.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <string>

#include "tests/platform/qt_test_support.h"

namespace platform {
namespace {

// 64 bits wide, because a product such as 20 * kGB would overflow a 32-bit int.
constexpr std::int64_t kGB = std::int64_t{1} << 30;
constexpr std::int64_t kMB = std::int64_t{1} << 20;

TEST(MemoryBudget, RoomIsTheLeastOfTheKnownFigures) {
  struct Case {
    const char* what;
    // Filled by position: free machine memory, cgroup limit, cgroup use, address space limit,
    // address space use. An empty {} leaves that figure unknown, which is not the same as zero.
    MemoryFigures figures;
    std::int64_t room;
  };
  // A limit counts as what is left of it, and the smallest remainder wins: 8 GB less 3 GB used is
  // 5 GB, which beats 20 GB free but not 2 GB free. Use above a limit gives 0, never a negative
  // room.
  const Case cases[] = {
      {"nothing known", {}, kUnlimitedMemory},
      {"machine only", {20 * kGB, {}, {}, {}, {}}, 20 * kGB},
      {"cgroup below the machine", {20 * kGB, 8 * kGB, 3 * kGB, {}, {}}, 5 * kGB},
      {"cgroup above the machine", {2 * kGB, 8 * kGB, 3 * kGB, {}, {}}, 2 * kGB},
      {"address space left", {20 * kGB, {}, {}, 3 * kGB, 2 * kGB}, 1 * kGB},
      {"address space spent", {20 * kGB, {}, {}, 3 * kGB, 4 * kGB}, 0},
      {"cgroup over its limit", {20 * kGB, 1 * kGB, 2 * kGB, {}, {}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(memoryRoom(c.figures), c.room) << c.what;
}

// A quarter of the room stays for the rest of the process.
TEST(MemoryBudget, LargestInputKeepsAQuarterOfTheRoom) {
  struct Case {
    std::int64_t room;
    // Bytes of memory needed for each byte of input.
    double cost;
    std::int64_t largest;
  };
  // For 20 GB at cost 40, three quarters is 15 GB, and a fortieth of that is 384 MB. The 2 GB row
  // does not divide evenly, and its expected value is rounded down. A cost of 0.5 is raised to 1,
  // so 4000 gives 3000 and not 6000. Negative room counts as none, and unlimited room passes
  // through without being scaled.
  const Case cases[] = {
      {20 * kGB, 40, 20 * kGB * 3 / 4 / 40},
      {2 * kGB, 40, 2 * kGB * 3 / 4 / 40},
      {4000, 1, 3000},
      {4000, 0.5, 3000},  // no cost below a byte a byte
      {0, 40, 0},
      {-5, 40, 0},
      {kUnlimitedMemory, 40, kUnlimitedMemory},
  };
  for (const Case& c : cases)
    EXPECT_EQ(largestInputFor(c.room, c.cost), c.largest) << c.room << " / " << c.cost;
}

TEST(MemoryBudget, ProcFiguresAreReadInBytes) {
  // Laid out as in /proc/meminfo, with the padding before the numbers varying, so the reader must
  // skip any run of blanks.
  const char* meminfo =
      "MemTotal:       24682124 kB\nMemFree:        1000 kB\nMemAvailable:   23443872 kB\n";
  // The expected product is computed in 64 bits: 23443872 kB is about 24 billion bytes, beyond a
  // 32-bit int.
  EXPECT_EQ(procKilobytes(meminfo, "MemAvailable"), std::int64_t{23443872} * 1024);
  EXPECT_EQ(procKilobytes(meminfo, "MemTotal"), std::int64_t{24682124} * 1024);
  // A key must match the whole name up to the colon; a bare prefix of three of the names finds
  // nothing.
  EXPECT_EQ(procKilobytes(meminfo, "Mem"), std::nullopt);
  EXPECT_EQ(procKilobytes(meminfo, "SwapTotal"), std::nullopt);
  // A key that is present but has no number reads as unknown. Zero would be wrong, since it would
  // count as a real figure.
  EXPECT_EQ(procKilobytes("VmSize:\tnone kB\n", "VmSize"), std::nullopt);
  EXPECT_EQ(procKilobytes("", "VmSize"), std::nullopt);
}

// The bound named is the figure that leaves the least room.
TEST(MemoryBudget, LeastBoundIsTheFigureThatSetsTheRoom) {
  struct Case {
    const char* what;
    MemoryFigures figures;
    MemoryBound bound;
  };
  // With all three known, the remainders decide: 20 GB free, 8 - 3 = 5 GB in the cgroup and 9 - 8
  // = 1 GB of address space name the address space. With only 2 GB of address space used, 7 GB is
  // left there and the cgroup's 5 GB is the least. In the tie both leave 5 GB, and the machine is
  // named.
  const Case cases[] = {
      {"nothing known", {}, MemoryBound::none},
      {"machine only", {20 * kGB, {}, {}, {}, {}}, MemoryBound::machineFree},
      {"cgroup below the machine", {20 * kGB, 8 * kGB, 3 * kGB, {}, {}}, MemoryBound::cgroupLimit},
      {"cgroup above the machine", {2 * kGB, 8 * kGB, 3 * kGB, {}, {}}, MemoryBound::machineFree},
      {"cgroup alone", {{}, 8 * kGB, 3 * kGB, {}, {}}, MemoryBound::cgroupLimit},
      {"address space least",
       {20 * kGB, 8 * kGB, 3 * kGB, 9 * kGB, 8 * kGB},
       MemoryBound::addressSpace},
      {"address space above the cgroup",
       {20 * kGB, 8 * kGB, 3 * kGB, 9 * kGB, 2 * kGB},
       MemoryBound::cgroupLimit},
      {"address space spent", {20 * kGB, {}, {}, 3 * kGB, 4 * kGB}, MemoryBound::addressSpace},
      {"a tie goes to the machine", {5 * kGB, 8 * kGB, 3 * kGB, {}, {}}, MemoryBound::machineFree},
  };
  for (const Case& c : cases) EXPECT_EQ(leastBound(c.figures), c.bound) << c.what;
}

// Cgroup folders written as the kernel shows them, under a temporary mount
// root: each case lists its files (path under the root, text) and what
// /proc/self/cgroup says.
TEST(MemoryBudget, CgroupLimitIsTheTightestUpToTheRoot) {
  // Cgroup v1 has no word for "no limit"; it shows this huge number, the largest signed 64-bit
  // value rounded down to a 4096-byte page. It must read as no limit at all.
  const std::string noLimitV1 = "9223372036854771712\n";
  auto bytes = [](std::int64_t n) { return std::to_string(n) + "\n"; };
  // A v2 memory.stat: the file pages on the kernel's lists, those of them
  // dirty or under writeback, and shared memory, which v2 counts as "file".
  struct Stat {
    // All in bytes and zero by default, so a case names just the amounts it is about.
    std::int64_t inactive = 0, active = 0, dirty = 0, writeback = 0, shmem = 0;
  };
  auto stat = [](const Stat& s) {
    auto line = [](const char* key, std::int64_t n) {
      return std::string(key) + " " + std::to_string(n) + "\n";
    };
    // The anonymous lines hold small decoy amounts, and several keys share a beginning or an
    // ending, such as file and file_dirty. A reader that matched part of a key would pick up the
    // wrong number and miss the expected use.
    return "anon 4096\n" + line("file", s.inactive + s.active + s.shmem) + line("shmem", s.shmem) +
           line("file_dirty", s.dirty) + line("file_writeback", s.writeback) +
           line("inactive_anon", 4096) + line("active_anon", 0) +
           line("inactive_file", s.inactive) + line("active_file", s.active);
  };
  struct Case {
    const char* what;
    // Lines of the form id:controllers:path. A line that lists the memory controller selects v1
    // and its own folder under the root; otherwise the "0::" line selects v2.
    std::string procCgroup;
    // Only these files exist for the case. Several cases add a 1 MB limit that must not be picked,
    // so reading the wrong folder shows up as a wrong limit.
    std::map<std::string, std::string> files;
    // Limit and use come from the same cgroup, the tightest one on the way up, and both stay unset
    // when no cgroup sets a limit, even if a use could be read.
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> used;
  };
  // Use is the current figure less the file cache that can be dropped, which is inactive plus
  // active minus dirty and writeback. In the mixed v2 case that is 300 + 400 - 100 - 50 = 550 MB,
  // and 900 - 550 leaves 350 MB. Both steps stop at zero: 20 MB of cache with 30 MB dirty frees
  // nothing, and 10 MB of use with 20 MB of cache reads as 0. In v1 the total_ lines count, as
  // they cover the cgroups below: 1536 - (1024 + 256 - 48 - 16) = 320 MB.
  const Case cases[] = {
      {"v2, the process's own cgroup",
       "0::/user.slice/app.scope\n",
       {{"user.slice/app.scope/memory.max", bytes(kGB)},
        {"user.slice/app.scope/memory.current", bytes(300 * kMB)},
        {"user.slice/app.scope/memory.stat", stat({.inactive = 100 * kMB})},
        {"user.slice/memory.max", "max\n"},
        {"user.slice/memory.current", bytes(5 * kGB)}},
       kGB,
       200 * kMB},
      {"v2, a private namespace: only the root",
       "0::/\n",
       {{"memory.max", bytes(512 * kMB)},
        {"memory.current", bytes(100 * kMB)},
        {"memory.stat", stat({})}},
       512 * kMB,
       100 * kMB},
      {"v2, nested: the cgroup above is the tightest",
       "0::/a/b\n",
       {{"a/b/memory.max", bytes(2 * kGB)},
        {"a/b/memory.current", bytes(100 * kMB)},
        {"a/memory.max", bytes(kGB)},
        {"a/memory.current", bytes(900 * kMB)},
        {"memory.max", bytes(4 * kGB)},
        {"memory.current", bytes(kGB)}},
       kGB,
       900 * kMB},
      {"v2, nested: the root is the tightest",
       "0::/a/b\n",
       {{"a/b/memory.max", "max\n"},
        {"a/b/memory.current", bytes(100 * kMB)},
        {"a/memory.max", bytes(kGB)},
        {"a/memory.current", bytes(100 * kMB)},
        {"memory.max", bytes(512 * kMB)},
        {"memory.current", bytes(400 * kMB)}},
       512 * kMB,
       400 * kMB},
      {"v2, max everywhere",
       "0::/a\n",
       {{"a/memory.max", "max\n"}, {"a/memory.current", bytes(kGB)}, {"memory.max", "max\n"}},
       std::nullopt,
       std::nullopt},
      {"v2, reclaimable cache is not used",
       "0::/app\n",
       {{"app/memory.max", bytes(kGB)},
        {"app/memory.current", bytes(950 * kMB)},
        {"app/memory.stat", stat({.inactive = 900 * kMB})}},
       kGB,
       50 * kMB},
      {"v2, cache read twice (active) is not used either",
       "0::/app\n",
       {{"app/memory.max", bytes(kGB)},
        {"app/memory.current", bytes(1000 * kMB)},
        {"app/memory.stat", stat({.inactive = 8 * kMB, .active = 950 * kMB})}},
       kGB,
       42 * kMB},
      {"v2, dirty cache, cache under writeback and shared memory stay used",
       "0::/app\n",
       {{"app/memory.max", bytes(kGB)},
        {"app/memory.current", bytes(900 * kMB)},
        {"app/memory.stat", stat({.inactive = 300 * kMB,
                                  .active = 400 * kMB,
                                  .dirty = 100 * kMB,
                                  .writeback = 50 * kMB,
                                  .shmem = 200 * kMB})}},
       kGB,
       350 * kMB},
      {"v2, cache all dirty frees nothing",
       "0::/app\n",
       {{"app/memory.max", bytes(kGB)},
        {"app/memory.current", bytes(100 * kMB)},
        {"app/memory.stat", stat({.inactive = 10 * kMB, .active = 10 * kMB, .dirty = 30 * kMB})}},
       kGB,
       100 * kMB},
      {"v2, more cache than use reads as none used",
       "0::/app\n",
       {{"app/memory.max", bytes(kGB)},
        {"app/memory.current", bytes(10 * kMB)},
        {"app/memory.stat", stat({.inactive = 20 * kMB})}},
       kGB,
       0},
      {"v2, a path missing under the mount falls back to the root",
       "0::/docker/0123abcd\n",
       {{"memory.max", bytes(512 * kMB)}, {"memory.current", bytes(64 * kMB)}},
       512 * kMB,
       64 * kMB},
      {"v2, a path partly under the mount reads only the root",
       "0::/a/missing\n",
       {{"a/memory.max", bytes(kMB)},
        {"a/memory.current", bytes(0)},
        {"memory.max", bytes(512 * kMB)},
        {"memory.current", bytes(64 * kMB)}},
       512 * kMB,
       64 * kMB},
      {"v2, a path climbing out of the mount reads the root",
       "0::/../outside\n",
       {{"memory.max", bytes(512 * kMB)},
        {"memory.current", bytes(64 * kMB)},
        {"outside/memory.max", bytes(kMB)}},
       512 * kMB,
       64 * kMB},
      {"v1, the cgroup above is the tightest, its cache not used",
       "9:pids:/\n4:memory:/process_api/job\n0::/\n",
       {{"memory/process_api/job/memory.limit_in_bytes", noLimitV1},
        {"memory/process_api/job/memory.usage_in_bytes", bytes(10 * kMB)},
        {"memory/process_api/memory.limit_in_bytes", bytes(2 * kGB)},
        {"memory/process_api/memory.usage_in_bytes", bytes(1536 * kMB)},
        {"memory/process_api/memory.stat",
         "cache 1\ninactive_file 7\ntotal_inactive_file " + std::to_string(kGB) + "\n"},
        {"memory/memory.limit_in_bytes", noLimitV1},
        {"memory/memory.usage_in_bytes", bytes(20 * kGB)},
        {"memory.max", bytes(kMB)}},
       2 * kGB,
       512 * kMB},
      {"v1, the hierarchy's active cache is not used, its dirty cache is",
       "4:memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", bytes(2 * kGB)},
        {"memory/job/memory.usage_in_bytes", bytes(1536 * kMB)},
        {"memory/job/memory.stat",
         "inactive_file 1\nactive_file 999\ndirty 999\ntotal_inactive_file " + std::to_string(kGB) +
             "\ntotal_active_file " + std::to_string(256 * kMB) + "\ntotal_dirty " +
             std::to_string(48 * kMB) + "\ntotal_writeback " + std::to_string(16 * kMB) + "\n"},
        {"memory/memory.limit_in_bytes", noLimitV1}},
       2 * kGB,
       320 * kMB},
      {"v1, a private namespace: only the root",
       "4:memory:/\n",
       {{"memory/memory.limit_in_bytes", bytes(512 * kMB)},
        {"memory/memory.usage_in_bytes", bytes(300 * kMB)},
        {"memory/memory.stat", "total_inactive_file " + std::to_string(200 * kMB) + "\n"}},
       512 * kMB,
       100 * kMB},
      {"v1, controllers mounted together",
       "3:cpu,memory:/x\n",
       {{"cpu,memory/x/memory.limit_in_bytes", bytes(kGB)},
        {"cpu,memory/x/memory.usage_in_bytes", bytes(kMB)},
        {"cpu,memory/memory.limit_in_bytes", noLimitV1}},
       kGB,
       kMB},
      {"v1, a path missing under the mount falls back to the root",
       "4:memory:/docker/0123abcd\n",
       {{"memory/memory.limit_in_bytes", bytes(256 * kMB)},
        {"memory/memory.usage_in_bytes", bytes(kMB)}},
       256 * kMB,
       kMB},
      {"v1, no limit anywhere",
       "4:memory:/a\n",
       {{"memory/a/memory.limit_in_bytes", noLimitV1}, {"memory/memory.limit_in_bytes", noLimitV1}},
       std::nullopt,
       std::nullopt},
      {"no memory cgroup listed",
       "1:cpu:/\n",
       {{"memory.max", bytes(kMB)}},
       std::nullopt,
       std::nullopt},
      {"nothing listed", "", {{"memory.max", bytes(kMB)}}, std::nullopt, std::nullopt},
  };
  // When the listed path is not wholly present under the mount, just the root is read. In "a path
  // partly under the mount", folder a exists with a 1 MB limit but is passed over, since it need
  // not be an ancestor of this process's cgroup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, removed at the end of the round, so that no case sees files left
    // by another.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(qt_test_support::writeFiles(root.path(), c.files));
    // The temporary folder stands in for the cgroup mount, which keeps the limits of the machine
    // running the test out of the result.
    const CgroupMemory cgroup = cgroupMemory(c.procCgroup, root.path().toStdString());
    EXPECT_EQ(cgroup.limit, c.limit);
    // Compared as optionals, so a use of 0 and an unknown use are different results.
    EXPECT_EQ(cgroup.used, c.used);
  }
}

// One read of the figures, checked against itself: two reads of the free
// memory may differ by any amount.
TEST(MemoryBudget, ThisMachineTellsWhatIsAvailable) {
  const MemoryFigures figures = currentMemoryFigures();
  // This must hold before the value is dereferenced below, so it ends the test on failure.
  ASSERT_TRUE(figures.machineAvailable);
  EXPECT_GT(*figures.machineAvailable, 0);
  // The room is a minimum that includes this figure, so it can equal it but not exceed it.
  EXPECT_LE(memoryRoom(figures), *figures.machineAvailable);
  EXPECT_NE(leastBound(figures), MemoryBound::none);
  // A limit without its use, or the reverse, gives no remainder, so the two are known together or
  // not at all.
  EXPECT_EQ(figures.cgroupLimit.has_value(), figures.cgroupUsed.has_value());
}

}  // namespace
}  // namespace platform
