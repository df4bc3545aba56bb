/*
 * Checks the form and repeatability of UUID strings, and the range of the lagged generator when
 * drawn by one thread and by several.
 */
#include "markup/uuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using test_support::take;

TEST(Uuid, RandomStringsAreVersionFour) {
  // The 4 opening the third group is the version, and the 8, 9, a or b opening the fourth is the
  // variant. A random digit fits the variant one time in four, so one draw proves little.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(take(uuid_random_string()), form));
}

TEST(Uuid, ReseedingRepeatsTheString) {
  std::srand(42);
  std::string a = take(uuid_random_string());
  std::srand(42);
  EXPECT_EQ(take(uuid_random_string()), a);
}

TEST(Uuid, FromBytes) {
  // Bytes are written in order, two digits each: 14 gives 0e and 255 gives ff.
  const unsigned char bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
  EXPECT_EQ(take(uuid_string_from_bytes(bytes)), "00010203-0405-0607-0809-0a0b0c0d0eff");
}

TEST(Uuid, LaggedGeneratorStaysInRangeAndVaries) {
  long first = lagged_random_next();
  bool varied = false;
  for (int i = 0; i < 5000; ++i) {  // crosses several refills of the buffer
    long n = lagged_random_next();
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 1L << 30);
    varied = varied || n != first;
  }
  EXPECT_TRUE(varied);
}

// Unguarded, two threads drawing at once stepped past the buffer's end marker
// and read beyond it.
TEST(Uuid, LaggedGeneratorDrawnFromManyThreads) {
  constexpr int kThreads = 8;
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // join.
  std::vector<long> outOfRange(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&outOfRange, t] {
      for (int i = 0; i < 20000; ++i) {
        const long n = lagged_random_next();
        if (n < 0 || n >= (1L << 30)) ++outOfRange[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (long count : outOfRange) EXPECT_EQ(count, 0);
}

}  // namespace
