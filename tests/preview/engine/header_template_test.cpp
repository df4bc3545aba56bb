// Printed page headers and footers from templates.
#include "preview/engine/header_template.h"

#include <gtest/gtest.h>

#include <map>

using preview::stringFromHeaderTemplate;

TEST(HeaderTemplate, FillsPlaceholdersInOrder) {
  static const struct {
    const char* templ;
    const char* header;
    const char* footer;
    const char* want;
  } cases[] = {
      // the registered defaults; "%author" is metadata, filled afterwards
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

namespace {
preview::MetadataLookup fixedMetadata(std::map<QString, QString> values, int* asked = nullptr) {
  return [values = std::move(values), asked](const QString& key) -> std::optional<QString> {
    if (asked) ++*asked;
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}
}  // namespace

// What a printout shows, text or preview alike: %%-words first, then each
// "%key" from the document's metadata, removed when the document lacks it.
TEST(HeaderTemplate, PagesTakeTheDocumentsMetadata) {
  static const struct {
    const char* templ;
    const char* want;
  } cases[] = {
      {"%author\\t%%TITLE\\t%%DATE", "Jane Doe\tNotes\ttoday"},
      {"\\t\\t%%PAGE of %%PAGES", "\t\t2 of 5"},
      {"%title by %author and %missing.", "A Study by Jane Doe and "},
      {"%author, %author.", " "},    // the key runs to white space or "%"
      {"100%% sure", "100%% sure"},  // "%%" is no key
      {"%author%title", "Jane DoeA Study"},
  };
  const auto metadata = fixedMetadata({{"author", "Jane Doe"}, {"title", "A Study"}});
  for (const auto& c : cases)
    EXPECT_EQ(
        preview::fillPageTemplate(QString::fromUtf8(c.templ), "Notes", "today", 2, 5, metadata),
        QString::fromUtf8(c.want))
        << c.templ;
  // Without a lookup the words stay as they stand.
  EXPECT_EQ(preview::fillPageTemplate("%author|%%PAGE", "T", "D", 1, 1, {}), "%author|1");
}

// A key's value is asked once for all the pages of a job, found or not.
TEST(HeaderTemplate, RememberingLookupAsksOncePerKey) {
  int asked = 0;
  const auto metadata = preview::rememberingLookup(fixedMetadata({{"author", "Jane"}}, &asked));
  for (int page = 1; page <= 3; ++page)
    EXPECT_EQ(preview::fillPageTemplate("%author %none", "", "", page, 3, metadata), "Jane ");
  EXPECT_EQ(asked, 2);
}
