/*
 * Exercises text expansion from three sides: bytes typed into a handle until a trigger fires, a
 * key binding applied to a range, and placeholder text expanded on its own through expanded().
 * Triggers and bindings come from JSON test data or are added one by one, and must be in the
 * handle before the typing that should find them. An expansion string belongs to the handle once
 * it is accepted; a refused one stays with the caller, who frees it. Several failures are reported
 * only on stderr, so those tests capture it around the call.
 */
#include "textengine/expansions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/test_support.h"
#include "tests/textengine/text_fixture.h"
#include "textengine/handle_internal.h"
#include "textengine/tst_internal.h"

namespace {

using text_fixture::make;
using text_fixture::text;
using text_fixture::type;

// Without a delimiter flag a trigger fires on its own last byte; the delimiter tests add their
// flags to this set.
constexpr qv_options kExpanding = SMART_EXPANSION | RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;

// Gives the selection and the primary selection the same empty range, so the two agree when the
// next byte is typed. The offset is in bytes: after "é " it is 3, not 2.
void place_caret(_Quivera* h, uint64_t at) {
  qv_select_range(h, at, 0);
  qv_set_primary_selection(h, {at, 0});
}

// The expected strings in the tests depend on entries in this file, such as "adr" for the address
// and the bindings on "b", "i" and "k".
void load_sample(_Quivera* h) {
  qv_load_expansions_file(h, test_support::data_path("expansions_sample.json").c_str());
}

// The string is expanded in place and copied by its length before it is freed. Going by length
// means a NUL that slipped into the result would show up in a comparison instead of silently
// ending it.
std::string expanded(_Quivera* h, const char* placeholder_text) {
  DString* d = d_string_new(placeholder_text);
  qv_expand_placeholders(h, d);
  std::string out(d->text, d->length);
  d_string_free(d, true);
  return out;
}

// Uses local time, as the date placeholders are expected to. The value strftime returns becomes
// the string's length, so a result that did not fit the buffer would come out empty.
std::string now(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

TEST(Triggers, FireAsTheLastByteIsTyped) {
  auto h = make("", kExpanding);
  load_sample(h.get());
  type(h.get(), "at my adr");
  EXPECT_EQ(text(h.get()), "at my 12 Main Street");
  // The caret belongs after the expansion, not where typing left it: six bytes of "at my " plus
  // fourteen of the address make 20.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, text(h.get()).size());
  type(h.get(), " btw");  // the longer trigger wins over "w"
  EXPECT_EQ(text(h.get()), "at my 12 Main Street by the way");
}

TEST(Triggers, DelimiterOptionsDecideWhereTheyFireAndWhatStays) {
  static const struct {
    qv_options extra;
    const char* want;
  } cases[] = {
      {0, "12 Main Street"},
      {REQUIRE_DELIMITER, "adr"},  // no delimiter typed yet
      {REQUIRE_DELIMITER | PRESERVE_DELIMITER, "adr"},
  };
  for (const auto& t : cases) {
    auto h = make("", kExpanding | t.extra);
    load_sample(h.get());
    type(h.get(), "adr");
    EXPECT_EQ(text(h.get()), t.want) << t.extra;
  }
  // Once a delimiter is typed the trigger fires, and without PRESERVE_DELIMITER the comma
  // disappears along with the trigger.
  auto dropped = make("", kExpanding | REQUIRE_DELIMITER);
  load_sample(dropped.get());
  type(dropped.get(), "adr,");
  EXPECT_EQ(text(dropped.get()), "12 Main Street");
  auto kept = make("", kExpanding | REQUIRE_DELIMITER | PRESERVE_DELIMITER);
  load_sample(kept.get());
  type(kept.get(), "adr ");
  EXPECT_EQ(text(kept.get()), "12 Main Street ");
}

// The kept delimiter follows a script's result: it is typed text, not code.
TEST(Triggers, AKeptDelimiterFollowsTheScriptResult) {
  for (const char* delimiter : {" ", ".", "\n"}) {
    auto h = make("", kExpanding | REQUIRE_DELIMITER | PRESERVE_DELIMITER);
    // If the delimiter were joined to the script, a dot would break the Lua syntax, while a space
    // or line break would vanish as harmless whitespace instead of reaching the text.
    ASSERT_TRUE(qv_add_trigger(h.get(), ";d", strdup("%script:return 'day'")));
    type(h.get(), std::string(";d") + delimiter);
    EXPECT_EQ(text(h.get()), std::string("day") + delimiter);
  }
}

TEST(Triggers, TypingRunStartsAndEnds) {
  auto h = make("", kExpanding);
  load_sample(h.get());
  // Backspace of the byte before the caret keeps the run going.
  type(h.get(), "adx\br");
  // The "x" was taken back before "r" came, so the run reads "adr" and fires.
  EXPECT_EQ(text(h.get()), "12 Main Street");

  // A paste ends the run; the trigger then needs typing afresh.
  auto pasted = make("", kExpanding);
  load_sample(pasted.get());
  type(pasted.get(), "a");
  // The text now spells the trigger, but two characters came at once, so nothing fires.
  qv_replace(pasted.get(), 1, 0, "dr", 2);
  EXPECT_EQ(text(pasted.get()), "adr");

  // A one-character edit away from the caret starts a new run there.
  auto away = make("ad ", kExpanding);
  load_sample(away.get());
  place_caret(away.get(), 3);
  // The caret was at 3 and the byte goes in at 2. The bytes before the new caret read "adr", yet
  // the new run holds only "r".
  qv_replace(away.get(), 2, 0, "r", 1);
  EXPECT_EQ(text(away.get()), "adr ");
}

// A character of several bytes inserted in one edit counts as a keystroke, unlike the pasted "dr"
// above. Both a trigger ending in such a character and one made of nothing else are tried.
TEST(Triggers, TriggersEndingInAMultiByteCharacterFire) {
  auto h = make("", kExpanding);
  ASSERT_TRUE(qv_add_trigger(h.get(), "caf\xC3\xA9", strdup("coffee")));
  ASSERT_TRUE(qv_add_trigger(h.get(), "\xE2\x86\x92", strdup("to")));
  type(h.get(), "caf");
  qv_replace(h.get(), 3, 0, "\xC3\xA9", 2);  // one character, typed at once
  EXPECT_EQ(text(h.get()), "coffee");
  // Offsets follow the expanded text: "coffee" has six bytes where "café" had five.
  qv_replace(h.get(), 6, 0, " ", 1);
  qv_replace(h.get(), 7, 0, "\xE2\x86\x92", 3);
  EXPECT_EQ(text(h.get()), "coffee to");
}

TEST(Triggers, CaretPlaceholderIsSelected) {
  auto h = make("x ", kExpanding);
  load_sample(h.get());
  place_caret(h.get(), 2);
  type(h.get(), "caret");
  EXPECT_EQ(text(h.get()), "x <%|>");
  // The placeholder stays in the text and is selected, so the next typed byte replaces it. It
  // starts after the three bytes "x <" and is two bytes long.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 3u);
  EXPECT_EQ(qv_last_selected_range(h.get()).length, 2u);
}

TEST(Triggers, TypedOverSelectionIsReplacedToo) {
  auto h = make("SELECTED", kExpanding);
  ASSERT_TRUE(qv_add_trigger(h.get(), "q", strdup("[%replaced]")));
  qv_set_primary_selection(h.get(), {0, 8});
  // A one-byte trigger fires on the very edit that removes the selection, so the eight bytes must
  // be kept for %replaced before they are gone.
  qv_replace(h.get(), 0, 8, "q", 1);
  EXPECT_EQ(text(h.get()), "[SELECTED]");
}

TEST(Triggers, DuplicateKeepsTheFirstExpansion) {
  auto h = make("", kExpanding);
  char* first = strdup("first");
  char* second = strdup("second");
  EXPECT_TRUE(qv_add_trigger(h.get(), "dup", first));
  // Capturing starts after the accepted trigger, so the comparison covers the output of the
  // refused one alone.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qv_add_trigger(h.get(), "dup", second));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Payload already set for TST node\n");
  std::free(second);  // refused: still the caller's
  type(h.get(), "dup");
  EXPECT_EQ(text(h.get()), "first");
  // An empty trigger is refused too, and its string likewise remains the caller's.
  char* empty_key = strdup("x");
  EXPECT_FALSE(qv_add_trigger(h.get(), "", empty_key));
  std::free(empty_key);
}

TEST(Placeholders, DateTimePercentAndUnknownLetters) {
  auto h = make("", kExpanding);
  static const struct {
    const char* in;
    // What can't be expanded stays as typed: unknown letters, a digit, a lone percent sign at the
    // end. A backslash stops the date and is kept itself, and "%|" is left in place for the later
    // selection of the caret.
    std::string want;
  } cases[] = {
      {"%Y-%m-%d", now("%Y-%m-%d")},
      {"100%%", "100%"},
      {"%q and %5 and %", "%q and %5 and %"},
      {"\\%Y stays", "\\%Y stays"},
      {"%|caret", "%|caret"},
      {"%clipboard", "%clipboard"},  // no callback
  };
  for (const auto& t : cases) EXPECT_EQ(expanded(h.get(), t.in), t.want) << t.in;
}

// The "%d" is a trap: if inserted text were scanned for placeholders again, it would come out as
// the day of the month.
bool fake_clipboard(char** text, uint64_t* length) {
  *text = strdup("pasted %d");
  *length = std::strlen(*text);
  return true;
}

// A clipboard text holding U+0000, cut there as a paste is.
bool clipboard_with_nul(char** text, uint64_t* length) {
  static constexpr char kText[] = "cut\0off";
  *text = static_cast<char*>(std::malloc(sizeof kText));
  // Copied by size because strdup would stop at the NUL and the callback could not deliver the
  // bytes behind it. The reported length is 7: "cut", the NUL and "off".
  std::memcpy(*text, kText, sizeof kText);
  *length = sizeof kText - 1;
  return true;
}

TEST(Placeholders, ClipboardTextGoesInAsItIs) {
  auto h = make("", kExpanding);
  qv_set_clipboard_callback(h.get(), fake_clipboard);
  EXPECT_EQ(expanded(h.get(), "<%clipboard>"), "<pasted %d>");
  // No NUL reaches the text: the text ends at one.
  qv_set_clipboard_callback(h.get(), clipboard_with_nul);
  // Only the clipboard's part is cut; the ">" after the placeholder still follows.
  EXPECT_EQ(expanded(h.get(), "<%clipboard>"), "<cut>");
}

TEST(Placeholders, SnippetsExpandTheirOwnPlaceholders) {
  auto h = make("", kExpanding);
  load_sample(h.get());
  // The address comes from a placeholder inside the snippet's own text, so inserted snippets are
  // expanded in turn, unlike clipboard text.
  EXPECT_EQ(expanded(h.get(), "%snippet:sig%!"), "Best, 12 Main Street!");
  // An unknown name gives nothing, and the text after its closing percent sign goes on.
  EXPECT_EQ(expanded(h.get(), "%snippet:nothing%."), ".");
  EXPECT_EQ(expanded(h.get(), "a %snippet:open"), "a %snippet:open");  // no closing "%"
  // The percent sign meant for the year closes the unknown name "x ", so "Y" is left as a plain
  // letter.
  EXPECT_EQ(expanded(h.get(), "a %snippet:x %Y"), "a Y");              // the name ends at any "%"
}

// Each placeholder is filled in as the scan passes it, so a long expansion
// full of them takes one pass: the bytes copied stay within a few times the
// text's (replacing each placeholder in place would move the rest of the
// text every time, some 50,000 * 400 KB).
TEST(Placeholders, ManyPlaceholdersFillInOnePass) {
  auto h = make("", kExpanding);
  load_sample(h.get());
  std::string in = "%snippet:adr%";
  std::string want = "12 Main Street";
  for (int i = 0; i < 50000; ++i) {
    in += "%Y%snippet:none%";
    want += now("%Y");
  }
  // The counter is global and keeps adding up across expansions, so it has to be reset right
  // before the call being measured.
  textengine::expansion_bytes_copied = 0;
  EXPECT_EQ(expanded(h.get(), in.c_str()), want);
  // The input has 13 + 50,000 * 16 = 800,013 bytes and, with a four-digit year, the result 14 +
  // 50,000 * 4 = 200,014. The bound is thus about 2 MB, far below what moving the tail for each
  // placeholder would copy.
  EXPECT_LE(textengine::expansion_bytes_copied, 2 * (in.size() + want.size()));
}

TEST(Placeholders, SelfReferringSnippetsAreBounded) {
  auto h = make("", kExpanding);
  ASSERT_TRUE(qv_add_trigger(h.get(), "loop", strdup("x%snippet:loop%")));
  ASSERT_TRUE(qv_add_trigger(h.get(), "ping", strdup("p%snippet:pong%")));
  ASSERT_TRUE(qv_add_trigger(h.get(), "pong", strdup("q%snippet:ping%")));
  // Each insertion adds one "x" and another placeholder. At the limit the placeholder left over
  // gives nothing, so the result is "x" alone.
  EXPECT_EQ(expanded(h.get(), "%snippet:loop%"),
            std::string(textengine::kMaxSnippetInsertions, 'x'));
  // The limit counts insertions across all names: two snippets calling each other share it and do
  // not get one allowance each.
  EXPECT_EQ(expanded(h.get(), "%snippet:ping%").size(),
            std::size_t(textengine::kMaxSnippetInsertions));
  type(h.get(), "loop");  // through the filter: the trigger's own text and the bound
  EXPECT_EQ(text(h.get()), std::string(textengine::kMaxSnippetInsertions + 1, 'x'));
}

TEST(KeyBindings, ReplacedTextGoesInLiterally) {
  auto h = make("say %d and %replaced", kExpanding);
  load_sample(h.get());
  // "Cmd-Shift" in the modifiers string gives command and shift: 0x3.
  EXPECT_TRUE(qv_handle_key_binding(h.get(), 4, 16, "b", 0x3));
  EXPECT_EQ(text(h.get()), "say **%d and %replaced**%|");
  // The caret placeholder follows 4 + 2 + 16 + 2 = 24 bytes.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 24u);
  EXPECT_EQ(qv_last_selected_range(h.get()).length, 2u);
  // The replaced text is cleared once the binding is done, so a later expansion can't pick it up.
  EXPECT_EQ(textengine::replaced_text(h.get()), nullptr);
}

TEST(KeyBindings, ModifierMembersAndStringsAgree) {
  auto h = make("word", kExpanding);
  load_sample(h.get());
  // The modifiers must match exactly. The refused call leaves the text alone, or the result two
  // lines down would be wrapped twice.
  EXPECT_FALSE(qv_handle_key_binding(h.get(), 0, 4, "i", 0x2));  // shift missing
  EXPECT_TRUE(qv_handle_key_binding(h.get(), 0, 4, "i", 0x3));
  EXPECT_EQ(text(h.get()), "_word_");
  EXPECT_TRUE(qv_handle_key_binding(h.get(), 0, 0, "k", 0x1F));  // every symbol
  EXPECT_EQ(text(h.get()), "shared_word_");
  // A key is one character: "kk" does not match the binding on "k", even with the right modifiers.
  EXPECT_FALSE(qv_handle_key_binding(h.get(), 0, 0, "kk", 0x1F));
  EXPECT_FALSE(qv_handle_key_binding(h.get(), 0, 0, "\xC3\xA9", 0));
}

TEST(KeyBindings, AddingRefusesBadKeysAndReplacesOldOnes) {
  auto h = make("", kExpanding);
  char* two = strdup("x");
  EXPECT_FALSE(qv_add_key_binding(h.get(), "ab", 0, two));
  std::free(two);
  EXPECT_TRUE(qv_add_key_binding(h.get(), "a", 0, strdup("old")));
  // A repeated key binding replaces the old one, whereas a repeated trigger keeps the first.
  EXPECT_TRUE(qv_add_key_binding(h.get(), "a", 0, strdup("new")));
  EXPECT_TRUE(qv_handle_key_binding(h.get(), 0, 0, "a", 0));
  EXPECT_EQ(text(h.get()), "new");
}

TEST(ExpansionsFile, BadFilesAddNothingAndNeverCrash) {
  static const struct {
    const char* file;
    // True where the contents are rejected as JSON, which includes repeated members and huge
    // numbers. A valid file that holds no array, or a missing one, is passed over silently.
    bool message;
  } cases[] = {
      {"expansions_invalid.json", true},      {"expansions_repeated_member.json", true},
      {"expansions_huge_numbers.json", true}, {"expansions_not_an_array.json", false},
      {"expansions_missing.json", false},
  };
  for (const auto& t : cases) {
    auto h = make("", kExpanding);
    testing::internal::CaptureStderr();
    qv_load_expansions_file(h.get(), test_support::data_path(t.file).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), t.message ? "Invalid JSON...\n" : "")
        << t.file;
    // Null, not an empty tree: nothing from a rejected file may be added, not even entries before
    // the bad spot.
    EXPECT_EQ(textengine::triggers(h.get()), nullptr) << t.file;
    EXPECT_EQ(textengine::key_bindings(h.get()), nullptr) << t.file;
  }
}

// An expansions file larger than its bound is left unread with one line
// naming it; the files after it still load.
TEST(ExpansionsFile, AFilePastTheBoundIsSkippedUnread) {
  const std::string path = test_support::temp_path("huge.json");
  // A sparse file claims 40 GiB while taking up hardly any disk space. Reading it in would exhaust
  // memory, so the size has to be checked first; the bound in the message is 32 MiB.
  test_support::make_sparse_file(path, std::uint64_t{40} << 30);
  auto h = make("", kExpanding);
  testing::internal::CaptureStderr();
  qv_load_expansions_file(h.get(), path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Skipping the expansions file '" + path + "': it is larger than 33554432 bytes.\n");
  EXPECT_EQ(textengine::triggers(h.get()), nullptr);
  // The checks above are non-fatal, so the file is removed even when one of them fails.
  std::remove(path.c_str());
  load_sample(h.get());
  EXPECT_NE(textengine::triggers(h.get()), nullptr);
}

TEST(ExpansionsFile, WrongTypesSkipOnlyTheirEntries) {
  auto h = make("", kExpanding);
  qv_load_expansions_file(h.get(), test_support::data_path("expansions_wrong_types.json").c_str());
  // Lookups here need the reversed spelling, "ko" for "ok" and "xon" for "nox". Searching for
  // "nox" itself would give null even if that entry had been stored.
  EXPECT_NE(textengine::tst_lookup(textengine::triggers(h.get()), "ko"),
            nullptr);  // stored reversed
  EXPECT_EQ(textengine::tst_lookup(textengine::triggers(h.get()), "xon"), nullptr);
  EXPECT_EQ(textengine::tst_lookup(textengine::key_bindings(h.get()), "bb"), nullptr);
  EXPECT_NE(textengine::tst_lookup(textengine::key_bindings(h.get()), "x"),
            nullptr);  // no modifier
  // Typing the good trigger shows that the rejected entries around it did not stop the load.
  type(h.get(), "ok");
  EXPECT_EQ(text(h.get()), "fine");
}

TEST(Triggers, ScriptExpansionsInsertTheirResult) {
  auto h = make("x ", kExpanding);
  ASSERT_TRUE(qv_add_trigger(h.get(), "hi", strdup("%script:return 'hello'")));
  // The script reads the range about to be replaced and puts it in brackets, which shows what the
  // text holds at that moment.
  ASSERT_TRUE(qv_add_trigger(h.get(), "me",
                             strdup("%script:return '[' .. qv_retrieve_text("
                                    "_QV_REPLACE_OFFSET, _QV_REPLACE_LEN) .. ']%|'")));
  place_caret(h.get(), 2);
  type(h.get(), "hi");
  EXPECT_EQ(text(h.get()), "x hello");
  type(h.get(), " me");
  // The typed part of the trigger is in the text when the script runs.
  EXPECT_EQ(text(h.get()), "x hello [m]%|");
  // "x hello [m]" is 11 bytes, so the selection starts at the "%|" that the script returned: the
  // caret placeholder works in script results too.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 11u);
}

// A script's bytes that form no UTF-8 character go in as U+FFFD; the text
// stays UTF-8 (the editor mirrors it as UTF-16).
TEST(Triggers, ScriptResultsThatAreNotUtf8GoInAsReplacementCharacters) {
  static const struct {
    const char* script;
    // Each bad byte gives its own U+FFFD: two for the overlong form, three for an encoded
    // surrogate, four for a value above U+10FFFF. A lead byte with no continuation is replaced
    // alone, and the "x" after it is kept.
    const char* want;
  } cases[] = {
      {"return string.char(0x80)", "\xEF\xBF\xBD"},
      {"return string.char(0xC3) .. 'x'", "\xEF\xBF\xBDx"},
      {"return qv_retrieve_text(0, 1)", "\xEF\xBF\xBD"},               // half of the é
      {"return string.char(0xC0, 0xAF)", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"return string.char(0xED, 0xA0, 0x80)", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"return string.char(0xF4, 0x90, 0x80, 0x80)",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"return '\xC3\xA9\xF0\x9F\x98\x80'", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto h = make("\xC3\xA9 ", kExpanding);
    ASSERT_TRUE(
        qv_add_trigger(h.get(), ";x", strdup((std::string("%script:") + c.script).c_str())));
    place_caret(h.get(), 3);
    type(h.get(), ";x");
    // The é already in the text must come through unchanged, even in the case where the script
    // read only half of it.
    EXPECT_EQ(text(h.get()), std::string("\xC3\xA9 ") + c.want) << c.script;
  }
}

TEST(Triggers, StoppedScriptLeavesTheTypingAsTyped) {
  auto h = make("", kExpanding);
  // The loop has no end of its own, so this test finishes only because the engine stops the
  // script.
  ASSERT_TRUE(qv_add_trigger(h.get(), "spin", strdup("%script:while true do end")));
  testing::internal::CaptureStderr();
  type(h.get(), "spin");
  const std::string err = testing::internal::GetCapturedStderr();
  // Only part of the message is required, leaving the rest of its wording free to change.
  EXPECT_NE(err.find("Script stopped"), std::string::npos) << err;
  // The final "n" set off the script and must still go in once the script has failed, or the user
  // would lose a keystroke.
  EXPECT_EQ(text(h.get()), "spin");
}

}  // namespace
