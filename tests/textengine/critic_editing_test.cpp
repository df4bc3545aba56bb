/*
 * Covers change tracking with CriticMarkup: finding the markers, wrapping text in them, turning
 * edits into tracked changes, and looking changes up by position. With TRACK_CHANGES on, an edit
 * first passes a gate that refuses to touch markers and protected text; an allowed one is written
 * as an addition, deletion or substitution, or goes inside an existing change. The handle's stamp
 * is added as a comment after new changes, so tests set or clear it before editing. Offsets are
 * bytes and count the markers.
 */
#include "textengine/critic_editing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/textengine/text_fixture.h"
#include "textengine/markup_commands.h"

namespace {

using text_fixture::make;
using text_fixture::mirrored;
using text_fixture::text;

constexpr qv_options kTracking = TRACK_CHANGES | SHADOW_TEXT | ENABLE_COMMANDS | RECORD_UNDO;
// What lookups and refused edits report: both fields are QV_NOT_FOUND, not just the location.
constexpr range kNone{QV_NOT_FOUND, QV_NOT_FOUND};

bool same(range a, range b) { return a.location == b.location && a.length == b.length; }

// The starting text goes in as given, markers included, without being tracked itself. Later edits
// carry the stamp comment {>>S<<}.
qv_handle_ptr tracked(const char* t) {
  auto h = make(t, kTracking);
  qv_set_critic_stamp(h.get(), "S");
  return h;
}

// Runs first in this binary, so the shared pairing table is built while
// several threads race for it (the ThreadSanitizer build checks the race).
TEST(CriticTree, PairingTableIsBuiltOnceAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and no lock is needed. The
  // joins below must finish before the results are read.
  std::vector<range> found(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &found] {
      auto h = make("a {++b++} c", kTracking);
      found[i] = qv_critic_change_at(h.get(), 4, 0);
    });
  }
  for (auto& t : threads) t.join();
  for (const range r : found) EXPECT_TRUE(same(r, {2, 7}));
}

TEST(CriticTree, ScannerFindsMarkersAndSkipsEscapes) {
  // The escaped opener at offset 1, the lone tilde and the unfinished marker at the end must not
  // be reported.
  const std::string t = "\\{++ {++a++} {~~b~>c~~} {>>d<<} {==e==} {--f--} ~ {+-";
  const char* cursor = t.data();
  const char* marker = nullptr;
  uint64_t length = 0;
  std::vector<std::pair<uint16_t, uint64_t>> got;
  // The scanner moves the cursor past each marker it reports and returns 0 when none is left.
  while (uint16_t kind = qv_scan_critic_markers(&cursor, t.data() + t.size(), &marker, &length)) {
    got.emplace_back(kind, uint64_t(marker - t.data()));
    EXPECT_EQ(length, kind == QV_CRITIC_SUB_DIVIDER ? 2u : 3u);
  }
  // Each pair is a marker kind and its offset. The addition opens at 5 and closes at 9; the
  // substitution gives three entries, at 13, 17 and 20.
  const std::vector<std::pair<uint16_t, uint64_t>> want = {{7, 5},   {8, 9},   {13, 13}, {14, 17},
                                                           {15, 20}, {11, 24}, {12, 28}, {16, 32},
                                                           {17, 36}, {9, 40},  {10, 44}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(cursor, t.data() + t.size());
}

// An empty or null stamp adds no comment, and %% in a stamp comes out as one percent sign. A
// comment holds the stamp itself, after " - " when it has text. A kind that is not one of the
// wrapping kinds leaves the text alone.
TEST(CriticWrap, EveryKindWithAndWithoutStamp) {
  static const struct {
    uint16_t kind;
    const char* stamp;
    const char* in;
    const char* want;
  } cases[] = {
      {QV_CRITIC_ADDITION, "S", "x", "{++x++}{>>S<<}"},
      {QV_CRITIC_DELETION, nullptr, "x", "{--x--}"},
      {QV_CRITIC_SUBSTITUTION, "", "x", "{~~x~>%|~~}"},
      {QV_CRITIC_SUBSTITUTION2, "S", "x", "{~~x~>%|~~}{>>S<<}"},
      {QV_CRITIC_HIGHLIGHT, "%%", "x", "{==x==}{>>%<<}"},
      {QV_CRITIC_COMMENT, "S", "note", "{>>note - S<<}"},
      {QV_CRITIC_COMMENT, "S", "", "{>>S<<}"},
      {QV_CRITIC_COMMENT, nullptr, "", "{>><<}"},
      {7, "S", "x", "x"},
  };
  auto h = make("", kTracking);
  for (const auto& t : cases) {
    // One handle serves all cases, so the stamp is set again each time, also to null.
    qv_set_critic_stamp(h.get(), t.stamp);
    DString* d = d_string_new(t.in);
    qv_wrap_critic_markup(h.get(), d, t.kind);
    EXPECT_EQ(std::string(d->text, d->length), t.want) << t.kind << " " << t.in;
    d_string_free(d, true);
  }
}

TEST(ChangeTracking, TypingInsertsAnAdditionThenTypesInsideIt) {
  auto h = tracked("ab");
  qv_set_primary_selection(h.get(), {1, 0});
  text_fixture::type(h.get(), "x");
  EXPECT_EQ(text(h.get()), "a{++x++}{>>S<<}b");
  // Offset 5 lies after the x and before the closing marker: one byte for a, three for the opener,
  // one for x. The next letter therefore lands in the same addition.
  EXPECT_TRUE(same(qv_last_selected_range(h.get()), {5, 0}));
  text_fixture::type(h.get(), "y");
  EXPECT_EQ(text(h.get()), "a{++xy++}{>>S<<}b");
}

TEST(ChangeTracking, BackspaceGrowsADeletionToTheLeft) {
  auto h = tracked("abc");
  qv_set_primary_selection(h.get(), {2, 0});
  text_fixture::type(h.get(), "\b");
  EXPECT_EQ(text(h.get()), "a{--b--}{>>S<<}c");
  // The caret goes to the left of the opening marker, where the next backspace finds "a" and pulls
  // it into the same deletion.
  EXPECT_TRUE(same(qv_last_selected_range(h.get()), {1, 0}));
  text_fixture::type(h.get(), "\b");
  EXPECT_EQ(text(h.get()), "{--ab--}{>>S<<}c");
  EXPECT_TRUE(same(qv_last_selected_range(h.get()), {0, 0}));
}

TEST(ChangeTracking, DeleteAfterADeletionMovesItsClosingMarker) {
  auto h = tracked("{--a--}bc");
  qv_set_primary_selection(h.get(), {7, 0});
  // Offset 7 is right after the closing marker. The deleted b joins the deletion before it, no new
  // stamp is added, and the caret ends behind the moved marker at 8.
  qv_replace(h.get(), 7, 1, "", 0);
  EXPECT_EQ(text(h.get()), "{--ab--}c");
  EXPECT_TRUE(same(qv_last_selected_range(h.get()), {8, 0}));
}

TEST(ChangeTracking, ReplacingASelectionMakesASubstitution) {
  auto h = tracked("hello world");
  qv_replace(h.get(), 6, 5, "there", 5);
  EXPECT_EQ(text(h.get()), "hello {~~world~>there~~}{>>S<<}");
  // 6 bytes of text, 3 of opener, 5 of "world", 2 of divider and 5 of "there" make 21, so the
  // caret stands before the closer and typing goes on in the new part.
  EXPECT_TRUE(same(qv_last_selected_range(h.get()), {21, 0}));
  qv_set_critic_stamp(h.get(), nullptr);
  qv_replace(h.get(), 0, 5, "Hi", 2);
  // The substitution takes 15 bytes; the four after it show that a comment follows even without a
  // stamp.
  EXPECT_EQ(text(h.get()).substr(0, 19), "{~~hello~>Hi~~}{>><");
}

TEST(ChangeTracking, GateRefusesEditsOfMarkersAndProtectedText) {
  // The changes start at offsets 0, 10, 19, 34 and 44. The substitution's old part is 22 to 24,
  // its divider 25 and 26, its new part 27 to 29.
  const char* t = "{--del--} {==hi==} {~~old~>new~~} {++add++} {>>c<<}";
  static const struct {
    uint64_t location, length;
    const char* with;
    bool allowed;
  } cases[] = {
      {4, 0, "x", false},   // inside a deletion
      {1, 1, "", false},    // a deletion's opening marker
      {7, 0, "x", false},   // between the deletion's text and its closer
      {14, 1, "", false},   // inside a highlight
      {23, 0, "x", false},  // old part of a substitution
      {25, 1, "x", false},  // the substitution's divider
      {28, 1, "N", true},   // its new part
      {30, 0, "x", true},   // right before its closer
      {40, 0, "x", true},   // inside an addition
      {48, 0, "x", true},   // inside a comment
      {0, 0, "x", true},    // right before an opening marker: tracked
      {9, 0, "x", true},    // right after a closing marker
      {5, 10, "", false},   // across two changes
  };
  for (const auto& c : cases) {
    auto h = tracked(t);
    EXPECT_EQ(qv_edit_allowed(h.get(), c.location, c.length, c.with, strlen(c.with)), c.allowed)
        << c.location << "," << c.length;
  }
  auto off = make(t, SHADOW_TEXT);
  EXPECT_TRUE(qv_edit_allowed(off.get(), 4, 0, "x", 1));  // tracking off
}

TEST(ChangeTracking, InsertionBeforeAnOpeningMarkerIsTracked) {
  auto h = tracked("{--d--}");
  qv_replace(h.get(), 0, 0, "x", 1);
  // The insertion becomes a change of its own in front of the deletion and does not go inside it.
  EXPECT_EQ(text(h.get()), "{++x++}{>>S<<}{--d--}");
}

TEST(ChangeTracking, RefusedEditLeavesTheText) {
  auto h = tracked("a {--b--} c");
  EXPECT_TRUE(same(qv_replace(h.get(), 5, 1, "", 0), kNone));
  EXPECT_EQ(text(h.get()), "a {--b--} c");
  EXPECT_TRUE(same(qv_replaced_range(h.get()), kNone));
}

TEST(ChangeTracking, StrayMarkersNeitherShieldNorBypass) {
  // An edit that starts on a stray marker and reaches into a deletion.
  auto across = tracked("x ++} {--del--} y");
  // The range covers offsets 3 to 8: the rest of the stray closer, a space and the whole opening
  // marker of the deletion.
  EXPECT_FALSE(qv_edit_allowed(across.get(), 3, 6, "", 0));
  qv_replace(across.get(), 3, 6, "", 0);
  EXPECT_EQ(text(across.get()), "x ++} {--del--} y");

  // Deleting a stray marker is tracked like any other text.
  auto stray = tracked("a ++} b");
  qv_replace(stray.get(), 2, 3, "", 0);
  EXPECT_EQ(text(stray.get()), "a {--++}--}{>>S<<} b");
}

TEST(ApplyMarkup, WrapsEverySelection) {
  auto h = tracked("one two");
  qv_set_critic_stamp(h.get(), nullptr);
  // Both ranges refer to the text before the command. Wrapping the first adds 6 bytes, so the
  // second word then starts at 10.
  const range both[] = {{0, 3}, {4, 3}};
  qv_set_selections(h.get(), both, 2);
  qv_apply_critic_addition(h.get());
  EXPECT_EQ(text(h.get()), "{++one++} {++two++}");
  EXPECT_EQ(qv_get_options(h.get()) & TRACK_CHANGES, TRACK_CHANGES);  // restored
}

TEST(ApplyMarkup, CommentAtACaretHoldsOnlyTheStamp) {
  auto h = tracked("ab");
  qv_select_range(h.get(), 1, 0);
  qv_set_primary_selection(h.get(), {1, 0});
  qv_apply_critic_comment(h.get());
  EXPECT_EQ(text(h.get()), "a{>>S<<}b");
  // The caret lands inside the comment, before the stamp, ready for the comment's text.
  EXPECT_TRUE(same(qv_last_selected_range(h.get()), {4, 0}));
}

TEST(ApplyMarkup, SkipsSelectionsTheGateRefuses) {
  auto h = tracked("{--x--} y");
  qv_set_critic_stamp(h.get(), nullptr);
  // The first range is the x inside the deletion and is refused; the second is the y, which is
  // still wrapped.
  const range both[] = {{3, 1}, {8, 1}};
  qv_set_selections(h.get(), both, 2);
  qv_apply_critic_highlight(h.get());
  EXPECT_EQ(text(h.get()), "{--x--} {==y==}");
}

// Selections whose edit the gate refuses change nothing, and the results
// still describe the edits of the others (none left over from an earlier
// command).
TEST(ChangeTracking, ResultsDescribeTheEditWhenTheGateRefusesSome) {
  static const struct {
    const char* name;
    const char* start;
    std::vector<range> selections;
    void (*command)(_Quivera*);
  } cases[] = {
      {"addition across two changes", "{++a++} b {--c--} d", {{0, 14}}, qv_apply_critic_addition},
      {"highlight, first refused", "{--x--} y", {{3, 1}, {8, 1}}, qv_apply_critic_highlight},
      {"highlight, last refused", "y {--x--}", {{0, 1}, {5, 1}}, qv_apply_critic_highlight},
      {"strong, first caret in a deletion", "{--x--} y", {{4, 0}, {9, 0}}, qv_add_strong},
      {"typing, first caret in a deletion",
       "{--x--} y",
       {{4, 0}, {9, 0}},
       [](_Quivera* h) { qv_replace_in_selections(h, "z", 1); }},
  };
  for (const auto& t : cases) {
    auto h = tracked(t.start);
    qv_set_critic_stamp(h.get(), nullptr);
    // An earlier edit at the end leaves its results behind.
    qv_replace(h.get(), text(h.get()).size(), 0, "e", 1);
    // Taken after the preparing edit, so the results have to account for the command's own edits
    // alone. Results left over from the preparing edit would lead to a different text.
    const std::string before = text(h.get());
    qv_set_selections(h.get(), t.selections.data(), t.selections.size());
    t.command(h.get());
    EXPECT_EQ(mirrored(before, h.get()), text(h.get())) << t.name;
  }
}

// The innermost change that holds the range wins. A range touching two changes gives one range
// from the start of the first to the end of the last: 2 to 30, so length 28.
TEST(ChangeLookup, ChangeAtARange) {
  auto h = make("a {++add {>>c<<} ++} b {--d--} e", SHADOW_TEXT);
  EXPECT_TRUE(same(qv_critic_change_at(h.get(), 6, 1), {2, 18}));
  EXPECT_TRUE(same(qv_critic_change_at(h.get(), 13, 1), {9, 7}));   // the inner comment
  EXPECT_TRUE(same(qv_critic_change_at(h.get(), 5, 20), {2, 28}));  // spans both
  EXPECT_TRUE(same(qv_critic_change_at(h.get(), 0, 1), kNone));
}

// The changes lie at 0 and 10, 7 bytes each. A search forward from the end of the text wraps to
// the first change, and one backward from 0 wraps to the last.
TEST(ChangeLookup, NextAndPreviousWrapAround) {
  auto h = make("{++a++} b {--c--} d", SHADOW_TEXT);
  range r{};
  qv_next_critic_change_range(h.get(), 8, &r);
  EXPECT_TRUE(same(r, {10, 7}));
  qv_next_critic_change_range(h.get(), 19, &r);
  EXPECT_TRUE(same(r, {0, 7}));
  qv_next_critic_change_range(h.get(), 12, &r);  // inside the second: none after it
  EXPECT_TRUE(same(r, {0, 7}));
  qv_previous_critic_change_range(h.get(), 8, &r);
  EXPECT_TRUE(same(r, {0, 7}));
  qv_previous_critic_change_range(h.get(), 0, &r);
  EXPECT_TRUE(same(r, {10, 7}));

  auto plain = make("no changes", SHADOW_TEXT);
  // The range still holds the previous hit, so this also checks that a failed search overwrites
  // it.
  qv_next_critic_change_range(plain.get(), 3, &r);
  EXPECT_TRUE(same(r, kNone));
  qv_previous_critic_change_range(plain.get(), 3, &r);
  EXPECT_TRUE(same(r, kNone));
}

}  // namespace
