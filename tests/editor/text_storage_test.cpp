// The storage's edit path: typing flags, refused edits, UTF-16 counting,
// mirroring under random edits, undo and redo, the end-of-editing notices.
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <cstring>
#include <random>
#include <string>

#include "editor/storage/view_hooks.h"
#include "platform/text/text_view.h"
#include "tests/editor/storage_test_support.h"
#include "tests/support/unusable_files.h"
#include "textengine/expansions.h"

namespace {

using platform::TextRange;
using storage_test::StorageTest;

// The closer is added behind the typed opener and the caret ends up between them, at offset 1.
TEST_F(StorageTest, TypedOpenerInsertsItsPair) {
  type({0, 0}, QStringLiteral("("));
  EXPECT_EQ(storage->string(), QStringLiteral("()"));
  EXPECT_EQ(handleText(), storage->string());
  EXPECT_EQ(storage->lastSelectedRange(), (TextRange{1, 0}));
}

// The typing flag is off here, so the same "(" that gains a partner when typed stays alone.
TEST_F(StorageTest, CommandEditInsertsLiterally) {
  setText(QStringLiteral("x"));
  storage->replaceCharacters({1, 0}, QStringLiteral("("));
  EXPECT_EQ(storage->string(), QStringLiteral("x("));
}

// The storage shows what the handle holds, also where the text given does
// not reach the handle as it is.
TEST_F(StorageTest, ReplacedTextIsTheHandles) {
  // A lone surrogate has no UTF-8 form, so the handle can't hold that text as given. The test
  // therefore compares the storage with the handle, not with the input.
  static const struct {
    const char* name;
    QString text;
  } cases[] = {
      {"plain", QStringLiteral("one\ntwo é 😀")},
      {"lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")},
      {"NUL inside", QString::fromUtf16(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    setText(c.text);
    EXPECT_EQ(storage->string(), handleText()) << c.name;
    EXPECT_EQ(storage->length(), handleText().size()) << c.name;
  }
}

TEST_F(StorageTest, LimitFeaturesTurnsPairsOff) {
  // With typing on, the "(" below would gain its closer; only the limit set on the next line
  // prevents that.
  storage->setIsTyping(true);
  storage->setLimitFeatures(true);
  storage->replaceCharacters({0, 0}, QStringLiteral("("));
  EXPECT_EQ(storage->string(), QStringLiteral("("));
  // The options are restored after the call.
  EXPECT_TRUE(storage->optionsAreEnabled(SMART_PAIRS));
}

// A command edit in front of the caret pushes it along by the inserted length, here from 11 to 13.
// Typing puts it behind the new text wherever it was before, here at 1.
TEST_F(StorageTest, NonTypingPasteShiftsTheSelection) {
  type({0, 0}, QStringLiteral("hello world"));
  EXPECT_EQ(storage->lastSelectedRange(), (TextRange{11, 0}));
  storage->replaceCharacters({0, 0}, QStringLiteral("XX"));
  EXPECT_EQ(storage->string(), QStringLiteral("XXhello world"));
  EXPECT_EQ(storage->lastSelectedRange(), (TextRange{13, 0}));
  // Typed text moves the caret to the end of what it inserted.
  type({0, 0}, QStringLiteral("Y"));
  EXPECT_EQ(storage->lastSelectedRange(), (TextRange{1, 0}));
}

// Offset 10 lies beyond a text of three units. The edit must be dropped whole: the string, the
// handle and the undo hash stay as they were and no layout manager hears of it. The notices are
// cleared first because setText produces some itself.
TEST_F(StorageTest, RefusedRangeChangesNothing) {
  setText(QStringLiteral("abc"));
  first.told.clear();
  const uint64_t hash = storage->undoStackHash();
  storage->replaceCharacters({10, 0}, QStringLiteral("zzz"));
  EXPECT_EQ(storage->string(), QStringLiteral("abc"));
  EXPECT_EQ(handleText(), QStringLiteral("abc"));
  EXPECT_TRUE(first.told.empty());
  EXPECT_EQ(storage->undoStackHash(), hash);
}

// The emoji takes two UTF-16 units, so {1, 2} covers exactly that character. Three units for two
// give a delta of 1, and the range told, (1, 3), is measured in the new text.
TEST_F(StorageTest, AstralCharactersCountTwoUnits) {
  setText(QStringLiteral("a\U0001F600b"));
  first.told.clear();
  storage->replaceCharacters({1, 2}, QStringLiteral("xyz"));
  EXPECT_EQ(storage->string(), QStringLiteral("axyzb"));
  ASSERT_FALSE(first.told.empty());
  const storage_test::Told& change = first.told.front();
  // Tests the bit instead of the whole mask, so other bits may be set beside it.
  EXPECT_EQ(change.mask & platform::editmask::characters, platform::editmask::characters);
  EXPECT_EQ(change.range, (TextRange{1, 3}));
  EXPECT_EQ(change.delta, 1);
  storage->replaceCharacters({1, 3}, QStringLiteral("\U0001F600\U0001F600"));
  // One unit each for a and b and two for each emoji make 6 units; in UTF-8 the same text is 1 + 4
  // + 4 + 1 = 10 bytes. charLength counts units, not characters, of which there are four.
  EXPECT_EQ(storage->length(), 6);
  EXPECT_EQ(storage->charLength(), 6u);
  EXPECT_EQ(storage->byteLength(), 10u);
}

// Index 3 is the end of a three-unit text. Asking there is allowed and yields a separate set of
// attributes with a foreground colour but no font, over an effective range of one unit.
TEST_F(StorageTest, AttributesPastTheEndAreTheInvalidOnes) {
  setText(QStringLiteral("abc"));
  TextRange effective;
  const platform::Attributes a = storage->attributesAt(3, &effective);
  EXPECT_EQ(effective, (TextRange{3, 1}));
  EXPECT_TRUE(a.contains(platform::attr::foregroundColor));
  EXPECT_FALSE(a.contains(platform::attr::font));
}

// A range that reaches past the end replaces the attributes given out there. In the empty text {0,
// 0} already does so; in "abc" the range {2, 5} does so too, and index 2, though inside the range,
// does not get the mark.
TEST_F(StorageTest, AttributesSetPastTheEndBecomeTheInvalidOnes) {
  platform::Attributes marked{{QStringLiteral("mark"), true}};
  storage->setAttributes(marked, {0, 0});
  EXPECT_EQ(storage->attributesAt(0, nullptr), marked);
  setText(QStringLiteral("abc"));
  storage->setAttributes(marked, {2, 5});
  EXPECT_EQ(storage->attributesAt(3, nullptr), marked);
  EXPECT_NE(storage->attributesAt(2, nullptr), marked);
}

TEST_F(StorageTest, EveryLayoutManagerIsToldOfTheHighlighting) {
  setText(QStringLiteral("# Title\n\nsome *text* here\n"));
  first.told.clear();
  second.told.clear();
  // Offset 12 lies inside the word "some". The five inserted units end at 17, so the highlighting
  // notice has to start at 12 and reach at least 17. It must come second, after the notice of the
  // characters.
  storage->replaceCharacters({12, 0}, QStringLiteral("more "));
  for (const auto* lm : {&first, &second}) {
    ASSERT_EQ(lm->told.size(), 2u);
    EXPECT_EQ(lm->told[0].mask, platform::editmask::characters);
    EXPECT_EQ(lm->told[1].mask, platform::editmask::attributes);
    EXPECT_EQ(lm->told[1].range.location, 12);
    EXPECT_GE(lm->told[1].range.end(), 17);
  }
}

// Loading replaces the whole text and leaves no step to undo; bytes given as
// the text's UTF-8 form are taken when they can be its, else the text's own.
TEST_F(StorageTest, LoadedTextLeavesNothingToUndo) {
  // Holds characters of one, two and four UTF-8 bytes, so its byte length differs from its length
  // in units.
  const QString text = QStringLiteral("# Title\n\nsome *text* \u00E9 \U0001F600\n");
  static const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"its bytes", text.toUtf8()},
      {"none", QByteArray()},
      {"bytes of another length", QByteArray("# Title")},
  };
  for (const auto& c : cases) {
    // Leaves a step on the undo stack, so the canUndo check after loading shows that the load
    // cleared it.
    setText(QStringLiteral("before"));
    storage->loadText(text, c.bytes);
    EXPECT_EQ(storage->string(), text) << c.name;
    EXPECT_EQ(handleText(), text) << c.name;
    EXPECT_FALSE(storage->canUndo()) << c.name;
    // An edit after it undoes to the loaded text.
    type({0, 0}, QStringLiteral("x"));
    ASSERT_TRUE(storage->undo()) << c.name;
    EXPECT_EQ(storage->string(), text) << c.name;
    EXPECT_FALSE(storage->canUndo()) << c.name;
  }
}

TEST_F(StorageTest, UndoWithNothingToUndoTouchesNothing) {
  EXPECT_FALSE(storage->undo());
  EXPECT_FALSE(storage->redo());
  // Setting up may have caused notices of its own. The last one, if there is any, must concern
  // attributes, not characters.
  EXPECT_TRUE(first.told.empty() || first.told.back().mask == platform::editmask::attributes);
  EXPECT_EQ(storage->string(), QString());
}

// U+6F22 and U+6F23 differ only in their last UTF-8 byte, so the handle's
// record of the change starts inside the character.
TEST_F(StorageTest, UndoAndRedoOfCharactersSharingBytesKeepTheMirror) {
  const QString text = QStringLiteral("x\u6F22y \u00E9\U0001F600");
  // Offsets count UTF-16 units: 1 is the Han character, 4 the accented e, 5 the surrogate pair.
  // The second case puts è, which shares its first byte with é, in front of an é; in the third the
  // two emoji differ in their last byte only.
  for (const auto& [at, replacement] :
       {std::pair{1, QStringLiteral("\u6F23")}, std::pair{4, QStringLiteral("\u00E8\u00E9")},
        std::pair{5, QStringLiteral("\U0001F601")}}) {
    setText(text);
    // Covers both halves of a surrogate pair, so the edit never splits a character.
    const qsizetype length = text.at(at).isHighSurrogate() ? 2 : 1;
    storage->replaceCharacters({at, length}, replacement);
    const QString edited = storage->string();
    ASSERT_TRUE(storage->undo());
    EXPECT_EQ(storage->string(), text) << at;
    EXPECT_EQ(handleText(), text) << at;
    ASSERT_TRUE(storage->redo());
    EXPECT_EQ(storage->string(), edited) << at;
    EXPECT_EQ(handleText(), edited) << at;
  }
}

// A script expansion that returns bytes forming no UTF-8 character: the
// editor's text and the engine's stay the same.
TEST_F(StorageTest, ScriptExpansionOfBadBytesKeepsTheMirror) {
  // Adds the expansion switch to the options already set instead of replacing them.
  storage->setOptions(qv_get_options(storage->handle()) | SMART_EXPANSION);
  // The script takes the first byte of é without its second and adds 0x80, a continuation byte
  // with no lead byte. Neither forms a character, so each shows up as U+FFFD around the x.
  ASSERT_TRUE(
      qv_add_trigger(storage->handle(), ";x",
                     strdup("%script:return qv_retrieve_text(0, 1) .. 'x' .. string.char(0x80)")));
  setText(QStringLiteral("\u00E9t "));
  // The trigger is typed one key at a time, as a user would, and the expansion replaces it. Typing
  // goes on at the storage's own length, which fits only if the storage and the handle agree on
  // what was inserted.
  type({3, 0}, QStringLiteral(";"));
  type({4, 0}, QStringLiteral("x"));
  type({storage->length(), 0}, QStringLiteral("yz"));
  EXPECT_EQ(storage->string(), QStringLiteral("\u00E9t \uFFFDx\uFFFDyz"));
  EXPECT_EQ(handleText(), storage->string());
}

// --- random edits -----------------------------------------------------------------

// A position that does not split a surrogate pair.
qsizetype boundary(const QString& s, qsizetype at) {
  // Steps back by one when the offset falls between the two halves: in "a😀" offset 2 becomes 1.
  // The start and the end of the text can't split a pair and stay.
  if (at > 0 && at < s.size() && s.at(at).isLowSurrogate()) --at;
  return at;
}

// Runs six kinds of edit on one storage. After each, the storage must equal the handle, and if the
// text changed, the first notice to each manager must describe that change exactly.
TEST_F(StorageTest, RandomEditsKeepTheMirrorAndReportTheirChange) {
  const QString pieces[] = {QStringLiteral("a"),          QStringLiteral("é"),
                            QStringLiteral("\U0001F600"), QStringLiteral("("),
                            QStringLiteral("\n"),         QStringLiteral("*x*"),
                            QStringLiteral("漢字 "),      QStringLiteral("- item\n"),
                            QStringLiteral("[[w]]"),      QStringLiteral("```\n")};
  // The seed is fixed and the numbers are reduced by plain remainder, not by a library
  // distribution, so each run makes the same edits and a failing step can be repeated.
  std::mt19937 random(21);
  // Gives 0 to n - 1 and needs n above 0, which is why the calls that pick offsets add 1. That
  // also makes the end of the text a possible offset.
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  setText(QStringLiteral("# Start é\U0001F600\n\ntext *here*\n"));
  for (int step = 0; step < 400; ++step) {
    const QString before = storage->string();
    first.told.clear();
    second.told.clear();
    const qsizetype n = before.size();
    const qsizetype a = boundary(before, pick(int(n) + 1));
    // At most six units behind a and never past the end. Moving back to a boundary can't take b
    // below a, since a is a boundary itself.
    const qsizetype b = boundary(before, a + pick(int(std::min<qsizetype>(n - a, 6)) + 1));
    const QString piece = pieces[pick(std::size(pieces))];
    const int op = pick(6);
    SCOPED_TRACE(testing::Message() << "op " << op << " at " << a << ", " << b << " with "
                                    << piece.toStdString() << " in " << before.toStdString());
    switch (op) {
      case 0:
        type({a, b - a}, piece);
        break;
      case 1:
        storage->replaceCharacters({a, b - a}, piece);
        break;
      case 2: {
        // Chosen at or after b, so the two insertion points are in ascending order; they may
        // coincide.
        const qsizetype c = boundary(before, b + pick(int(n - b) + 1));
        storage->setIsTyping(true);
        storage->replaceCharactersInRanges({{a, 0}, {c, 0}}, piece);
        storage->setIsTyping(false);
        break;
      }
      case 3:
        storage->upperCase({{a, b - a}});
        break;
      case 4:
        storage->undo();
        break;
      case 5:
        storage->redo();
        break;
    }
    const QString after = storage->string();
    ASSERT_EQ(after.toStdString(), handleText().toStdString()) << "step " << step;
    // An undo with an empty history or upper-casing a range without letters may change nothing,
    // and then no notice is demanded. The mirror check above still applies.
    if (after == before) continue;
    for (const auto* lm : {&first, &second}) {
      ASSERT_FALSE(lm->told.empty()) << "step " << step;
      const storage_test::Told& change = lm->told.front();
      ASSERT_NE(change.mask & platform::editmask::characters, 0u) << "step " << step;
      const TextRange r = change.range;
      // The text before the range must be untouched, and the text behind it must equal the old
      // text from r.end() - delta on. If "b" in "abc" becomes "xy", the range is (1, 2) and the
      // delta 1, so the new tail from 3 and the old tail from 2 are both "c".
      ASSERT_EQ(after.size(), before.size() + change.delta) << "step " << step;
      ASSERT_EQ(after.left(r.location), before.left(r.location)) << "step " << step;
      ASSERT_EQ(after.mid(r.end()), before.mid(r.end() - change.delta)) << "step " << step;
    }
  }
}

TEST_F(StorageTest, DeeplyNestedTextHighlightsWithoutACrash) {
  // A hundred thousand levels of brackets: handling them with one nested call per level could
  // exhaust the stack.
  setText(QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')));
  EXPECT_EQ(storage->length(), 200000);
  QString quotes;
  for (int i = 0; i < 5000; ++i) quotes += QStringLiteral("\"a ");
  for (int i = 0; i < 5000; ++i) quotes += QStringLiteral(" b\"");
  // A fresh storage: replacing one big text by another diffs them for undo.
  TearDown();
  // TearDown has taken the managers off the first storage, so they can join the new one. The
  // framework calls TearDown again after the test, this time for the second storage.
  make();
  setText(quotes);
  EXPECT_EQ(storage->string(), handleText());
}

// --- undo in steps ------------------------------------------------------------------

TEST_F(StorageTest, CollapsedMultiRangeChangeUndoesInOneStep) {
  setText(QStringLiteral("one two three"));
  // Taken after setText, so that step stays outside the collapse and the undo below returns to the
  // full text, not to an empty one.
  qv_undo_entry* mark = storage->undoStackPointer();
  // The ranges are edited from last to first. Each edit changes the length, and going forwards
  // would shift the offsets of the ranges still to come.
  storage->replaceCharacters({8, 5}, QStringLiteral("3"));
  storage->replaceCharacters({4, 3}, QStringLiteral("2"));
  storage->replaceCharacters({0, 3}, QStringLiteral("1"));
  storage->collapseUndoStack(mark);
  EXPECT_EQ(storage->string(), QStringLiteral("1 2 3"));
  EXPECT_TRUE(storage->undo());
  EXPECT_EQ(storage->string(), QStringLiteral("one two three"));
  EXPECT_EQ(handleText(), storage->string());
  EXPECT_TRUE(storage->redo());
  EXPECT_EQ(storage->string(), QStringLiteral("1 2 3"));
}

// Three ranges change in one command, yet the layout manager must hear of a single character
// change. The "cc" between them stays in lower case, although one notice stands for the whole
// edit.
TEST_F(StorageTest, SelectionCommandChangesEveryRangeWithOneMirror) {
  setText(QStringLiteral("aa bb cc dd"));
  first.told.clear();
  storage->upperCase({{0, 2}, {3, 2}, {9, 2}});
  EXPECT_EQ(storage->string(), QStringLiteral("AA BB cc DD"));
  int characterChanges = 0;
  for (const auto& t : first.told)
    if (t.mask & platform::editmask::characters) ++characterChanges;
  EXPECT_EQ(characterChanges, 1);
}

// Commands of this kind go through the storage but may only move the selection. An unchanged hash
// shows that no undo step was added, and the empty record that nothing was laid out again.
TEST_F(StorageTest, SelectionMovementLeavesTextAndHistory) {
  setText(QStringLiteral("first para\n\nsecond para\n"));
  const uint64_t hash = storage->undoStackHash();
  first.told.clear();
  storage->selectNextParagraph({0, 0});
  EXPECT_EQ(storage->string(), QStringLiteral("first para\n\nsecond para\n"));
  EXPECT_EQ(storage->undoStackHash(), hash);
  EXPECT_TRUE(first.told.empty());
  EXPECT_NE(storage->lastSelectedRange(), (TextRange{0, 0}));
}

TEST_F(StorageTest, ExportOfAnEmptyRangeExportsTheWholeText) {
  setText(QStringLiteral("*a*\n\n**b**\n"));
  // The caller owns the returned string. It is copied into a QString before d_string_free releases
  // it along with its buffer.
  DString* html = storage->zrnExportRangetoHTML({0, 0});
  ASSERT_NE(html, nullptr);
  const QString out = QString::fromUtf8(html->text);
  d_string_free(html, true);
  EXPECT_TRUE(out.contains(QStringLiteral("<em>a</em>"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("<strong>b</strong>"))) << out.toStdString();
}

// --- the change count relay -------------------------------------------------------

class FakeDocument : public editor::ChangeCountDocument {
 public:
  // Keeps the types in order of arrival, so the test can check their number and sequence together.
  void updateChangeCount(std::uint64_t type) override { changes.push_back(type); }
  std::vector<std::uint64_t> changes;
};

// Starts without a document, so the relay has to cope with a null at this link.
class FakeController : public editor::DocumentWindowController {
 public:
  editor::ChangeCountDocument* document() const override { return doc; }
  FakeDocument* doc = nullptr;
};

// Both a widget, so a text view can be placed in it, and the interface that leads on to the window
// controller.
class FakeWindow : public QWidget, public editor::DocumentWindow {
 public:
  editor::DocumentWindowController* windowController() const override { return controller; }
  FakeController* controller = nullptr;
};

TEST(StorageRelay, ChangesReachTheDocumentAtTheEndOfTheChain) {
  platform::UserDefaults defaults{QString()};
  defaults.registerDefaults(storage_test::registeredDefaults());
  editor::QVTextStorage storage(&defaults);
  FakeDocument document;
  FakeController controller;
  FakeWindow window;
  window.controller = &controller;
  // The window is the view's parent and deletes it. Being declared after the storage, the window
  // is destroyed first, so the view is gone before the storage it shows.
  auto* view = new platform::TextView(&storage, &window);
  (void)view;
  storage.replaceCharacters({0, 0}, QStringLiteral("abc"));
  // No document yet: the chain ends early.
  EXPECT_TRUE(document.changes.empty());
  controller.doc = &document;
  storage.replaceCharacters({3, 0}, QStringLiteral("d"));
  EXPECT_TRUE(storage.undo());
  EXPECT_TRUE(storage.redo());
  EXPECT_FALSE(storage.redo());
  // A refused edit reports nothing.
  storage.replaceCharacters({40, 0}, QStringLiteral("x"));
  using namespace editor::change_type;
  // The edit made without a document is missing here. Typing "d" gives the first done; the undo
  // gives done and undone, the redo done and redone. The failed redo and the refused edit add
  // nothing.
  EXPECT_EQ(document.changes, (std::vector<std::uint64_t>{done, done, undone, done, redone}));
}

}  // namespace

namespace {

// The expansions placed by a snippet placeholder of the storage's handle.
std::string expandedSnippet(editor::QVTextStorage& storage, const char* name) {
  // The placeholder is expanded in place, so the same string carries the request in and the result
  // out. A name without an expansion yields an empty string.
  DString* d = d_string_new((std::string("%snippet:") + name + "%").c_str());
  qv_expand_placeholders(storage.handle(), d);
  std::string out(d->text, d->length);
  d_string_free(d, true);
  return out;
}

// A theme or expansions file that is no readable regular file (a FIFO, a
// device link that never ends, ...) is not read and never waited on: one line
// in a run names it, and the next file loads.
TEST_F(StorageTest, ThemeAndExpansionFilesThatCannotBeReadAreSkipped) {
  QTemporaryDir folder;
  const QString good = folder.filePath("Good.json");
  QFile file(good);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"expansions": [{"key": "adr", "expansion": "12 Main Street"}]})");
  file.close();
  // Numbers the files across both kinds, so every object has a path of its own and its log line
  // can't be mistaken for another's.
  int made = 0;
  for (const char* kind : {"theme", "expansions"}) {
    for (const auto& object : unusable_files::kObjects) {
      SCOPED_TRACE(std::string(kind) + " " + object.what);
      if (!unusable_files::available(object.kind)) continue;  // root reads mode 000
      const QString path = folder.filePath(QStringLiteral("%1.%2").arg(made++).arg(kind));
      ASSERT_TRUE(unusable_files::make(object.kind, path));
      testing::internal::CaptureStderr();
      // Loads the same path twice, which is what makes the check for a single log line below
      // meaningful.
      for (int i = 0; i < 2; ++i) {
        if (std::strcmp(kind, "theme") == 0)
          storage->loadThemeFromFilePath(path);
        else
          storage->loadExpansionFromFile(path);
      }
      const std::string log = testing::internal::GetCapturedStderr();
      const std::string line =
          std::string("Skipping the ") + kind + " file '" + path.toStdString() + "'";
      const std::size_t at = log.find(line);
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once in a run\n" << log;
    }
  }
  // None of the skipped files supplied the snippet, so the text that follows can only come from
  // the good file.
  EXPECT_EQ(expandedSnippet(*storage, "adr"), "");
  storage->loadExpansionFromFile(good);
  EXPECT_EQ(expandedSnippet(*storage, "adr"), "12 Main Street");
}

}  // namespace
