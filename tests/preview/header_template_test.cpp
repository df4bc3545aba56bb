// Printed page headers and footers from templates.
#include "preview/header_template.h"

#include <gtest/gtest.h>

using preview::stringFromHeaderTemplate;

TEST(HeaderTemplate, FillsPlaceholdersInOrder) {
  static const struct {
    const char* templ;
    const char* header;
    const char* footer;
    const char* want;
  } cases[] = {
      // the registered defaults; "%author" is not this printer's to fill
      {"%author\\t%%TITLE\\t%%DATE", "Notes\t\t14/12/2026", "\t\tPage 3 of 12",
       "%author\tNotes\t14/12/2026"},
      {"\\t\\t%%PAGE of %%PAGES", "Notes\t\t14/12/2026", "\t\tPage 3 of 12", "\t\t3 of 12"},
      // numbers come from after the footer's first two tabs only
      {"%%PAGE/%%PAGES", "", "7 x\t\tp. 3, 12", "3/12"},
      // no digits, no tab pair: placeholders become empty
      {"[%%PAGES][%%PAGE][%%TITLE][%%DATE]", "Title only", "\t\tno numbers", "[][][][]"},
      // a real tab stays, a template without placeholders is unchanged
      {"a\tb", "T\t\tD", "\t\t1 of 1", "a\tb"},
      {"plain", "T\t\tD", "\t\t1 of 1", "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stringFromHeaderTemplate(QString::fromUtf8(c.templ), QString::fromUtf8(c.header),
                                       QString::fromUtf8(c.footer)),
              QString::fromUtf8(c.want))
        << c.templ;
}

TEST(HeaderTemplate, OurDefaultsCarryTitleDateAndPages) {
  const QString header = preview::defaultPageHeader("Doc", "today");
  const QString footer = preview::defaultPageFooter(2, 5);
  EXPECT_EQ(stringFromHeaderTemplate("%%TITLE|%%DATE|%%PAGE|%%PAGES", header, footer),
            "Doc|today|2|5");
}
