/*
 * Checks raw-filter helpers on small literals: format matching, fence languages, blank trimming
 * and XML scanning. The tests share no state, and those that build tokens or strings free them at
 * the end. Offsets are counted by hand in the literals, so editing a literal means recounting
 * them.
 */
#include "markup/raw_filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

using test_support::take;

TEST(RawFilters, FilterMatchesFormat) {
  // Filters may be bare or wrapped as {=name}; the star accepts format 9, which html rejects.
  static const struct {
    const char* filter;
    int format;
    bool want;
  } cases[] = {
      {"html", 0, true},   {"{=html}", 0, true},  {"*", 0, true},     {"{=*}", 9, true},
      {"html", 9, false},  {"html", 12, true},    {"latex", 2, true}, {"latex", 3, true},
      {"latex", 4, true},  {"latex", 0, false},   {"odt", 5, true},   {"odt", 6, true},
      {"fodt", 5, true},   {"{=xhtml}", 0, true}, {"epub", 1, true},  {"epub", 0, false},
      {"html", 11, false}, {"html", 7, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raw_filter_matches_format(c.filter, c.format), c.want) << c.filter << " " << c.format;
  EXPECT_FALSE(raw_filter_matches_format(nullptr, 0));
}

TEST(RawFilters, CodeFenceLanguage) {
  const char* source = "```  python  \n```\nx";
  token* fence = token_make(kind::fenceMarker, 0, 3);
  EXPECT_EQ(take(code_fence_language(fence, source)), "python");
  // Offset 14 is the closing fence, just past the newline at 13, with no language after it.
  token* bare = token_make(kind::fenceMarker, 14, 3);
  EXPECT_EQ(code_fence_language(bare, source), nullptr);
  token_drop_tree(fence);
  token_drop_tree(bare);
}

TEST(RawFilters, TrimTrailingBlanksKeepsLineEnds) {
  // Trimming stops at the newline, so the blanks before it survive.
  DString* s = d_string_new("a \t\n \t");
  trim_trailing_blanks(s);
  EXPECT_STREQ(s->text, "a \t\n");
  d_string_free(s, true);
}

TEST(RawFilters, XmlHelpers) {
  // The result is the offset just past the entity, which spans 2 to 6.
  EXPECT_EQ(find_xml_newline_entity("ab&#13;cd", 8), 7);
  EXPECT_EQ(find_xml_newline_entity("abcd", 4), -1);
  DString* out = d_string_new("");
  // Unescaping is a single pass: &amp;amp; yields &amp;, not a bare ampersand.
  append_xml_unescaped(out, "a &amp;amp; b x &foo; y &lt;&quot;", 0, 34);
  EXPECT_STREQ(out->text, "a &amp; b x &foo; y <\"");
  d_string_free(out, true);

  const char* tag = "outline TEXT=\"Hi\" _note='N' flag";
  // Attribute names match regardless of case.
  EXPECT_EQ(take(xml_attribute_value(tag, 7, "text")), "Hi");
  EXPECT_EQ(take(xml_attribute_value(tag, 7, "_note")), "N");
  EXPECT_EQ(xml_attribute_value(tag, 7, "missing"), nullptr);
  EXPECT_EQ(xml_name_length("a-b.c:d e"), 7u);
  EXPECT_EQ(xml_name_length("1a"), 0u);
}

}  // namespace
