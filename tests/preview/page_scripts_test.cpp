// The texts that cross into the preview page.
#include "preview/page_scripts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>

#include "platform/script_string.h"
#include "platform/user_defaults.h"

using namespace preview;

TEST(PageScripts, SettingsFollowTheDefaults) {
  platform::UserDefaults defaults{QString()};
  EXPECT_EQ(settingsAssignment(PageSettings::fromDefaults(defaults)),
            "shouldHighlight=false; shouldWikiLink=false; shouldRenderMath = false;\n");
  defaults.setValue("QVPreviewLinkMathJax", true);
  defaults.setValue("QVSupportWikiLinks", true);
  const PageSettings s = PageSettings::fromDefaults(defaults);
  EXPECT_TRUE(pageScript(s, "JS").startsWith(
      "var shouldHighlight=false, shouldWikiLink=true, shouldRenderMath = true;\n"));
}

// The page script carries the libraries the settings need, then the preview
// script last.
TEST(PageScripts, PageScriptCarriesTheLibrariesTheSettingsAsk) {
  struct Case {
    PageSettings settings;
    bool katex, highlight;
  } cases[] = {{{false, false, false}, false, false},
               {{false, true, true}, true, false},
               {{true, false, false}, false, true},
               {{true, true, true}, true, true}};
  for (const Case& c : cases) {
    const QString script = pageScript(c.settings, "PREVIEW();");
    EXPECT_TRUE(script.endsWith("PREVIEW();"));
    EXPECT_EQ(script.contains("katex"), c.katex) << script.left(80).toStdString();
    EXPECT_EQ(script.contains("hljs"), c.highlight) << script.left(80).toStdString();
  }
}

// The body crosses as one script string literal: every character that could end
// it or the script early is escaped, a carriage return included.
TEST(PageScripts, BodyIsOneEscapedLiteral) {
  const QString script =
      wholeBodyScript({}, 3, 7, QStringView(u"a\"b\\c\nd\re\u2028f</script>").toUtf8(), 4);
  EXPECT_TRUE(script.contains(R"(Preview.replaceBody(3, 7, "a\"b\\c\nd\re\u2028f</script>", 4))"))
      << script.toStdString();
  EXPECT_FALSE(script.contains(QChar(u'\r')));
  EXPECT_TRUE(script.contains("Preview.view.parse();"));
  // The program written in place is the function program of that script.
  EXPECT_EQ(wholeBodyProgram({}, 3, 7, QStringView(u"a\"b\\c\nd\re\u2028f</script>").toUtf8(), 4),
            platform::functionProgram(script));
}

// A UTF-8 body is decoded a slice at a time: the literal is that of the whole
// decoded text, for characters of every length across slice ends, invalid bytes
// and sequences cut short included.
TEST(PageScripts, Utf8LiteralIsTheLiteralOfTheDecodedText) {
  std::mt19937 random(7);
  const std::vector<QByteArray> pieces = {
      "a",        "\"",   "\\",   "\n",       "\r", "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80",
      "\xE2\x82", "\x80", "\xFF", "\xF0\x9F", "<p>"};
  for (int size : {0, 10, 65535, 65537, 200000}) {
    for (int round = 0; round < 3; ++round) {
      QByteArray text;
      while (text.size() < size) text += pieces[random() % pieces.size()];
      QString expected, actual;
      platform::appendScriptString(expected, QString::fromUtf8(text));
      platform::appendScriptString(actual, QByteArrayView(text));
      ASSERT_EQ(actual, expected) << "size " << size << " round " << round;
    }
  }
}

TEST(PageScripts, PatchCarriesItsRunAndGeneration) {
  const QString script = patchScript({}, 2, 9, 4, 1, 10, {"<p>\"x\"</p>", "\n"});
  EXPECT_TRUE(script.contains(R"(Preview.patch(2, 9, 4, 1, 10, ["<p>\"x\"</p>","\n"]))"))
      << script.toStdString();
  EXPECT_TRUE(script.startsWith("shouldHighlight=false;"));
}

TEST(PageScripts, RunsPatchInOrderAndParseOnce) {
  // Each run counts the blocks the runs ahead of it left.
  const QString script = patchScript({}, 2, 9, 10, {{1, 1, {}}, {6, 0, {"<p>a</p>"}}});
  const qsizetype first = script.indexOf("Preview.patch(2, 9, 1, 1, 10, [])");
  const qsizetype second = script.indexOf(R"(Preview.patch(2, 9, 6, 0, 9, ["<p>a</p>"]))");
  EXPECT_GE(first, 0) << script.toStdString();
  EXPECT_GT(second, first) << script.toStdString();
  EXPECT_EQ(script.count("Preview.view.parse()"), 1);
}

TEST(PageScripts, NumbersUseTheCLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(scrollToPointScript(0, 12.5), "window.scrollTo(0.000000,12.500000)");
  EXPECT_TRUE(zoomScript(1.1).startsWith("document.body.style.zoom = '1.100000';"));
  EXPECT_TRUE(zoomScript(1).contains("postMessage( { 'zoomChanged' : 1} )"));
  EXPECT_EQ(editorFollowingScript(-40),
            "window.listenForScroll = false; offset = window.scrollY; delta = -40 - offset; "
            "window.scrollBy(0, delta); delta;");
  std::setlocale(LC_ALL, saved.c_str());
}
