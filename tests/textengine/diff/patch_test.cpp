/*
 * Exercises the patch functions on small fixed texts and on random pairs, checking both the text
 * they produce and the exact shape of the lists they build. Most tests make a list from two texts,
 * run it through a local wrapper around the apply call, and compare the text and success flag with
 * what is expected. Tests of list layout first flatten the linked C records into comparable
 * values. Positions and lengths are byte counts throughout. Lists are held in owning pointers, and
 * a raw pointer is released wherever a call takes the list over.
 */
#include "textengine/diff/patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "markup/char_class.h"
#include "tests/textengine/diff/diff_fixtures.h"

namespace {

using namespace diff_fixtures;

using settings_ptr = std::unique_ptr<qv_dmp_settings, test_support::c_free<&qv_dmp_settings_free>>;

struct applied {
  // Holds a usable result even when success is false, because patches that did find their place
  // remain applied.
  std::string text;
  bool success;
};

// Passing no settings hands a null pointer to the library, as most tests here do. The flag starts
// as false, so a call that failed to write it could not look like a success.
applied apply_patches(const qv_patch* list, const std::string& text,
                      const qv_dmp_settings* s = nullptr) {
  bool success = false;
  std::string out = take(qv_patch_apply(list, text.c_str(), &success, s));
  return {out, success};
}

// Expected values are written as aggregates, so field order matters: both starts come first, then
// both lengths. For example, {115, 115, 18, 19, ...} covers 18 bytes of the first text and 19 of
// the second. The defaulted comparison includes the diffs.
struct shape {
  std::uint64_t start1, start2, length1, length2;
  nodes diffs;
  bool operator==(const shape&) const = default;
};

// GoogleTest uses this to print mismatches. It pairs each start with its own length, so the
// printed order differs from the order of the fields.
std::ostream& operator<<(std::ostream& out, const shape& s) {
  return out << "@" << s.start1 << "," << s.length1 << " -> " << s.start2 << "," << s.length2 << " "
             << testing::PrintToString(s.diffs);
}

// Walks the next links and copies each record, including a trailing patch without diffs, so an
// expected list must name that one too. A null list gives an empty vector.
std::vector<shape> shapes(const qv_patch* list) {
  std::vector<shape> out;
  for (; list; list = list->next) {
    out.push_back(
        {list->start1, list->start2, list->length1, list->length2, to_nodes(list->diffs)});
  }
  return out;
}

// Every patch's lengths count the bytes its diffs cover in each text.
void expect_consistent_lengths(const qv_patch* list) {
  for (; list; list = list->next) {
    std::uint64_t covered1 = 0, covered2 = 0;
    for (const qv_diff* d = list->diffs; d; d = d->next) {
      const std::uint64_t n = std::strlen(d->text);
      // Insertions are absent from the first text and deletions from the second, while equal runs
      // count towards both. A deletion of 3 bytes after 15 equal ones gives 18 and 15.
      if (d->operation != I) covered1 += n;
      if (d->operation != D) covered2 += n;
    }
    EXPECT_EQ(list->length1, covered1);
    EXPECT_EQ(list->length2, covered2);
  }
}

// Differential: patches made from two texts, or from their diff, turn the
// first text into the second; so does the undo form of the diff.
TEST(PatchApply, TurnsFirstTextIntoSecondForRandomPairs) {
  // The texts must not contain NUL bytes, since the patch calls take C strings while the diff call
  // gets explicit sizes. A failed ASSERT leaves just this lambda, not the function that calls it.
  for_random_pairs(3, 1500, [](const std::string& a, const std::string& b) {
    diff_ptr diffs(qv_diff_main(a.data(), b.data(), a.size(), b.size()));

    patch_ptr from_diffs(qv_patch_make_from_diffs(a.c_str(), diffs.get(), nullptr));
    const applied first = apply_patches(from_diffs.get(), a);
    ASSERT_TRUE(first.success);
    ASSERT_EQ(first.text, b);

    patch_ptr made(qv_patch_make(a.c_str(), b.c_str(), nullptr));
    const applied second = apply_patches(made.get(), a);
    ASSERT_TRUE(second.success);
    ASSERT_EQ(second.text, b);

    // The diff list is handed over here, so this must come after its last use through diffs. The
    // single patch spans both texts in full until it is split.
    patch_ptr undo(qv_patch_new(diffs.release(), 0, 0, a.size(), b.size()));
    qv_patch_split_changes(undo.get());
    ASSERT_EQ(apply_in_order(undo.get(), a), b);
    expect_consistent_lengths(undo.get());
    // Starts at the second patch because the first may keep equal text before its change; later
    // ones must begin directly with a change.
    for (const qv_patch* p = undo->next; p; p = p->next) {
      ASSERT_TRUE(!p->diffs || p->diffs->operation != E || !*p->diffs->text) << "context left";
    }
  });
}

TEST(PatchMake, AddsMarginContextAndEndsWithAnEmptyPatch) {
  const std::string a = "The quick brown fox jumps over the lazy dog, then sleeps.";
  const std::string b = "The quick brown cat jumps over the lazy dog, then sleeps.";
  patch_ptr list(qv_patch_make(a.c_str(), b.c_str(), nullptr));
  // The change begins at byte 16 and takes a 4-byte margin on each side, so the patch starts at 12
  // and covers 4 + 3 + 4 = 11 bytes in both texts.
  EXPECT_EQ(
      shapes(list.get()),
      (std::vector<shape>{{12, 12, 11, 11, {{E, "own "}, {D, "fox"}, {I, "cat"}, {E, " jum"}}},
                          {0, 0, 0, 0, {}}}));
  const applied out = apply_patches(list.get(), a);
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.text, b);
  // A missing input text gives a null list, not an empty patch.
  EXPECT_EQ(qv_patch_make(nullptr, "a", nullptr), nullptr);
  EXPECT_EQ(qv_patch_make_from_diffs(nullptr, nullptr, nullptr), nullptr);
}

TEST(PatchMake, FromDiffListRebuildsTheSource) {
  // No source text is passed. It follows from the equal and deleted runs, here "abcdefxghijkl",
  // which is the text the patch is then applied to.
  diff_ptr diffs(to_list({{E, "abcdef"}, {D, "x"}, {I, "y"}, {E, "ghijkl"}}));
  patch_ptr list(qv_patch_make_from_diff_list(diffs.get(), nullptr));
  EXPECT_EQ(apply_patches(list.get(), "abcdefxghijkl").text, "abcdefyghijkl");
}

// One list is applied to several texts, so applying must leave it reusable. Success is one flag
// for the whole list: a single patch that finds no place makes it false, although the others still
// change the text.
TEST(PatchApply, PlacesPatchesInDriftedText) {
  const std::string a = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
  const std::string b = "alpha BETA gamma delta epsilon zeta eta theta iota KAPPA lambda";
  patch_ptr list(qv_patch_make(a.c_str(), b.c_str(), nullptr));
  static const struct {
    const char* name;
    std::string text, want;
    bool success;
  } cases[] = {
      {"exact", a, b, true},
      {"shifted", "Greek letters: alpha beta gamma delta epsilon zeta eta theta iota kappa lambda",
       "Greek letters: alpha BETA gamma delta epsilon zeta eta theta iota KAPPA lambda", true},
      {"slightly changed", "alpha bet gamma delta epsilon zeta eta theta iota kappa lambda!",
       "alpha BETA gamma delta epsilon zeta eta theta iota KAPPA lambda!", true},
      // The second change's surroundings are gone: the first still applies.
      {"one context gone", "alpha beta gamma delta epsilon zeta eta ###########################",
       "alpha BETA gamma delta epsilon zeta eta ###########################", false},
  };
  for (const auto& c : cases) {
    const applied out = apply_patches(list.get(), c.text);
    EXPECT_EQ(out.text, c.want) << c.name;
    EXPECT_EQ(out.success, c.success) << c.name;
  }
}

// Changes at the start or end have little or no real context to match. The exact comparison would
// expose any padding bytes left in the result, including for an empty source or an empty target.
TEST(PatchApply, EditsAtTheEdgesNeverLeavePadding) {
  static const struct {
    std::string a, b;
  } cases[] = {{"", "test"}, {"test", ""}, {"x", "yx"}, {"y", "yx"}, {"abc", "xabcx"}};
  for (const auto& c : cases) {
    patch_ptr list(qv_patch_make(c.a.c_str(), c.b.c_str(), nullptr));
    const applied out = apply_patches(list.get(), c.a);
    EXPECT_TRUE(out.success) << c.a << " -> " << c.b;
    EXPECT_EQ(out.text, c.b) << c.a << " -> " << c.b;
  }
}

TEST(PatchApply, LongDeletionMatchesItsEnds) {
  std::string middle;
  for (int i = 0; i < 12; ++i) middle += "line " + std::to_string(i) + " of the block\n";
  const std::string a = "head\n" + middle + "tail\n";
  const std::string b = "head\ntail\n";
  // The deleted block is 242 bytes long (ten lines of 20 and two of 21), far more than the 31-byte
  // limit checked in the split test, so this covers a deletion too long to be matched as one
  // pattern.
  patch_ptr list(qv_patch_make(a.c_str(), b.c_str(), nullptr));
  // The deleted block changed a little in the text the patch meets.
  std::string drifted = a;
  drifted.replace(drifted.find("line 5"), 6, "LINE 5");
  applied out = apply_patches(list.get(), drifted);
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.text, b);
  // Changed too much: the deletion is refused.
  std::string rewritten = "head\n" + std::string(middle.size(), 'z') + "tail\n";
  rewritten.replace(5, 8, middle.substr(0, 8));
  // Puts back the block's last 8 bytes, which sit just before the 5 bytes of "tail\n", hence 13
  // from the end. With the first 8 restored as well, both ends of the block look right and only
  // the middle differs, so the refusal must come from comparing what lies between.
  rewritten.replace(rewritten.size() - 13, 8, middle.substr(middle.size() - 8));
  out = apply_patches(list.get(), rewritten);
  EXPECT_FALSE(out.success);
}

TEST(PatchApply, APatchThatWouldSplitACharacterIsNoSuccess) {
  // The merge of outside changes: the file's change, placed in the user's
  // drifted text with the merge's threshold, once landed inside "ä".
  settings_ptr merge(qv_dmp_settings_new());
  merge->match_threshold = 0.1f;
  const std::string original = "abHe worlbz.cc\xF0\x9F\x98\x80\xC3\xA4 b\n\xC3\xA4";
  const std::string file = " wrl\xC3\xA4";
  const std::string edited = "abHeo rlbz.cc\xF0\x9F\x98\x80\xC3\xA4 b\n\xC3\xA4";
  patch_ptr list(qv_patch_make(original.c_str(), file.c_str(), merge.get()));
  const applied out = apply_patches(list.get(), edited, merge.get());
  // Two outcomes are accepted: the patch is reported as failed, or the text is valid UTF-8. Only
  // success together with broken text fails the test.
  EXPECT_FALSE(out.success && utf8_find_invalid(out.text.c_str()) != nullptr) << out.text;
}

TEST(PatchApply, NullAndEmptyLists) {
  applied out = apply_patches(nullptr, "text");
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.text, "text");
  patch_ptr empty(qv_patch_new(nullptr, 0, 0, 0, 0));
  out = apply_patches(empty.get(), "text");
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.text, "text");
  // Starts as true to show that the call itself writes false when the text is null.
  bool success = true;
  EXPECT_EQ(qv_patch_apply(empty.get(), nullptr, &success, nullptr), nullptr);
  EXPECT_FALSE(success);
}

TEST(PatchSplitMax, CutsPatchesToBitapSize) {
  const std::string a = "abcdefghijklmnopqrstuvwxyz01234567890";
  const std::string b = "XabXcdXefXghXijXklXmnXopXqrXstXuvXwxXyzX01X23X45X67X89X0";
  patch_ptr list(qv_patch_make(a.c_str(), b.c_str(), nullptr));
  // The insertions are two bytes apart, within each other's margins, so they join into one long
  // patch. Without this check the split below might have nothing to cut.
  ASSERT_GT(list->length1, 31u);
  // Splitting can replace the head of the list, so ownership is released to the call and the
  // returned head is stored. Keeping the old pointer could free a patch twice.
  list.reset(qv_patch_split_max(list.release(), nullptr));
  int count = 0;
  for (const qv_patch* p = list.get(); p; p = p->next, ++count) EXPECT_LE(p->length1, 31u);
  EXPECT_GE(count, 2);
  EXPECT_EQ(apply_patches(list.get(), a).text, b);
}

TEST(PatchAddPadding, ExtendsEdgePatchesIntoThePadding) {
  patch_ptr list(qv_patch_make("", "test", nullptr));
  string_ptr padding(qv_patch_add_padding(list.get(), nullptr));
  EXPECT_EQ(std::string(padding.get()), "\x01\x02\x03\x04");
  EXPECT_EQ(shapes(list.get()),
            (std::vector<shape>{
                {0, 0, 8, 12, {{E, "\x01\x02\x03\x04"}, {I, "test"}, {E, "\x01\x02\x03\x04"}}}}));

  list.reset(qv_patch_make("XY", "XtestY", nullptr));
  padding.reset(qv_patch_add_padding(list.get(), nullptr));
  // One byte of real context is topped up to the 4-byte margin with three padding bytes. The start
  // moves from 0 to 4 for the padding in front, then back by 3, giving 1; the first length is 4 +
  // 4 = 8.
  EXPECT_EQ(shapes(list.get()),
            (std::vector<shape>{
                {1, 1, 8, 12, {{E, "\x02\x03\x04X"}, {I, "test"}, {E, "Y\x01\x02\x03"}}}}));
}

TEST(PatchAddContext, TakesMarginBytesAroundTheChange) {
  patch_ptr patch(qv_patch_new(qv_diff_new(D, "jump", 4), 20, 20, 4, 0));
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  qv_patch_add_context(patch.get(), text.data(), text.size(), nullptr);
  // The margin reaches back from 20 to 16, and the lengths grow by 8: from 4 to 12 in the first
  // text and from 0 to 8 in the second.
  EXPECT_EQ(shapes(patch.get()),
            (std::vector<shape>{{16, 16, 12, 8, {{E, "fox "}, {D, "jump"}, {E, "s ov"}}}}));
  // Repeated text gets exactly one margin too.
  patch.reset(qv_patch_new(qv_diff_new(I, "x", 1), 2, 2, 0, 1));
  qv_patch_add_context(patch.get(), "ab", 2, nullptr);
  // The margin is cut off at the text's bounds: only 2 bytes precede the insertion, so the start
  // stops at 0, and no empty equal diff is added after it.
  EXPECT_EQ(shapes(patch.get()), (std::vector<shape>{{0, 0, 2, 3, {{E, "ab"}, {I, "x"}}}}));
}

TEST(PatchSplitChanges, GivesOnePatchPerChange) {
  // Old and new text of an undo record: two changes 20 bytes apart after
  // 30 bytes of shared text.
  const std::string head(30, 'h'), gap(20, 'g');
  const std::string a = head + "one" + gap + "two" + "tail";
  const std::string b = head + "ONE!" + gap + "tail";
  diff_ptr diffs(qv_diff_main(a.data(), b.data(), a.size(), b.size()));
  patch_ptr list(qv_patch_new(diffs.release(), 100, 100, a.size(), b.size()));
  qv_patch_split_changes(list.get());
  // Each start assumes the earlier patches are already applied. The first is 100 + 30 - 15 = 115,
  // keeping 15 bytes of context. The second is 100 + 30 + 4 + 20 = 154, counting the 4 bytes of
  // "ONE!" and not the 3 of "one". The deletion adds nothing, so the closing empty patch stands at
  // 154 + 4 = 158.
  EXPECT_EQ(
      shapes(list.get()),
      (std::vector<shape>{{115, 115, 18, 19, {{E, std::string(15, 'h')}, {D, "one"}, {I, "ONE!"}}},
                          {154, 154, 3, 0, {{D, "two"}}},
                          {158, 158, 0, 0, {}}}));
  EXPECT_EQ(apply_in_order(list.get(), std::string(100, '.') + a), std::string(100, '.') + b);
}

TEST(PatchSplitChanges, LaterPatchesLoseTheirContext) {
  patch_ptr list(qv_patch_new(to_list({{E, "ab"}, {D, "c"}}), 0, 0, 3, 2));
  // Appending a null list must leave the patch as it was.
  qv_patch_append_diffs(list.get(), nullptr);
  list->next = qv_patch_new(to_list({{E, "xyz"}, {I, "1"}, {E, "w"}, {D, "2"}}), 10, 10, 5, 5);
  qv_patch_split_changes(list.get());
  // The second record starts at 10: skipping "xyz" puts the insertion at 13, and the inserted byte
  // plus "w" puts the deletion at 15. Its leading context is dropped though it is short, while the
  // first patch keeps "ab".
  EXPECT_EQ(shapes(list.get()), (std::vector<shape>{{0, 0, 3, 2, {{E, "ab"}, {D, "c"}}},
                                                    {13, 13, 0, 1, {{I, "1"}}},
                                                    {15, 15, 1, 0, {{D, "2"}}}}));
  qv_patch_split_changes(nullptr);
}

TEST(PatchRecord, EditsItsDiffList) {
  patch_ptr patch(qv_patch_new(nullptr, 0, 0, 0, 0));
  EXPECT_EQ(qv_patch_last_diff(patch.get()), nullptr);
  EXPECT_EQ(qv_patch_last_diff(nullptr), nullptr);
  qv_patch_append_diffs(patch.get(), to_list({{E, "b"}}));
  qv_patch_append_diffs(patch.get(), to_list({{D, "c"}, {I, "d"}}));
  qv_patch_prepend_diffs(patch.get(), to_list({{E, "a"}}));
  const qv_diff extra{I, const_cast<char*>("e"), nullptr};
  // The diff lives on the stack and points at a string literal, so the patch must store its own
  // copy; linking this node would leave the list holding memory it cannot free.
  qv_patch_append_diff_copy(patch.get(), &extra);
  EXPECT_EQ(to_nodes(patch->diffs), (nodes{{E, "a"}, {E, "b"}, {D, "c"}, {I, "d"}, {I, "e"}}));
  EXPECT_STREQ(qv_patch_last_diff(patch.get())->text, "e");
  qv_patch_drop_first_diff(patch.get());
  EXPECT_EQ(to_nodes(patch->diffs).front(), (node{E, "b"}));

  patch->next = qv_patch_new(to_list({{I, "z"}}), 5, 6, 0, 1);
  patch_ptr copy(qv_patch_list_copy(patch.get()));
  EXPECT_EQ(shapes(copy.get()), shapes(patch.get()));
  // Equal shapes with different diff pointers show that the list copy has its own nodes. Copying a
  // single patch, below, leaves out the patches that follow it.
  EXPECT_NE(copy->diffs, patch->diffs);
  patch_ptr single(qv_patch_copy(patch.get()));
  EXPECT_EQ(single->next, nullptr);
}

}  // namespace
