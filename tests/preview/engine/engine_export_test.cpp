// Export and text queries of the wrapper.
#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "markup/token_slab_internal.h"
#include "platform/user_defaults.h"
#include "preview/engine/zrn_engine.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/engine/fake_text_source.h"
#include "tests/support/test_support.h"
#include "tests/support/unusable_files.h"

namespace {

using preview::FileWrapper;
using preview::Utf16Range;
using preview::ZRNEngine;

// The settings store is shared by the whole process, so a value set in one test is seen by the
// next unless it is removed.
platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// Gives each test a new engine, so a style sheet path set in one test doesn't reach another.
// Settings do outlive the fixture and are cleared in TearDown.
class ExportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs even when a fatal assertion ends the test early. A test that sets a key outside this
    // list has to remove it itself, as the completion test does with EXT_NOTES.
    for (const char* key :
         {"QVIncludeCSS", "QVPreviewLinkKaTeX", "QVPreviewLinkMathJax", "QVPreviewLinkHighlight",
          preview::kExportLinksLocalKey, "EXT_COMPLETE"}) {
      defaults().removeValue(key);
    }
  }
  ZRNEngine engine;
};

TEST_F(ExportTest, HtmlFragmentStaysUnwrappedWithoutPageSettings) {
  const QByteArray html = engine.exportText(QStringLiteral("Some *text*\n"), OUTPUT_HTML);
  // The comparison is exact, so a document type line or a body element around the paragraph would
  // fail it.
  EXPECT_EQ(html, QByteArray("<p>Some <em>text</em></p>\n"));
}

TEST_F(ExportTest, IncludedCSSMakesAPageWithTheFileInlined) {
  const std::string css = test_support::temp_path("style.css");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the export reads it.
  std::ofstream(css) << "p { color: red; }";
  defaults().setValue("QVIncludeCSS", true);
  engine.setCssPath(QString::fromStdString(css));
  const QString page = QString::fromUtf8(engine.exportText(QStringLiteral("Text\n"), OUTPUT_HTML));
  EXPECT_TRUE(page.startsWith(QLatin1String("<!DOCTYPE html>"))) << page.toStdString();
  EXPECT_TRUE(page.contains(QLatin1String("<style type=\"text/css\">p { color: red; }</style>")));
  // The fragment follows the opening of the body directly; the wrapping adds nothing in front of
  // the text.
  EXPECT_TRUE(page.contains(QLatin1String("<body>\n<p>Text</p>")));
  // A missing file gives an empty style element and no failure.
  engine.setCssPath(QStringLiteral("/no/such/file.css"));
  EXPECT_TRUE(QString::fromUtf8(engine.exportText(QStringLiteral("Text\n"), OUTPUT_HTML))
                  .contains(QLatin1String("<style type=\"text/css\"></style>")));
}

// A style sheet that is no readable regular file (a FIFO, a device link that
// never ends, ...) is not read and never waited on, in an export and in the
// preview's page alike: the page has an empty style element, and one line in a
// run names the file.
TEST_F(ExportTest, AStyleSheetThatCannotBeReadIsSkipped) {
  QTemporaryDir folder;
  defaults().setValue("QVIncludeCSS", true);
  // Numbers the files so that each object gets a path of its own. The log names a file once in a
  // run, so a reused path could leave a later object without its line.
  int made = 0;
  for (const auto& object : unusable_files::kObjects) {
    SCOPED_TRACE(object.what);
    if (!unusable_files::available(object.kind)) continue;  // root reads mode 000
    const QString path = folder.filePath(QStringLiteral("%1.css").arg(made++));
    ASSERT_TRUE(unusable_files::make(object.kind, path));
    engine.setCssPath(path);
    // The capture spans both the export and the preview call, which lets the test see that the
    // second one doesn't repeat the line.
    testing::internal::CaptureStderr();
    const QString exported =
        QString::fromUtf8(engine.exportText(QStringLiteral("Text\n"), OUTPUT_HTML));
    // Without a third argument addCSS builds the preview's page; the export passes through the
    // engine instead.
    const QString preview = ZRNEngine::addCSS(path, QStringLiteral("<p>x</p>"));
    const std::string log = testing::internal::GetCapturedStderr();
    for (const QString& page : {exported, preview}) {
      EXPECT_TRUE(page.contains(QLatin1String("<style type=\"text/css\"></style>")))
          << page.toStdString();
    }
    EXPECT_TRUE(exported.contains(QLatin1String("<p>Text</p>")));
    const std::string line = "Skipping the style sheet file '" + path.toStdString() + "'";
    // The second search starts one character after the first hit, so it finds only a repetition of
    // the line.
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once in a run\n" << log;
  }
}

TEST_F(ExportTest, HeadOfAWholeDocumentGetsTheLinksAndNothingElseChanges) {
  defaults().setValue("QVPreviewLinkHighlight", true);
  const QString html = QStringLiteral("<html><head><title>t</title></head><body>x</body></html>");
  const QString page = ZRNEngine::addCSS(QString(), html, preview::LinkTarget::exportedFile);
  const qsizetype at = page.indexOf(QLatin1String("<title>"));
  // Stops here if the title is missing, because indexOf then returns -1 and the comparison of the
  // tails below would mean nothing.
  ASSERT_GT(at, 0);
  EXPECT_EQ(page.left(6), QLatin1String("<html>"));
  // From the title on, page and input must be identical, so the additions can only lie between the
  // opening html tag, checked above, and the title.
  EXPECT_EQ(page.mid(at), html.mid(html.indexOf(QLatin1String("<title>"))));
  EXPECT_TRUE(page.contains(QLatin1String("hljs.initHighlightingOnLoad();")));
}

// An exported file renders math and code on any machine: it links the
// published files with their digests, unless the setting keeps local copies.
TEST_F(ExportTest, ExportLinksPublishedFilesWithDigestsLocalCopiesOnRequest) {
  // All three settings are on at once, so one page has to carry the style sheets and scripts of
  // every library together.
  defaults().setValue("QVPreviewLinkKaTeX", true);
  defaults().setValue("QVPreviewLinkMathJax", true);
  defaults().setValue("QVPreviewLinkHighlight", true);
  const QString text = QStringLiteral("Math $x^2$.\n");
  QString page = QString::fromUtf8(engine.exportText(text, OUTPUT_HTML));
  for (const char* link :
       {"href=\"https://cdn.jsdelivr.net/npm/katex@0.13.20/dist/katex.min.css\" integrity=\""
        "sha384-cRxb1HsKSl8bTfU9fBcGsjktUfQa6w+fwvkYnU8XjFH4Qg8To1+/9OXv5iRzrKX4\"",
        "src=\"https://cdn.jsdelivr.net/npm/katex@0.13.20/dist/katex.min.js\" integrity=\"sha384-",
        "src=\"https://cdn.jsdelivr.net/npm/katex@0.13.20/dist/contrib/auto-render.min.js\" "
        "integrity=\"sha384-",
        "src=\"https://cdnjs.cloudflare.com/ajax/libs/mathjax/2.7.7/MathJax.js?config=TeX-AMS-MML_"
        "HTMLorMML\" integrity=\"sha384-",
        "href=\"https://cdnjs.cloudflare.com/ajax/libs/highlight.js/11.3.1/styles/github.min.css\" "
        "integrity=\"sha384-",
        "src=\"https://cdnjs.cloudflare.com/ajax/libs/highlight.js/11.3.1/highlight.min.js\" "
        "integrity=\"sha384-",
        "onload=\"renderMathInElement(document.body);\"",
        "<script>hljs.initHighlightingOnLoad();</script>"})
    EXPECT_TRUE(page.contains(QLatin1String(link))) << link << "\n" << page.toStdString();
  // Six links in all: three for KaTeX (style sheet, script and auto-render), one for MathJax and
  // two for highlighting. A new published link changes this number.
  EXPECT_EQ(page.count(QLatin1String("crossorigin=\"anonymous\"")), 6);
  EXPECT_FALSE(page.contains(QLatin1String("file://"))) << page.toStdString();
  // A complete document's head gets the same links.
  defaults().setValue("EXT_COMPLETE", true);
  page = QString::fromUtf8(engine.exportText(text, OUTPUT_HTML));
  EXPECT_TRUE(page.contains(QLatin1String("https://cdn.jsdelivr.net/npm/katex@0.13.20/")));
  EXPECT_FALSE(page.contains(QLatin1String("file://"))) << page.toStdString();
  // Removed in the middle of the test so that the export with local copies below starts from a
  // fragment again, like the first one.
  defaults().removeValue("EXT_COMPLETE");

  // The same engine follows the changed setting on its next export, with no call to reload
  // anything.
  defaults().setValue(preview::kExportLinksLocalKey, true);
  page = QString::fromUtf8(engine.exportText(text, OUTPUT_HTML));
  EXPECT_TRUE(
      page.contains(QLatin1String("href=\"file:///usr/share/javascript/katex/katex.min.css\"")));
  EXPECT_TRUE(page.contains(QLatin1String("onload=\"renderMathInElement(document.body);\"")));
  // Digests belong to the published files only; a link to a local copy carries none.
  EXPECT_FALSE(page.contains(QLatin1String("integrity")));
}

// The preview's page uses the local copies and carries no script: its own
// script renders math and code.
TEST_F(ExportTest, PreviewPageLinksLocalStyleSheetsOnly) {
  defaults().setValue("QVPreviewLinkKaTeX", true);
  defaults().setValue("QVPreviewLinkMathJax", true);
  defaults().setValue("QVPreviewLinkHighlight", true);
  // The same three settings as in the export test, but without the exported-file target. The style
  // sheet path is empty, so what is checked here comes from the link settings alone.
  const QString page = ZRNEngine::addCSS(QString(), QStringLiteral("<p>x</p>"));
  EXPECT_TRUE(
      page.contains(QLatin1String("href=\"file:///usr/share/javascript/katex/katex.min.css\"")));
  EXPECT_TRUE(page.contains(
      QLatin1String("href=\"file:///usr/share/javascript/highlight.js/styles/github.css\"")));
  // Rules out the MathJax, KaTeX and highlighting scripts together, although their settings are
  // on.
  EXPECT_FALSE(page.contains(QLatin1String("<script"))) << page.toStdString();
  EXPECT_FALSE(page.contains(QLatin1String("onload"))) << page.toStdString();
  EXPECT_FALSE(page.contains(QLatin1String("https:"))) << page.toStdString();
}

TEST_F(ExportTest, UnknownFormatsGiveNothing) {
  // One value below and one above the known formats. The two calls report failure differently:
  // empty bytes from one, a null wrapper from the other.
  for (const int format : {-1, 99}) {
    EXPECT_TRUE(engine.exportText(QStringLiteral("Text\n"), format).isEmpty()) << format;
    EXPECT_EQ(engine.fileWrapperForText(QStringLiteral("Text\n"), format), nullptr) << format;
  }
  const auto markup = engine.fileWrapperForText(QStringLiteral("Text *a*\n"), OUTPUT_MARKUP);
  ASSERT_NE(markup, nullptr);
  // The markup format hands the source back unchanged, with the emphasis marks still in place.
  EXPECT_EQ(markup->contents, QByteArray("Text *a*\n"));
}

// A text too large for the token space the process has gives no export, so
// the document reports a failed export instead of writing an empty file.
TEST_F(ExportTest, AnExportOutOfTokenSpaceGivesNothing) {
  // The limit holds beyond this engine, so it has to be lifted again before anything else parses.
  markup::token_slots_limit_for_testing(20);
  const QByteArray html =
      engine.exportText(QStringLiteral("Some *text*\n\n- a\n- b\n"), OUTPUT_HTML);
  const auto wrapper = engine.fileWrapperForText(QStringLiteral("Some *text*\n"), OUTPUT_LATEX);
  // Lifted before the checks, because the last of them exports again with the same engine and
  // shows that a failed export doesn't spoil later ones.
  markup::token_slots_limit_for_testing(SIZE_MAX);
  // Tests for null rather than empty: null is what marks the export as failed, while an empty
  // result could come from a text with no output.
  EXPECT_TRUE(html.isNull());
  EXPECT_EQ(wrapper, nullptr);
  EXPECT_FALSE(engine.exportText(QStringLiteral("Some *text*\n"), OUTPUT_HTML).isNull());
}

TEST_F(ExportTest, LatexFormats) {
  // All three formats give the same bare body, with no preamble, and the ampersand is escaped for
  // LaTeX.
  for (int format : {OUTPUT_LATEX, OUTPUT_BEAMER, OUTPUT_MEMOIR})
    EXPECT_EQ(engine.exportText(QStringLiteral("Text *a* & b\n"), format),
              QStringLiteral("Text \\emph{a} \\& b\n"))
        << format;
}

// --- zip archives -------------------------------------------------------------

QByteArray makeZip(const std::vector<std::pair<std::string, std::string>>& members) {
  const std::string path = test_support::temp_path("archive.zip");
  // Every call writes to the same path, so the archive of an earlier call is removed first.
  std::remove(path.c_str());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : members) {
    // A name that ends in a slash becomes a directory entry and its data is ignored. Names must
    // not be empty, since back() needs a last character.
    if (name.back() == '/') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The zero tells libzip not to free the buffer. It borrows the bytes and reads them when the
    // archive is closed, so members must stay alive until then.
    zip_source_t* s = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // libzip writes the archive at this point, not when members are added, so the file can be read
  // back only afterwards.
  zip_close(archive);
  QFile file(QString::fromStdString(path));
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

TEST(FileWrapperForZip, MembersBecomeChildrenUnderTheirFullNames) {
  const QByteArray zip =
      makeZip({{"text.md", "# Hi\n"}, {"assets/", ""}, {"assets/a.png", std::string(70000, 'x')}});
  const auto root = ZRNEngine::fileWrapperForZip(zip);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, FileWrapper::Kind::directory);
  // The tree is flat: the folder entry and the file inside it are both children of the root, and
  // the file keeps its folder in its name. The file's 70000 bytes also exceed what a 16-bit size
  // can hold.
  ASSERT_EQ(root->children.size(), 3u);
  EXPECT_EQ(root->children[0]->preferredFilename, QLatin1String("text.md"));
  EXPECT_EQ(root->children[0]->contents, QByteArray("# Hi\n"));
  EXPECT_EQ(root->children[1]->kind, FileWrapper::Kind::directory);
  EXPECT_EQ(root->children[2]->preferredFilename, QLatin1String("assets/a.png"));
  EXPECT_EQ(root->children[2]->contents.size(), 70000);
}

TEST(FileWrapperForZip, RefusesEscapingNamesAndDamagedArchives) {
  // The first three names lead out of the target folder: by a parent step, by an absolute path,
  // and by two parent steps after one folder. The last has two dots inside a name, which is no
  // parent step and must pass.
  const QByteArray zip = makeZip({{"../evil.txt", "x"},
                                  {"/etc/abs.txt", "x"},
                                  {"a/../../up.txt", "x"},
                                  {"ok..name.txt", "fine"}});
  const auto root = ZRNEngine::fileWrapperForZip(zip);
  ASSERT_NE(root, nullptr);
  // Refused members are left out one by one; they don't make the whole archive fail.
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->children[0]->preferredFilename, QLatin1String("ok..name.txt"));

  EXPECT_EQ(ZRNEngine::fileWrapperForZip(QByteArray("not a zip archive")), nullptr);
  QByteArray cut = makeZip({{"a.txt", std::string(5000, 'a')}});
  // A zip archive ends with a record of at least 22 bytes that locates its directory. Cutting 10
  // bytes damages that record, so the archive can't be opened and the result is null.
  cut.chop(10);
  EXPECT_EQ(ZRNEngine::fileWrapperForZip(cut), nullptr);
}

// A member whose local data was altered after its directory entry was
// written reads back at another size or checksum and is left out.
TEST(FileWrapperForZip, MemberThatDoesNotMatchItsEntryIsLeftOut) {
  QByteArray zip = makeZip({{"a.txt", "hello hello hello"}, {"b.txt", "fine"}});
  // The stored data of a.txt ("hello...", uncompressed or deflated) is the
  // first payload; flip one of its bytes.
  const qsizetype header = 30 + 5;  // local header and name "a.txt"
  // Exclusive or with a nonzero value changes the byte whatever it was. The directory at the end
  // of the archive stays intact, so the archive still opens and only the one member fails.
  zip[header + 2] = char(zip[header + 2] ^ 0x5A);
  const auto root = ZRNEngine::fileWrapperForZip(zip);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->children[0]->preferredFilename, QLatin1String("b.txt"));
}

// --- text queries ------------------------------------------------------------------

TEST_F(ExportTest, MetadataValueAndEmptyKey) {
  const QString text = QStringLiteral("Title: My Doc\nBase Header Level: 2\n\nBody\n");
  EXPECT_EQ(engine.metadataForKey(QStringLiteral("title"), text), QLatin1String("My Doc"));
  // Keys are looked up in lower case without blanks, so Base Header Level is found as
  // baseheaderlevel.
  EXPECT_EQ(engine.metadataForKey(QStringLiteral("baseheaderlevel"), text), QLatin1String("2"));
  // An empty key and a key the text doesn't have both give a null string.
  EXPECT_TRUE(engine.metadataForKey(QString(), text).isNull());
  EXPECT_TRUE(engine.metadataForKey(QStringLiteral("author"), text).isNull());
}

TEST_F(ExportTest, TagsFromTheTagsValue) {
  // Tags may be separated by commas, set in brackets or written as a dashed list. In the fourth
  // case the dash stands inside a tag: the comma separates, and rock - pop becomes rock pop. A
  // text without the key gives no value at all, which differs from an empty list.
  static const struct {
    const char* text;
    std::optional<QStringList> tags;
  } cases[] = {
      {"Tags: one, two words\n\nx\n", QStringList{"one", "two words"}},
      {"Tags: [alpha, beta]\n\nx\n", QStringList{"alpha", "beta"}},
      {"Tags: - first\n- second tag\n- third\n\nx\n", QStringList{"first", "second tag", "third"}},
      {"Tags: rock - pop, jazz\n\nx\n", QStringList{"rock pop", "jazz"}},
      {"Title: none\n\nx\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine.zrnTagsFromString(QString::fromUtf8(c.text)), c.tags) << c.text;
  }
}

TEST_F(ExportTest, HeadingBeforeTheCaretAtAHeadingIsThePreviousOne) {
  engine_test::FakeTextSource view("# A\n\ntext\n\n# B\n\nmore\n");
  // The second heading starts at 11 (3 + 2 + 4 + 2). With the caret exactly there, the search must
  // skip that heading and return the one at 0.
  EXPECT_EQ(engine.headerRangeBeforeRange({11, 0}, &view), (Utf16Range{0, 0}));
  EXPECT_EQ(engine.headerRangeAfterRange({0, 0}, &view), (Utf16Range{11, 0}));
  // The search doesn't wrap around: before the first heading and after the last one the range is
  // invalid.
  EXPECT_FALSE(engine.headerRangeBeforeRange({0, 0}, &view).isValid());
  EXPECT_FALSE(engine.headerRangeAfterRange({11, 0}, &view).isValid());
  // The table follows the text's changes.
  view.edit("# A\n\n# New\n\n# B\n");
  // The new heading starts at 5. A table kept from the earlier text would still answer 11.
  EXPECT_EQ(engine.headerRangeAfterRange({0, 0}, &view), (Utf16Range{5, 0}));
}

TEST_F(ExportTest, CompletionLabelsChangeOnlyWithTheText) {
  engine_test::NoticeCounter notices(preview::kZRNEngineDBUpdatedNotification, &engine);
  defaults().setValue("EXT_NOTES", true);
  // Has to follow the change of the setting, since it carries the stored extensions into the
  // engine; the note label expected below depends on them.
  engine.setZRNExtensionsFromDefaults();
  const QString text = QStringLiteral("Title: t\n\n# Head [lbl]\n\nText[^fn].\n\n[^fn]: Note.\n");
  EXPECT_TRUE(engine.updateDataForAssistantsWithText(text));
  // The same text a second time reports no change, which spares callers a needless refresh.
  EXPECT_FALSE(engine.updateDataForAssistantsWithText(text));
  // Labels come first, then metadata keys, then headings. The one heading gives two entries, its
  // title without the brackets and its own label.
  EXPECT_EQ(engine.autocompletionReferences(), (QStringList{"^fn", "%title", "Head", "lbl"}));
  // Counts the notices since the counter was made, so it covers both updates, though only the
  // first returned true. The extraction below comes after the count and isn't part of it.
  EXPECT_EQ(notices.count(), 2);
  EXPECT_TRUE(engine.extractReferencesForAutocompletionFromString(QStringLiteral("# Other\n")));
  defaults().removeValue("EXT_NOTES");
}

}  // namespace
