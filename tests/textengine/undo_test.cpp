// Tests of the undo history.
#include "textengine/undo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "text_fixture.h"
#include "textengine/diff/patch.h"
#include "textengine/handle_internal.h"
#include "textengine/line_shift.h"

namespace {

using text_fixture::make;
using text_fixture::text;
using text_fixture::type;

// Entries after the root, oldest first.
int entry_count(_Quivera* h) {
  int n = 0;
  for (qv_undo_entry* e = textengine::first_undo(h)->next; e; e = e->next) ++n;
  return n;
}

std::string describe(const qv_undo_entry* e) {
  char* s = qv_undo_entry_describe(e);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

TEST(Coalescing, TypedRunsMergeByClass) {
  auto h = make("", text_fixture::command);
  qv_set_undo_coalesce_level(h.get(), 1);
  type(h.get(), "word");
  EXPECT_EQ(entry_count(h.get()), 1);
  type(h.get(), " ");
  EXPECT_EQ(entry_count(h.get()), 2);
  type(h.get(), "\n");
  EXPECT_EQ(entry_count(h.get()), 3);
  EXPECT_EQ(describe(textengine::first_undo(h.get())->next), "{++word++}");
}

TEST(Coalescing, BackspaceAndDeleteRunsMerge) {
  auto h = make("abcdefghij", text_fixture::command);
  qv_set_undo_coalesce_level(h.get(), 1);
  qv_set_primary_selection(h.get(), {10, 0});
  type(h.get(), "\b\b\b\b\b");
  EXPECT_EQ(text(h.get()), "abcde");
  EXPECT_EQ(entry_count(h.get()), 1);
  for (int i = 0; i < 3; ++i) qv_replace(h.get(), 1, 1, "", 0);
  EXPECT_EQ(text(h.get()), "ae");
  EXPECT_EQ(entry_count(h.get()), 2);
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "abcde");
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "abcdefghij");
}

TEST(Recording, ShortAndLongReplacements) {
  auto h = make("xxabc", text_fixture::command);
  qv_replace(h.get(), 2, 3, "abd", 3);
  const qv_patch* p = textengine::undo_pointer(h.get())->changes;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->start1, 4u);  // the trimmed change: c becomes d at location + 2
  EXPECT_EQ(describe(textengine::undo_pointer(h.get())), "{~~c~>d~~}");

  std::string old_text(60, 'a'), new_text(70, 'a');
  old_text[10] = 'b';
  new_text[50] = 'c';
  auto g = make(old_text, text_fixture::command);
  qv_replace(g.get(), 0, 60, new_text.c_str(), 70);
  int patches = 0;
  for (const qv_patch* q = textengine::undo_pointer(g.get())->changes; q; q = q->next) ++patches;
  EXPECT_GT(patches, 1);  // separate changes, each its own patch
  ASSERT_TRUE(qv_undo(g.get()));
  EXPECT_EQ(text(g.get()), old_text);
  ASSERT_TRUE(qv_redo(g.get()));
  EXPECT_EQ(text(g.get()), new_text);
}

// The finest diff of two unrelated texts costs the product of their lengths
// (minutes at 100 KB): the record settles for a coarser diff.
TEST(Recording, AReplacementByUnrelatedTextRecordsACoarserDiff) {
  std::mt19937 random(7);
  const char* const words[] = {"the ", "a ", "text ", "line\n", "of ", "and ", "word ", "\n\n"};
  std::string old_text, new_text;
  while (old_text.size() < 40000) old_text += words[random() % 8];
  while (new_text.size() < 40000) new_text += words[random() % 8];
  auto h = make(old_text, text_fixture::command);
  qv_replace(h.get(), 0, old_text.size(), new_text.c_str(), new_text.size());
  int patches = 0;
  for (const qv_patch* q = textengine::undo_pointer(h.get())->changes; q; q = q->next) ++patches;
  EXPECT_LT(patches, 100);  // the finest diff has about 15000 nodes
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), old_text);
  ASSERT_TRUE(qv_redo(h.get()));
  EXPECT_EQ(text(h.get()), new_text);
}

TEST(Recording, ASameBytesReplacementOrCommandRecordsNothing) {
  auto h = make("* a\n* b", text_fixture::command);
  type(h.get(), "c");
  ASSERT_TRUE(qv_undo(h.get()));
  const int entries = entry_count(h.get());
  qv_replace(h.get(), 2, 1, "a", 1);
  // Nothing to outdent: the command leaves the text as it was.
  qv_set_primary_selection(h.get(), {6, 0});
  qv_shift_left(h.get());
  EXPECT_EQ(text(h.get()), "* a\n* b");
  EXPECT_EQ(entry_count(h.get()), entries);
  ASSERT_TRUE(qv_redo(h.get()));  // the redo tail is still there
  EXPECT_EQ(text(h.get()), "c* a\n* b");
}

TEST(UndoRedo, OrdinaryStackDropsTheRedoTail) {
  auto h = make("", text_fixture::command);
  EXPECT_FALSE(qv_undo(h.get()));  // the root is never undone
  type(h.get(), "a");
  type(h.get(), "b");
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "a");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 1u);
  EXPECT_TRUE(qv_can_redo(h.get(), 0));
  type(h.get(), "c");
  EXPECT_FALSE(qv_can_redo(h.get(), 0));
  EXPECT_FALSE(qv_redo(h.get()));
}

TEST(UndoRedo, HistoryModeKeepsTheUndoneChange) {
  auto h = make("", text_fixture::command | SMART_HISTORY_UNDO);
  type(h.get(), "a");
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "");
  const qv_undo_entry* last = textengine::first_undo(h.get());
  while (last->next) last = last->next;
  EXPECT_EQ(last->tag, 5u);
  EXPECT_TRUE(qv_can_redo(h.get(), 1));
  ASSERT_TRUE(qv_redo(h.get()));
  EXPECT_EQ(text(h.get()), "a");
}

TEST(UndoRedo, HistoryModeUndoesAndRedoesEveryStep) {
  auto h = make("", text_fixture::command | SMART_HISTORY_UNDO);
  type(h.get(), "a");
  type(h.get(), "b");
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "a");
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "");
  EXPECT_EQ(entry_count(h.get()), 4);  // two edits and the two undos
  ASSERT_TRUE(qv_redo(h.get()));
  EXPECT_EQ(text(h.get()), "a");
  ASSERT_TRUE(qv_redo(h.get()));
  EXPECT_EQ(text(h.get()), "ab");
  EXPECT_FALSE(qv_redo(h.get()));
  type(h.get(), "c");
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "ab");
}

TEST(UndoRedo, SetsTheResultRanges) {
  auto h = make("hello", text_fixture::command);
  qv_replace(h.get(), 1, 3, "ipp", 3);
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "hello");
  const range replaced = qv_replaced_range(h.get());
  const range inserted = qv_new_range(h.get());
  EXPECT_EQ(replaced.location, 1u);
  EXPECT_EQ(replaced.length, 3u);
  EXPECT_EQ(inserted.length, 3u);
  EXPECT_EQ(textengine::last_typed(h.get()), 0);
}

// Characters that share their first bytes (U+6F22 and U+6F23) make the
// recorded change start inside a character; the editor mirrors the reported
// ranges by characters, so they must hold whole ones.
TEST(UndoRedo, ResultRangesHoldWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t location, length;
    std::string replacement;
  };
  const std::string long_text = std::string(60, 'a') + "\xE6\xBC\xA2" + std::string(60, 'b');
  const Case cases[] = {
      {"short, end byte differs", "x\xE6\xBC\xA2y", 1, 3, "\xE6\xBC\xA3"},
      {"short, middle byte differs", "\xE6\xBC\xA2", 0, 3, "\xE6\xBD\xA2"},
      {"short, insertion inside shared bytes", "\xC3\xA9", 0, 2, "\xC3\xA8\xC3\xA9"},
      {"diffed, end byte differs", long_text, 0, long_text.size(),
       std::string(60, 'a') + "\xE6\xBC\xA3" + std::string(60, 'b')},
  };
  for (const Case& c : cases) {
    auto h = make(c.text, text_fixture::command);
    qv_replace(h.get(), c.location, c.length, c.replacement.data(), c.replacement.size());
    const std::string edited = text(h.get());
    ASSERT_TRUE(qv_undo(h.get())) << c.name;
    EXPECT_EQ(text(h.get()), c.text) << c.name;
    EXPECT_EQ(text_fixture::mirrored(edited, h.get()), c.text) << c.name;
    const range replaced = qv_replaced_range(h.get());
    EXPECT_NE(static_cast<unsigned char>(c.text[replaced.location]) & 0xC0, 0x80u) << c.name;
    ASSERT_TRUE(qv_redo(h.get())) << c.name;
    EXPECT_EQ(text_fixture::mirrored(c.text, h.get()), edited) << c.name;
  }
}

// The change token is compared by the document to know whether the text was
// edited since the last save: after a real change it must never come back
// to an earlier value, even when the allocator hands out the same addresses.
TEST(ChangeToken, NeverRepeatsAfterARealChange) {
  auto h = make("", text_fixture::command);
  std::set<uint64_t> seen;
  seen.insert(qv_undo_stack_hash(h.get()));
  for (int i = 0; i < 200; ++i) {
    type(h.get(), "x");
    EXPECT_TRUE(seen.insert(qv_undo_stack_hash(h.get())).second) << "edit " << i;
    ASSERT_TRUE(qv_undo(h.get()));
    // Undo back to the root: the root's token is the one seen before.
    EXPECT_FALSE(seen.insert(qv_undo_stack_hash(h.get())).second);
  }
  const uint64_t before = qv_undo_stack_hash(h.get());
  qv_reset_undo_stack(h.get());
  EXPECT_NE(qv_undo_stack_hash(h.get()), before);
  EXPECT_EQ(qv_undo_stack_hash(nullptr), UINT64_MAX);
}

TEST(ChangeToken, ChangesWhenAnEditMergesIntoTheCurrentEntry) {
  auto h = make("", text_fixture::command);
  qv_set_undo_coalesce_level(h.get(), 1);
  type(h.get(), "a");
  const uint64_t one = qv_undo_stack_hash(h.get());
  type(h.get(), "b");
  EXPECT_EQ(entry_count(h.get()), 1);
  EXPECT_NE(qv_undo_stack_hash(h.get()), one);
}

TEST(Collapse, MergesEverythingAfterTheMark) {
  auto h = make("", text_fixture::command);
  type(h.get(), "a");
  qv_undo_entry* mark = qv_undo_stack_pointer(h.get());
  qv_collapse_undo_stack(h.get(), mark);  // the current entry itself: nothing
  type(h.get(), "b");
  qv_collapse_undo_stack(h.get(), mark);  // the entry before the current one: nothing
  EXPECT_EQ(entry_count(h.get()), 2);
  type(h.get(), "c");
  type(h.get(), "d");
  qv_collapse_undo_stack(h.get(), mark);
  EXPECT_EQ(entry_count(h.get()), 2);
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(text(h.get()), "a");
}

// Undo of every step and redo of every step must give back each intermediate
// text byte for byte, whatever the edits were.
class RandomEdits : public ::testing::TestWithParam<int> {};

TEST_P(RandomEdits, UndoAndRedoRestoreEveryText) {
  const bool multibyte = GetParam() % 2;
  qv_options options = GetParam() >= 2 ? text_fixture::typing : text_fixture::command;
  if (GetParam() >= 8) options |= SMART_HISTORY_UNDO;
  std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7919u + 1u);
  const std::vector<std::string> ascii = {"a",   "b",  " ",   "\n",    "(",   ")",  "\"", ".",
                                          "xyz", "* ", "# t", "| c |", "1. ", "\t", ""};
  const std::vector<std::string> wide = {"\xC3\xA9",         "\xE2\x80\x94",
                                         "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",
                                         "a\xC3\xA9z",       "\xE6\x97\xA5\xE6\x9C\xAC"};
  auto h = make(multibyte ? "d\xC3\xA9"
                            "but\n"
                          : "start\n",
                options);
  qv_set_undo_coalesce_level(h.get(), static_cast<int16_t>(GetParam() % 3));
  std::vector<std::string> texts = {text(h.get())};
  for (int step = 0; step < 300; ++step) {
    std::string piece = ascii[rng() % ascii.size()];
    if (multibyte && rng() % 2) piece = wide[rng() % wide.size()];
    if (rng() % 10 == 0) piece = std::string(60 + rng() % 20, "abc\xC3\xA9\n"[rng() % 5]);
    const std::string before = text(h.get());
    // Edit on character boundaries so that multi-byte text stays well formed.
    auto boundary = [&](uint64_t b) {
      while (b > 0 && b < before.size() && (static_cast<uint8_t>(before[b]) & 0xC0) == 0x80) --b;
      return b;
    };
    const uint64_t at = boundary(rng() % (before.size() + 1));
    uint64_t end = rng() % 3 ? at : boundary(at + rng() % 70);
    if (end > before.size()) end = before.size();
    qv_replace(h.get(), at, end - at, piece.data(), piece.size());
    if (text(h.get()) != texts.back()) texts.push_back(text(h.get()));
  }
  // Coalesced entries skip intermediate texts; every text reached by undo
  // must be one of the texts seen, in order, down to the first.
  // An edit that replaced bytes by the same bytes is an entry that changes
  // nothing; its undo repeats the text.
  std::vector<std::string> undone = {text(h.get())};
  while (qv_undo(h.get())) undone.push_back(text(h.get()));
  std::vector<std::string> distinct;
  for (const std::string& t : undone) {
    if (distinct.empty() || distinct.back() != t) distinct.push_back(t);
  }
  EXPECT_EQ(undone.back(), texts.front());
  size_t k = texts.size();
  for (const std::string& t : distinct) {
    while (k > 0 && texts[k - 1] != t) --k;
    ASSERT_GT(k, 0u) << "undo produced a text never seen";
    --k;
  }
  if (GetParam() % 3 == 0) {
    // Without coalescing every edit is its own step: every text comes back.
    ASSERT_EQ(distinct.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(distinct[i], texts[texts.size() - 1 - i]);
  }
  std::vector<std::string> redone = {text(h.get())};
  while (qv_redo(h.get())) redone.push_back(text(h.get()));
  ASSERT_EQ(redone.size(), undone.size());
  for (size_t i = 0; i < redone.size(); ++i) EXPECT_EQ(redone[i], undone[undone.size() - 1 - i]);
  EXPECT_EQ(text_fixture::shadow(h.get()).size(), static_cast<size_t>(qv_char_length(h.get())));
  range all;
  qv_char_range_for_bytes(h.get(), &all, 0, QV_NOT_FOUND);
  EXPECT_EQ(static_cast<int64_t>(all.length), qv_char_length(h.get()));
  uint64_t c, w, l, p;
  if (options & KEEP_COUNTS) {
    qv_count_text(qv_text(h.get())->text, qv_text(h.get())->length, &c, &w, &l, &p);
    EXPECT_EQ(qv_char_count(h.get()), static_cast<int64_t>(c));
  }
}

INSTANTIATE_TEST_SUITE_P(AsciiAndUtf8, RandomEdits, ::testing::Range(0, 10));

}  // namespace
