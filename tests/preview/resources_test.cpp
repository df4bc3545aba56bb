// The page content shipped with the preview.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

namespace {

QString resource(const char* name) {
  QFile f(QStringLiteral(":/preview/") + QLatin1StringView(name));
  // A resource that can't be opened gives a null string, which isEmpty() and contains() treat as
  // an empty page, so a missing file shows up as missing text.
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(PreviewResources, GuidePageLoadsNothingFromOutside) {
  const QString page = resource("index.html");
  // Fatal, because an empty page would pass the search for outside links below.
  ASSERT_FALSE(page.isEmpty());
  // Only the start of the value counts: "//host" and https:, quoted or not, match, while
  // "page.css" and "#top" don't.
  const QRegularExpression outside(R"((src|href)\s*=\s*["']?\s*(https?:|//|file:))",
                                   QRegularExpression::CaseInsensitiveOption);
  EXPECT_FALSE(outside.match(page).hasMatch()) << outside.match(page).captured(0).toStdString();
  for (const char* construct :
       {"Heading", "Footnote", "Citation", "Glossary", "Abbreviation", "Table", "Math",
        "Transclusion", "Metadata", "{++added++}", "{~~old~&gt;new~~}"})
    EXPECT_TRUE(page.contains(QLatin1StringView(construct))) << construct;
}

TEST(PreviewResources, PreviewScriptDefinesTheContract) {
  const QString script = resource("preview.js");
  EXPECT_TRUE(script.contains("view: { parse: parse }"));
  EXPECT_TRUE(script.contains("replaceBody: replaceBody"));
  EXPECT_TRUE(script.contains("framePainted"));
}
