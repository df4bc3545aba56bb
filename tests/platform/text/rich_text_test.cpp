/*
 * Turns attributed text into HTML and checks the result by loading it into a QTextDocument, so the
 * assertions rest on what Qt's reader understands rather than on exact markup. One styled sample
 * feeds both the conversion test and the clipboard test, and formats are looked up by searching
 * for a word in the loaded document. The clipboard test drives a view over a storage and reads the
 * system clipboard, which it overwrites.
 */
#include "platform/text/rich_text.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include "platform/text/text_view.h"
#include "platform/widgets/pasteboard.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/text_test_support.h"

namespace platform {
namespace {

// "plain bold red under x2 sub link\n<&>" with one attribute per word.
AttributedString styledText() {
  const Attributes base = text_test::monoAttributes();
  AttributedString text;
  // Each run starts from a fresh copy of the base attributes, so a style given to one word can't
  // leak into the next.
  auto add = [&](const QString& s, const QString& key = {}, const QVariant& value = {}) {
    Attributes a = base;
    if (!key.isEmpty()) a.insert(key, value);
    text.append(s, a);
  };
  add("plain ");
  Font bold = text_test::mono(14);
  bold.traits = fonttrait::bold | fonttrait::italic;
  add("bold", attr::font, QVariant::fromValue(bold));
  add(" ");
  add("red", attr::foregroundColor, QVariant::fromValue(Color{1, 0, 0, 1}));
  add(" ");
  add("under", attr::underlineStyle, 1);
  add(" x");
  add("2", attr::superscript, 1);
  add(" ");
  add("sub", attr::superscript, -1);
  add(" ");
  add("link", attr::link, QStringLiteral("https://example.org/?a=1&b=\"2\""));
  // The markup characters must be escaped and the tab must survive HTML's whitespace collapsing
  // for the text to read back unchanged.
  add("\n<&>\ttab");
  return text;
}

// The character format of the first occurrence of word once Qt's HTML
// reader has read the document back.
QTextCharFormat formatOf(const QTextDocument& doc, const QString& word) {
  const QTextCursor found = doc.find(word);
  EXPECT_FALSE(found.isNull()) << word.toStdString();
  QTextCursor at = found;
  // QTextCursor::charFormat() describes the character before the cursor, so the position must be
  // one past the word's start; at the start itself it would give the format of the preceding
  // space.
  at.setPosition(found.selectionStart() + 1);
  return at.charFormat();
}

TEST(RichText, HtmlKeepsFontsColoursUnderlineScriptsAndLinks) {
  const QString html = htmlFromAttributedString(styledText());
  QTextDocument doc;
  doc.setHtml(html);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("plain bold red under x2 sub link\n<&>\ttab"));

  const QTextCharFormat plain = formatOf(doc, "plain");
  EXPECT_EQ(plain.fontFamilies().toStringList().value(0), text_test::mono().toQFont().family());
  EXPECT_DOUBLE_EQ(plain.fontPointSize(), 12);
  EXPECT_FALSE(plain.fontUnderline());
  const QTextCharFormat bold = formatOf(doc, "bold");
  EXPECT_EQ(bold.fontWeight(), QFont::Bold);
  EXPECT_TRUE(bold.fontItalic());
  EXPECT_DOUBLE_EQ(bold.fontPointSize(), 14);
  EXPECT_EQ(formatOf(doc, "red").foreground().color(), QColor(255, 0, 0));
  EXPECT_TRUE(formatOf(doc, "under").fontUnderline());
  EXPECT_EQ(formatOf(doc, "2").verticalAlignment(), QTextCharFormat::AlignSuperScript);
  EXPECT_EQ(formatOf(doc, "sub").verticalAlignment(), QTextCharFormat::AlignSubScript);
  const QTextCharFormat link = formatOf(doc, "link");
  EXPECT_TRUE(link.isAnchor());
  EXPECT_EQ(link.anchorHref(), QStringLiteral("https://example.org/?a=1&b=\"2\""));
  // Text after the link must not inherit the anchor, which shows that the link is closed.
  EXPECT_FALSE(formatOf(doc, "tab").isAnchor());
}

TEST(RichText, BreaksOfEveryKindBecomeBreaks) {
  const QString html = htmlFromAttributedString(AttributedString("a\r\nb\rc\u2029d"));
  // The carriage return and line feed count as one break, so the four break characters here give
  // three.
  EXPECT_EQ(html.count(QStringLiteral("<br>")), 3);
  QTextDocument doc;
  doc.setHtml(html);
  EXPECT_EQ(doc.toPlainText().split(QChar::LineSeparator).join(u'\n'),
            QStringLiteral("a\nb\nc\nd"));
}

TEST(RichText, CopyPutsHtmlBesideThePlainText) {
  BasicTextStorage storage;
  storage.setAttributedString(styledText());
  TextView view(&storage);
  // "plain " and "bold " take 6 + 5 characters, so "red" starts at 11; the copy joins the two
  // pieces with a newline.
  view.setSelectedRanges({{0, 5}, {11, 3}});
  view.copy();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), QStringLiteral("plain\nred"));
  ASSERT_TRUE(mime->hasHtml());
  EXPECT_EQ(Pasteboard::general().string(kHTMLType), mime->html());
  QTextDocument doc;
  doc.setHtml(mime->html());
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("plain\nred"));
  EXPECT_EQ(formatOf(doc, "red").foreground().color(), QColor(255, 0, 0));
  // Nothing selected: the pasteboard keeps what it had.
  view.setSelectedRange({3, 0});
  view.copy();
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasHtml());
}

}  // namespace
}  // namespace platform
