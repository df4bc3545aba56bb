/*
 * Checks the small value types the text system passes around: ranges, fonts and attribute
 * dictionaries. The range cases come from a table, the font cases need the DejaVu Sans family
 * installed, and the attribute cases show that typed reads look at the stored type and that
 * dictionaries compare by content.
 */
#include "platform/text/text_values.h"

#include <gtest/gtest.h>

#include <QFontInfo>

namespace platform {
namespace {

TEST(TextValues, RangeArithmetic) {
  struct Case {
    TextRange a, b, intersection, both;
  };
  // {0, 5} and {3, 5} share 3 and 4, so they meet in {3, 2} and span {0, 8}. A union also takes in
  // the gap between ranges: {0, 3} and {5, 2} give {0, 7}, though 3 and 4 are in neither.
  const Case cases[] = {
      {{0, 5}, {3, 5}, {3, 2}, {0, 8}},
      {{0, 3}, {5, 2}, {5, 0}, {0, 7}},  // apart: empty at the later start
      {{2, 0}, {0, 4}, {2, 0}, {0, 4}},
      {{4, 4}, {4, 4}, {4, 4}, {4, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intersectionRange(c.a, c.b), c.intersection) << c.a.location << "," << c.b.location;
    EXPECT_EQ(unionRange(c.a, c.b), c.both);
  }
  EXPECT_TRUE(kNotFoundRange.isNotFound());
  // The end is not part of the range: {2, 3} holds 2, 3 and 4.
  EXPECT_FALSE((TextRange{2, 3}).contains(5));
}

TEST(TextValues, FontsByFamilyOrFullNameAndFallback) {
  const auto family = Font::named(QStringLiteral("dejavu sans"), 13);
  ASSERT_TRUE(family.has_value());
  // The name was asked for in small letters but comes back as the family itself is written.
  EXPECT_EQ(family->family, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(family->traits, 0u);
  const auto bold = Font::named(QStringLiteral("DejaVu Sans Bold"), 13);
  ASSERT_TRUE(bold.has_value());
  // The style part of a full name ends up in the traits.
  EXPECT_EQ(bold->traits, fonttrait::bold);
  EXPECT_TRUE(bold->toQFont().bold());
  EXPECT_FALSE(Font::named(QStringLiteral("No Such Family 4711"), 12).has_value());
  EXPECT_FALSE(Font::named(QString(), 12).has_value());
  // A missing family still draws, in a family that exists.
  const QFont fallback =
      Font{QStringLiteral("No Such Family 4711"), 12, fonttrait::italic}.toQFont();
  EXPECT_NE(QFontInfo(fallback).family(), QStringLiteral("No Such Family 4711"));
  EXPECT_TRUE(fallback.italic());
  EXPECT_DOUBLE_EQ(fallback.pointSizeF(), 12);
}

TEST(TextValues, TypedAttributeReads) {
  Attributes a;
  a.insert(attr::foregroundColor, QVariant::fromValue(Color::fromBytes(255, 0, 51)));
  // A string under the font key, to show that a value of the wrong type reads as none.
  a.insert(attr::font, QStringLiteral("not a font"));
  ParagraphStyle style;
  style.tabStops = {{40, TextTab::Alignment::right}};
  a.insert(attr::paragraphStyle, QVariant::fromValue(style));
  ASSERT_TRUE(colorAttribute(a, attr::foregroundColor).has_value());
  EXPECT_EQ(colorAttribute(a, attr::foregroundColor)->toQColor(), QColor(255, 0, 51));
  EXPECT_FALSE(colorAttribute(a, attr::backgroundColor).has_value());
  EXPECT_FALSE(fontAttribute(a).has_value());  // wrong type
  EXPECT_EQ(paragraphStyleAttribute(a), style);
  // Attribute dictionaries compare by value, so equal runs merge.
  Attributes b = a;
  // A second variant holding an equal style; if the variants compared by identity, the
  // dictionaries would now differ.
  b.insert(attr::paragraphStyle, QVariant::fromValue(style));
  EXPECT_EQ(a, b);
  // One tab stop moved by one unit is enough to make the dictionaries unequal.
  style.tabStops[0].location = 41;
  b.insert(attr::paragraphStyle, QVariant::fromValue(style));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace platform
