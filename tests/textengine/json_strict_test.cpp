/*
 * Checks a strict JSON parser that yields an empty result for refused input, and a member lookup
 * that yields a null pointer for a missing name. Accepted texts are read back through the parsed
 * value, while refused ones are listed in a table and reported by their text. Lookup works on a
 * value parsed first, so its test asserts the parse before going on.
 */
#include <gtest/gtest.h>

#include <string>

#include "textengine/json_strict_internal.h"

namespace {

using textengine::json_member;
using textengine::parse_strict_json;

TEST(ParseStrictJson, AcceptsPlainJsonAndALeadingByteOrderMark) {
  const auto plain = parse_strict_json(R"({"a": [1, {"b": true}], "c": "x"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["a"][1]["b"], true);
  const auto marked = parse_strict_json("\xEF\xBB\xBF{\"a\": 1}");
  ASSERT_TRUE(marked);
  EXPECT_EQ((*marked)["a"], 1);
}

TEST(ParseStrictJson, RefusesWhatIsNotStrictJson) {
  static const char* const refused[] = {
      "",
      "{",
      "{\"a\": 1,}",
      "{\"a\": 1} trailing",
      "// comment\n{}",
      "{\"a\": /* c */ 1}",
      "{\"a\": 1, \"a\": 2}",                // repeated member
      "{\"o\": {\"k\": 1, \"k\": 1}}",       // repeated member deeper down
      "[{\"k\": 1}, {\"k\": 2, \"k\": 3}]",  // inside an array
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",          // only one mark is skipped
      "{'a': 1}",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_strict_json(text)) << text;
}

// Names must be unique within one object, not across the document: "k" occurs four times here,
// each time in a different object.
TEST(ParseStrictJson, SameNameInSiblingObjectsIsFine) {
  EXPECT_TRUE(parse_strict_json(R"([{"k": 1}, {"k": 2}, {"o": {"k": 3}, "k": 4}])"));
}

TEST(ParseStrictJson, DeepNestingFailsWithoutExhaustingTheStack) {
  // The brackets balance, so depth is the reason for refusal. The limit lies somewhere from 100
  // levels, which pass, up to 100000, which do not.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_strict_json(deep));
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_strict_json(fine));
}

TEST(JsonMember, LooksUpByExactName) {
  const auto v = parse_strict_json(R"({"Bold": 1, "bold": 2})");
  ASSERT_TRUE(v);
  ASSERT_NE(json_member(*v, "bold"), nullptr);
  EXPECT_EQ(*json_member(*v, "bold"), 2);
  EXPECT_EQ(json_member(*v, "BOLD"), nullptr);
  EXPECT_EQ(json_member((*v)["bold"], "x"), nullptr);  // not an object
}

}  // namespace
