// Three-way merge: changes apart merge, changes that overlap or touch fail,
// and a change among repeated bytes counts at every place it could stand.
#include <gtest/gtest.h>

#include <string>

#include "tests/textengine/diff/diff_fixtures.h"
#include "textengine/textengine.h"

namespace {

using diff_fixtures::string_ptr;

// The merged text, or "<failed>".
std::string merged(const std::string& base, const std::string& ours, const std::string& theirs,
                   std::int64_t steps = -1) {
  string_ptr out(qv_diff_merge(base.data(), base.size(), ours.data(), ours.size(), theirs.data(),
                               theirs.size(), steps));
  return out ? std::string(out.get()) : "<failed>";
}

TEST(DiffMerge, MergesChangesApartAndFailsOnesThatMeet) {
  static const struct {
    const char* name;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* want;
  } cases[] = {
      {"apart", "one two three four", "one 2 three four", "one two three 4", "one 2 three 4"},
      {"one side only", "one two", "one two", "one 2", "one 2"},
      {"neither side", "one two", "one two", "one two", "one two"},
      {"into an empty base", "", "ours", "theirs", "<failed>"},
      {"the same change", "one two three", "one 2 three", "one 2 three", "one 2 three"},
      {"the same insertion, and one more", "a b c", "a X b c!", "a X b c", "a X b c!"},
      {"insertions at one place", "a b c", "a X b c", "a Y b c", "<failed>"},
      {"overlapping replacements", "one two three", "one 2 3", "one too three", "<failed>"},
      {"insertion touching a deletion", "one two three", "one two, three", "one three", "<failed>"},
      {"insertion inside a deletion", "one two three", "one tw-o three", "one three", "<failed>"},
      {"deletion touching a replacement", "ab cd ef", "ab ef", "ab cd EF", "<failed>"},
      // The deleted "a" could be any of the three: the change to the first meets it.
      {"deletion among repeats", "xaaay", "xaay", "xbaay", "<failed>"},
      {"insertion among repeats", "x--y", "x---y", "x=-y", "<failed>"},
      {"repeats apart", "x--y z", "x---y z", "x--y Z", "x---y Z"},
      {"multi-byte characters", "caf\xC3\xA9 na\xC3\xAFve", "cafe na\xC3\xAFve",
       "caf\xC3\xA9 naive", "cafe naive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged(c.base, c.ours, c.theirs), c.want) << c.name;
    // Which side is which does not matter.
    EXPECT_EQ(merged(c.base, c.theirs, c.ours), c.want) << c.name << ", sides swapped";
  }
}

TEST(DiffMerge, FailsPastTheStepLimitAndOnAbsentTexts) {
  std::string base, rewritten;
  for (int i = 0; i < 200; ++i) {
    base += "line " + std::to_string(i) + " of the first text\n";
    rewritten += "row " + std::to_string(i * 7) + " in another text\n";
  }
  const std::string ours = "Top\n" + base;
  EXPECT_EQ(merged(base, ours, rewritten, 1000), "<failed>");
  EXPECT_EQ(merged(base, ours, base + "end\n", 1000), "Top\n" + base + "end\n");
  EXPECT_EQ(qv_diff_merge(nullptr, 0, "a", 1, "b", 1, -1), nullptr);
  EXPECT_EQ(qv_diff_merge("a", 1, "a", 1, nullptr, 0, -1), nullptr);
}

}  // namespace
