// The memory a process can still take, and the largest input that fits in it.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr std::int64_t kGB = std::int64_t{1} << 30;

TEST(MemoryBudget, RoomIsTheLeastOfTheKnownFigures) {
  struct Case {
    const char* what;
    MemoryFigures figures;
    std::int64_t room;
  };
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
    double cost;
    std::int64_t largest;
  };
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
  const char* meminfo =
      "MemTotal:       24682124 kB\nMemFree:        1000 kB\nMemAvailable:   23443872 kB\n";
  EXPECT_EQ(procKilobytes(meminfo, "MemAvailable"), std::int64_t{23443872} * 1024);
  EXPECT_EQ(procKilobytes(meminfo, "MemTotal"), std::int64_t{24682124} * 1024);
  EXPECT_EQ(procKilobytes(meminfo, "Mem"), std::nullopt);
  EXPECT_EQ(procKilobytes(meminfo, "SwapTotal"), std::nullopt);
  EXPECT_EQ(procKilobytes("VmSize:\tnone kB\n", "VmSize"), std::nullopt);
  EXPECT_EQ(procKilobytes("", "VmSize"), std::nullopt);
}

TEST(MemoryBudget, ThisMachineTellsWhatIsAvailable) {
  const MemoryFigures figures = currentMemoryFigures();
  ASSERT_TRUE(figures.machineAvailable);
  EXPECT_GT(*figures.machineAvailable, 0);
  EXPECT_LE(availableMemory(), *figures.machineAvailable);
}

}  // namespace
}  // namespace platform
