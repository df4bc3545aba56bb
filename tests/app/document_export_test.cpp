// Every export a text document writes through Save To goes to a real file and
// is checked by what reads that format: epubcheck for EPUB, pdflatex for
// LaTeX (plain, Memoir and Beamer), the OpenDocument schema for flat and
// zipped OpenDocument, tidy for HTML, an XML parser for OPML and the iThoughts
// map, a JSON parser for the TextBundle's info.json; the outlines are read
// back. HTML carries the active CSS when the setting asks for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/document_window.h"
#include "app/qv_text_file_manager.h"
#include "app/resource_manager.h"
#include "app/zrn_text_document.h"
#include "preferences/zrn_pane.h"
#include "tests/app/document_fixture.h"
#include "tests/markup/writers/epubcheck.h"
#include "tests/markup/writers/odf_fixture.h"
#include "tests/support/test_support.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A document that uses most constructs, with a local image and a transcluded
// file beside it.
constexpr char kText[] =
    "Title: Export check\nAuthor: Ann Smith\nLanguage: en\nDate: 2024-05-01\n\n"
    "# Chapter One\n\nSome *text* with a note[^n] and a citation[#c].\n\n"
    "![A dot](img/dot.png \"The dot\")\n\n"
    "Inline $x^2$ math, {++added++} and {--removed--} text.\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
    "## Section\n\n- one\n- two\n\n{{part.md}}\n\n"
    "[^n]: The note.\n\n[#c]: The source.\n";

// Slides: everything a slide shows stands under a frame's heading (level 3).
constexpr char kSlides[] =
    "Title: Slides\n\n# Chapter One\n\n### First\n\nSome *text* with a note[^n].\n\n"
    "![A dot](img/dot.png)\n\n- one\n- two\n\n### Second\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n[^n]: The note.\n";

class DocumentExport : public OdfFolder, public StandInDocuments {
 protected:
  static void SetUpTestSuite() {
    // The program's processing settings, with transclusion on.
    preferences::ZRNPreferencesView::registerZRNDefaults();
    platform::UserDefaults::standard().registerDefaults({{"EXT_TRANSCLUDE", true}});
  }

  void SetUp() override {
    OdfFolder::SetUp();
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("img");
    QFile png(path("img/dot.png"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(kPng, sizeof kPng - 1);
    png.close();
    QFile part(path("part.md"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("Transcluded paragraph.\n");
  }

  // Save To under the type, into the document's folder; the bytes written.
  std::string exportAs(ZRNTextDocument* document, const QString& type, const QString& name) {
    const QString target = path(name);
    controller.runSavePanel = [&](const platform::SavePanelRequest&) {
      return std::optional<platform::SavePanelResult>({target, type});
    };
    EXPECT_TRUE(controller.saveDocumentTo(document)) << type.toStdString();
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    const QByteArray bytes = file.readAll();
    return bytes.toStdString();
  }

  // The exit status of a command, with its output.
  static int exitStatus(const std::string& command, std::string* output) {
    int status = 0;
    *output = run(command, &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // pdflatex over the LaTeX file in the document's folder, with the
  // configurations the tests ship; the log when it fails, else "".
  std::string compileProblems(const QString& name) {
    std::string log;
    const std::string command = "cd '" + dir.path().toStdString() + "' && TEXINPUTS='" +
                                test_support::data_path("latex") +
                                "': pdflatex -interaction=nonstopmode -halt-on-error "
                                "-no-shell-escape '" +
                                name.toStdString() + "'";
    if (exitStatus(command, &log) == 0) return "";
    const std::size_t error = log.find("\n!");
    return error == std::string::npos ? log : log.substr(error);
  }

  std::string saveMember(const std::string& archive, const char* name, const std::string& as) {
    return save(as, member(archive, name));
  }
};

TEST_F(DocumentExport, EveryFormatIsAValidInstance) {
  ZRNTextDocument* document = open("doc.md", kText);
  ASSERT_NE(document, nullptr);

  // HTML: valid for tidy, with the document's constructs.
  std::string output;
  const std::string html = exportAs(document, "public.html", "doc.html");
  EXPECT_THAT(html, HasSubstr("<em>text</em>"));
  EXPECT_THAT(html, HasSubstr("Transcluded paragraph."));
  const std::string page =
      save("page.html", "<!DOCTYPE html>\n<html><head><title>t</title></head><body>" + html +
                            "</body></html>\n");
  EXPECT_LT(exitStatus("tidy -q -e '" + page + "'", &output), 2) << output;

  // EPUB: epubcheck with no error and no warning.
  exportAs(document, "org.idpf.epub-container", "doc.epub");
  const std::string book = path("doc.epub").toStdString();
  auto verdicts = epubcheck_support::epubcheck(dir_, {book});
  EXPECT_TRUE(verdicts[book].checked) << verdicts[""].report;
  EXPECT_EQ(verdicts[book].status, 0) << verdicts[book].report;
  EXPECT_THAT(verdicts[book].report, Not(HasSubstr("WARNING")));
  EXPECT_THAT(verdicts[book].report, Not(HasSubstr("ERROR")));

  // Flat OpenDocument under both of its names, and the zipped package: the
  // schema where it is installed, well-formed XML at least.
  const std::string rng = schema();
  for (const char* type :
       {"org.oasis.opendocument.text.flat", "vnd.oasis.opendocument.text-flat-xml"}) {
    const std::string flat = exportAs(document, type, "doc.fodt");
    EXPECT_THAT(flat, HasSubstr("office:document"));
    EXPECT_EQ(xml_problems(path("doc.fodt").toStdString(), rng), "") << type;
  }
  for (const char* type : {"org.oasis.opendocument.text", "vnd.oasis.opendocument.text"}) {
    const std::string odt = exportAs(document, type, "doc.odt");
    ASSERT_FALSE(member_names(odt).empty()) << type;
    EXPECT_EQ(member_names(odt).front(), "mimetype");
    EXPECT_EQ(member(odt, "mimetype"), "application/vnd.oasis.opendocument.text");
    for (const char* m : {"content.xml", "styles.xml", "meta.xml", "settings.xml"})
      EXPECT_EQ(xml_problems(saveMember(odt, m, std::string("odt-") + m), rng), "") << m;
    EXPECT_EQ(xml_problems(saveMember(odt, "META-INF/manifest.xml", "odt-manifest.xml")), "");
  }

  // TextBundle: info.json is a JSON object, the text and its image are inside.
  const std::string bundle = exportAs(document, "org.textbundle.compressed", "doc.textpack");
  QJsonParseError error;
  const QJsonDocument info =
      QJsonDocument::fromJson(QByteArray::fromStdString(member(bundle, "info.json")), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << member(bundle, "info.json");
  EXPECT_TRUE(info.isObject());
  EXPECT_EQ(info.object().value("version").toInt(), 2);
  // The markdown and the HTML name the one stored copy of the image.
  const QString markdown = QString::fromStdString(member(bundle, "text.markdown"));
  const QRegularExpressionMatch asset =
      QRegularExpression(R"(!\[A dot\]\((assets/[^ )]+) "The dot"\))").match(markdown);
  ASSERT_TRUE(asset.hasMatch()) << markdown.toStdString();
  const std::string stored = asset.captured(1).toStdString();
  EXPECT_EQ(member(bundle, stored.c_str()), std::string(kPng, sizeof kPng - 1));
  EXPECT_THAT(member(bundle, "text.html"), HasSubstr("src=\"" + stored + "\""));

  // OPML and the iThoughts map: well-formed XML, and they read back.
  const std::string opml = exportAs(document, "net.zarnith.opml", "doc.opml");
  EXPECT_EQ(xml_problems(path("doc.opml").toStdString()), "");
  const std::string itmz = exportAs(document, "com.toketaware.uti.ithoughts.itmz", "doc.itmz");
  EXPECT_EQ(xml_problems(saveMember(itmz, "mapdata.xml", "mapdata.xml")), "");
  for (const char* name : {"doc.opml", "doc.itmz"}) {
    auto* copy = static_cast<ZRNTextDocument*>(controller.openDocument(path(name), false));
    ASSERT_NE(copy, nullptr) << name;
    EXPECT_THAT(copy->documentText().toStdString(), HasSubstr("Chapter One")) << name;
    EXPECT_THAT(copy->documentText().toStdString(), HasSubstr("Section")) << name;
  }

  // The transcluded text: the markup with the other file's text in place.
  const std::string transcluded = exportAs(document, "net.zarnith.transcluded", "whole.zrn");
  EXPECT_THAT(transcluded, HasSubstr("Transcluded paragraph."));
  EXPECT_THAT(transcluded, Not(HasSubstr("{{part.md}}")));

  // None of this moved the document or changed its type.
  EXPECT_EQ(document->fileType(), kZarnithTextType);
  EXPECT_EQ(document->filePath(), path("doc.md"));
}

TEST_F(DocumentExport, LatexCompilesInEveryDocumentClass) {
  // Without a configuration the export is the body alone: it compiles inside
  // the report configuration's frame.
  ZRNTextDocument* plain = open("plain.md", kText);
  ASSERT_NE(plain, nullptr);
  const std::string body = exportAs(plain, "org.tug.tex", "body.tex");
  EXPECT_THAT(body, Not(HasSubstr("\\documentclass")));
  EXPECT_THAT(body, HasSubstr("Chapter One"));
  // With notes off their markers are text, which TeX must read too.
  platform::UserDefaults& standard = platform::UserDefaults::standard();
  standard.registerDefaults({{"EXT_NOTES", false}});
  const std::string text = exportAs(plain, "org.tug.tex", "text.tex");
  standard.registerDefaults({{"EXT_NOTES", true}});
  EXPECT_THAT(text, HasSubstr("[\\^{}n]"));
  for (const auto& [name, latex] :
       {std::pair{"framed.tex", body}, std::pair{"framed-text.tex", text}}) {
    QFile framed(path(name));
    ASSERT_TRUE(framed.open(QIODevice::WriteOnly));
    framed.write(
        QByteArray::fromStdString("\\input{zrn6-report-leader}\n\\input{zrn6-report-begin}\n" +
                                  latex + "\n\\input{zrn6-report-footer}\n"));
    framed.close();
    EXPECT_EQ(compileProblems(name), "") << name;
  }

  // Memoir and Beamer are chosen by the metadata.
  for (const char* config : {"memoir", "beamer"}) {
    const QString name = QString::fromLatin1(config);
    const bool slides = name == "beamer";
    ZRNTextDocument* document =
        open(name + ".md", QByteArray("LaTeX Config: ") + config + "\nLaTeX Mode: " + config +
                               "\n" + (slides ? kSlides : kText));
    ASSERT_NE(document, nullptr);
    const std::string latex = exportAs(document, "org.tug.tex", name + ".tex");
    EXPECT_THAT(latex, HasSubstr(std::string("zrn6-") + config));
    EXPECT_EQ(compileProblems(name + ".tex"), "") << config;
  }
}

TEST_F(DocumentExport, HtmlCarriesTheActiveCssWhenAsked) {
  // A real window: it applies the default CSS and tells the document.
  ZRNTextWindow::previewEnabled() = false;
  platform::UserDefaults& standard = platform::UserDefaults::standard();
  standard.registerDefaults({{"defaultCSS", "Github"}, {"QVIncludeCSS", true}});
  controller.makeDocument = [](const QString&) { return std::make_unique<ZRNTextDocument>(); };
  QFile file(path("styled.md"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("# Styled\n");
  file.close();
  auto* document = static_cast<ZRNTextDocument*>(controller.openDocument(path("styled.md"), true));
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->activeCSS(), "Github");
  QFile css(QVResourceManager::filePathForCSS("Github"));
  ASSERT_TRUE(css.open(QIODevice::ReadOnly));
  const std::string sheet = css.readAll().toStdString();
  ASSERT_FALSE(sheet.empty());

  const std::string page = exportAs(document, "public.html", "styled.html");
  EXPECT_THAT(page, HasSubstr("<style type=\"text/css\">" + sheet));
  EXPECT_THAT(page, HasSubstr("Styled</h1>"));
  std::string output;
  EXPECT_LT(exitStatus("tidy -q -e '" + path("styled.html").toStdString() + "'", &output), 2)
      << output;

  standard.registerDefaults({{"QVIncludeCSS", false}});
  EXPECT_THAT(exportAs(document, "public.html", "bare.html"), Not(HasSubstr("<style")));
  document->close();
}

}  // namespace
}  // namespace app
