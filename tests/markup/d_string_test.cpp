/*
 * Exercises the growable string: creation, growth, appending, inserting, erasing, copying,
 * replacing and release. Positions and lengths are unsigned byte counts, and a length of -1 stands
 * for the rest of the text or, for added bytes, up to their NUL. Edits go through a DString
 * pointer and may move its buffer, so text is read afresh after them. expect_sound checks the
 * shared invariants after many of these edits. Null strings are ignored, while a failed allocation
 * ends the process.
 */
#include "markup/d_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "markup/markup.h"

namespace {

constexpr uint64_t kWhole = static_cast<uint64_t>(-1);

using ds_ptr = markup::d_string_ptr;

// The returned pointer owns the string, so the tests do not free it by hand.
ds_ptr make(const char* s) { return ds_ptr(d_string_new(s)); }

// Spans the stored length and not just the bytes up to the first NUL. The view is good only until
// the next edit, which may reallocate the text.
std::string_view view(const DString* ds) { return {ds->text, ds->length}; }

// Checks the invariants every operation must keep.
void expect_sound(const DString* ds) {
  // ASSERT leaves only this helper, not the calling test, but it does keep the lines below from
  // reading through null.
  ASSERT_NE(ds, nullptr);
  EXPECT_LT(ds->length, ds->buffer_size);
  EXPECT_EQ(ds->text[ds->length], '\0');
}

TEST(DString, NewSizesBufferByDoubling) {
  // The buffer must also hold the terminator: 1023 characters fill 1024 bytes exactly, while 1024
  // need 1025 and so move up to 2048. For 5000 the size doubles three times, to 8192.
  static const struct {
    size_t length;
    uint64_t buffer;
  } cases[] = {{0, 1024}, {1023, 1024}, {1024, 2048}, {5000, 8192}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'x');
    auto ds = make(text.c_str());
    EXPECT_EQ(ds->buffer_size, c.buffer) << c.length;
    EXPECT_EQ(view(ds.get()), text);
    expect_sound(ds.get());
  }
  auto null_text = make(nullptr);
  EXPECT_EQ(null_text->length, 0u);
  EXPECT_EQ(null_text->buffer_size, 1024u);
}

TEST(DString, GrowthDoublesUpTo100MiBThenAddsSteps) {
  // The limit is 100 MiB, or 104857600 bytes, and it is the old size that is compared with it.
  // Above it, growth adds that same amount.
  static const struct {
    uint64_t buffer;
    uint64_t grown;
  } cases[] = {
      {64u << 20, 128u << 20},                  // doubles
      {104857600u, 209715200u},                 // exactly 100 MiB still doubles
      {128u << 20, (128u << 20) + 104857600u},  // 228 MiB, not 256 MiB
  };
  for (const auto& c : cases) {
    // A full buffer of the given size (length = size - 1), then one byte more.
    DString ds{static_cast<char*>(std::malloc(c.buffer)), c.buffer, c.buffer - 1};
    // The text must come from malloc because growing reallocates it. The struct itself is on the
    // stack, so only the text is freed at the end.
    ASSERT_NE(ds.text, nullptr);
    std::memset(ds.text, 'a', c.buffer - 1);
    ds.text[c.buffer - 1] = '\0';
    d_string_append_char(&ds, 'b');
    EXPECT_EQ(ds.buffer_size, c.grown) << c.buffer;
    EXPECT_EQ(ds.length, c.buffer);
    EXPECT_EQ(ds.text[ds.length - 1], 'b');
    std::free(ds.text);
  }
}

TEST(DString, AppendAndPrepend) {
  auto ds = make("mid");
  d_string_append(ds.get(), "dle");
  d_string_prepend(ds.get(), ">");
  d_string_append_char(ds.get(), '!');
  d_string_append_char(ds.get(), '\0');  // ignored
  d_string_append(ds.get(), nullptr);
  d_string_append(ds.get(), "");
  d_string_append_format(ds.get(), " %d-%s", 42, "x");
  // An empty formatted result must leave both text and length alone.
  d_string_append_format(ds.get(), "%s", "");  // formats to nothing
  EXPECT_EQ(view(ds.get()), ">middle! 42-x");
  expect_sound(ds.get());
}

TEST(DString, AppendBytesKeepsEmbeddedNul) {
  auto ds = make("a");
  // The explicit length carries the NUL along; with -1 below, the length is measured instead and
  // adds 2 bytes, from 4 to 6.
  d_string_append_bytes(ds.get(), "b\0c", 3);
  EXPECT_EQ(ds->length, 4u);
  EXPECT_EQ(view(ds.get()), std::string_view("ab\0c", 4));
  d_string_append_bytes(ds.get(), "de", kWhole);
  EXPECT_EQ(view(ds.get()), std::string_view("ab\0cde", 6));
  // A null source is ignored even though the length says 4.
  d_string_append_bytes(ds.get(), nullptr, 4);
  EXPECT_EQ(ds->length, 6u);
}

TEST(DString, InsertClampsAndIgnoresNul) {
  auto ds = make("ace");
  // Positions refer to the text as it stands by then: "ace" becomes "abce", so d goes in at 3 to
  // give "abcde".
  d_string_insert(ds.get(), 1, "b");
  d_string_insert(ds.get(), 3, "d");
  d_string_insert(ds.get(), 1000, "f");  // far past the end appends
  d_string_insert_char(ds.get(), 1000, 'g');
  d_string_insert_char(ds.get(), 0, '\0');  // ignored
  d_string_insert_format(ds.get(), 0, "%c", '>');
  EXPECT_EQ(view(ds.get()), ">abcdefg");
  expect_sound(ds.get());
}

// Regression: inserting a run with an embedded NUL must keep every byte after
// the NUL instead of turning them into NULs.
TEST(DString, InsertBytesKeepsEveryByte) {
  auto ds = make("[]");
  // Position 1 lies between the brackets, and 2 + 4 bytes make 6. The second insert measures "ab"
  // itself and makes 8.
  d_string_insert_bytes(ds.get(), 1, "x\0yz", 4);
  EXPECT_EQ(view(ds.get()), std::string_view("[x\0yz]", 6));
  d_string_insert_bytes(ds.get(), 0, "ab", kWhole);
  EXPECT_EQ(view(ds.get()), std::string_view("ab[x\0yz]", 8));
  expect_sound(ds.get());
}

TEST(DString, EraseRules) {
  // The length -1 needs its own handling: added to position 3 as an unsigned number it would wrap
  // round to 2.
  static const struct {
    uint64_t pos, len;
    const char* want;
  } cases[] = {
      {2, 2, "abef"},      // middle
      {6, 1, "abcdef"},    // position equal to the length: nothing
      {7, 1, "abcdef"},    // past the end: nothing
      {2, 0, "abcdef"},    // length 0: nothing
      {3, kWhole, "abc"},  // -1 truncates
      {4, 100, "abcd"},    // runs past the end: truncates
      {0, 6, ""},          // exactly the whole text
  };
  for (const auto& c : cases) {
    auto ds = make("abcdef");
    d_string_erase(ds.get(), c.pos, c.len);
    EXPECT_EQ(view(ds.get()), c.want) << c.pos << "," << c.len;
    expect_sound(ds.get());
  }
}

TEST(DString, CopySubstring) {
  auto ds = make("hello");
  // The text has 5 bytes. Start 5 is still valid and gives an empty copy, but start 6 is refused
  // even for length 0. Unlike erasing, a range that runs past the end, such as 3 + 3, is refused
  // and not cut short.
  static const struct {
    uint64_t start, len;
    const char* want;  // null: refused
  } cases[] = {
      {1, 3, "ell"}, {0, kWhole, "hello"}, {5, kWhole, ""}, {5, 0, ""},
      {2, 3, "llo"}, {6, kWhole, nullptr}, {3, 3, nullptr}, {6, 0, nullptr},
  };
  for (const auto& c : cases) {
    // Capturing per case ties a message to its own row and lets the valid rows prove that they
    // print nothing.
    testing::internal::CaptureStderr();
    char* copy = d_string_copy_substring(ds.get(), c.start, c.len);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.want == nullptr) {
      EXPECT_EQ(copy, nullptr) << c.start;
      EXPECT_NE(err.find("d_string: Asked to copy invalid substring range.\n"), std::string::npos);
    } else {
      ASSERT_NE(copy, nullptr) << c.start;
      EXPECT_STREQ(copy, c.want);
      EXPECT_TRUE(err.empty());
    }
    // The copy belongs to the caller. For refused rows it is null, which free accepts.
    std::free(copy);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(d_string_copy_substring(ds.get(), 6, kWhole), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "d_string: Asked to copy invalid substring range.\nstart: 6  len: 0  string: 5\n");
}

TEST(DString, ReplaceInRange) {
  // The change is the growth in bytes over all replacements: three times "\r\n" to "\n" gives -3.
  // In the third row the range covers offsets 2 and 3, so the X at 3 is replaced and those at 1
  // and 5 stay.
  static const struct {
    const char* text;
    uint64_t start, len;
    const char* search;
    const char* replace;
    int64_t change;
    const char* want;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", 0, kWhole, "\r\n", "\n", -3, "a\nb\nc\n"},
      {"xxx", 0, kWhole, "x", "xx", 3, "xxxxxx"},  // inserted text is not searched again
      {"aXbXcX", 2, 2, "X", "--", 1, "aXb--cX"},   // only occurrences starting inside
      {"aXbXcX", 0, kWhole, "Y", "Z", 0, "aXbXcX"},
      {"abc", 4, kWhole, "a", "b", 0, "abc"},  // start past the end
      {"abc", 0, kWhole, "", "z", 0, "abc"},   // empty search never loops
  };
  for (const auto& c : cases) {
    auto ds = make(c.text);
    EXPECT_EQ(d_string_replace_in_range(ds.get(), c.start, c.len, c.search, c.replace), c.change)
        << c.text;
    EXPECT_EQ(view(ds.get()), c.want) << c.text;
    expect_sound(ds.get());
  }
}

TEST(DString, FreeWithoutTextHandsOverTheBuffer) {
  DString* ds = d_string_new("kept");
  // With false only the struct is released; the text passes to the caller, who must free it.
  char* text = d_string_free(ds, false);
  EXPECT_STREQ(text, "kept");
  std::free(text);
  EXPECT_EQ(d_string_free(d_string_new("x"), true), nullptr);
}

TEST(DString, NullStringIsIgnored) {
  d_string_append(nullptr, "x");
  d_string_insert_bytes(nullptr, 0, "x", 1);
  d_string_erase(nullptr, 0, 1);
  EXPECT_EQ(d_string_copy_substring(nullptr, 0, 1), nullptr);
  EXPECT_EQ(d_string_replace_in_range(nullptr, 0, 1, "a", "b"), 0);
  EXPECT_EQ(d_string_free(nullptr, true), nullptr);
}

TEST(DStringDeathTest, FailedGrowthEndsTheProcess) {
  // Length 15 plus the requested bytes plus a terminator comes to 2^64 - 2, so the sum does not
  // wrap, and the request also differs from the special value -1. The exit happens in the child
  // process of the death test, so the text is still freed here.
  DString ds{static_cast<char*>(std::malloc(16)), 16, 15};
  std::memset(ds.text, 'a', 15);
  ds.text[15] = '\0';
  // Asking for more than the address space can hold cannot be satisfied.
  EXPECT_EXIT(d_string_append_bytes(&ds, "x", static_cast<uint64_t>(-2) - 16),
              testing::ExitedWithCode(1),
              "Error reallocating memory for d_string. Current buffer size 16.");
  std::free(ds.text);
}

}  // namespace
