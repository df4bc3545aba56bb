/*
 * Drives the text storage through edits and attribute changes and checks what it reports, how it
 * repairs paragraph styles and whether its paragraph index stays right. Edits between beginEditing
 * and endEditing end in one processing pass, which carries a mask, the edited range in the new
 * text and the change in length. One helper storage records these passes and one helper layout
 * manager records what it is told of them. Two long random tests compare the storages with plain
 * models that are worked out afresh.
 */
#include "platform/text/text_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/text/layout_manager.h"

namespace platform {
namespace {

// A storage subclass that overrides the four primitives over its own backing
// store, as the editor's storage does, and records its processing passes.
class MirrorStorage : public TextStorage {
 public:
  const QString& string() const override { return backing_.string(); }
  // An index at or past the end, and so each index of an empty store, gets the attributes kept
  // aside in invalid_. The range given with them is one position long, so a caller that steps from
  // range to range still moves forward.
  Attributes attributesAt(qsizetype index, TextRange* range) const override {
    if (index >= backing_.length()) {
      if (range != nullptr) *range = {index, 1};
      return invalid_;
    }
    return backing_.attributesAt(index, range);
  }
  // Changes the backing first, then reports the edit in terms of the new text. Replacing {0, 3} by
  // "Q" reports the range {0, 1} and a change of -2. The begin and end calls nest: alone they
  // cause a pass, inside an outer group they leave it to the outermost end.
  void replaceCharacters(TextRange range, const QString& text) override {
    beginEditing();
    backing_.replaceCharacters(range, text);
    edited(editmask::characters, {range.location, text.size()}, text.size() - range.length);
    endEditing();
  }
  void setAttributes(const Attributes& attributes, TextRange range) override {
    // A range that does not fit the text changes no character, so the attributes are only kept for
    // positions past the end and no edit is reported.
    if (backing_.length() == 0 || range.end() > backing_.length()) {
      invalid_ = attributes;
      return;
    }
    beginEditing();
    backing_.setAttributes(attributes, range);
    edited(editmask::attributes, range, 0);
    endEditing();
  }
  // The values are noted before the base class works on the pass. onProcess runs after the base
  // class but before this method returns, which lets a test make changes while the storage is
  // still processing.
  void processEditing() override {
    passes.push_back({editedMask(), editedRange(), changeInLength()});
    TextStorage::processEditing();
    if (onProcess) onProcess(*this);
  }

  // What one pass reported. The range is measured in the text after the edits, and the comparison
  // covers the three values together.
  struct Pass {
    unsigned mask;
    TextRange range;
    qsizetype delta;
    friend bool operator==(const Pass&, const Pass&) = default;
  };
  std::vector<Pass> passes;
  std::function<void(MirrorStorage&)> onProcess;

 private:
  AttributedString backing_;
  Attributes invalid_;
};

// Notes each call and then hands it on. Without the base call the layout manager's own paragraphs
// would fall behind the text, and the tests read their count.
class RecordingLayoutManager : public LayoutManager {
 public:
  void processEditingForTextStorage(TextStorage& storage, unsigned mask, TextRange range,
                                    qsizetype delta, TextRange invalidated) override {
    calls.push_back({mask, range, delta});
    LayoutManager::processEditingForTextStorage(storage, mask, range, delta, invalidated);
  }
  std::vector<MirrorStorage::Pass> calls;
};

TEST(TextStorage, GroupedEditsMakeOnePassWithTheirUnion) {
  struct Case {
    const char* name;
    std::vector<std::pair<TextRange, const char16_t*>> edits;  // replacements in order
    MirrorStorage::Pass want;
  };
  // In the first case the inserts touch {2, 2} and {8, 1}, whose union is {2, 7}, with a change of
  // 2 + 1. In the second the insert at {6, 3} slides to {4, 3} when two characters before it go,
  // and joined with the deletion at 1 it gives {1, 6} and 3 - 2. In the third the deletion takes
  // the inserted "zz" with it, leaving the empty range {2, 0} and 2 - 6.
  const Case cases[] = {
      {"two inserts apart", {{{2, 0}, u"xx"}, {{8, 0}, u"y"}}, {editmask::characters, {2, 7}, 3}},
      {"insert then delete before it",
       {{{6, 0}, u"abc"}, {{1, 2}, u""}},
       {editmask::characters, {1, 6}, 1}},
      {"delete swallowing an earlier insert",
       {{{4, 0}, u"zz"}, {{2, 6}, u""}},
       {editmask::characters, {2, 0}, -4}},
      {"single replacement", {{{0, 3}, u"Q"}}, {editmask::characters, {0, 1}, -2}},
  };
  for (const Case& c : cases) {
    MirrorStorage storage;
    storage.replaceCharacters({0, 0}, QStringLiteral("0123456789"));
    // Filling the storage made a pass of its own, which must not be counted with the group's.
    storage.passes.clear();
    storage.beginEditing();
    for (const auto& [range, text] : c.edits)
      storage.replaceCharacters(range, QString::fromUtf16(text));
    // The inner edits have each called endEditing by now, but the group is still open, so nothing
    // may have been processed.
    EXPECT_TRUE(storage.passes.empty()) << c.name;
    storage.endEditing();
    ASSERT_EQ(storage.passes.size(), 1u) << c.name;
    EXPECT_EQ(storage.passes[0], c.want) << c.name;
  }
}

TEST(TextStorage, AttributeChangesDuringProcessingStartNoPass) {
  MirrorStorage storage;
  RecordingLayoutManager lm;
  storage.addLayoutManager(&lm);
  storage.onProcess = [](MirrorStorage& s) {
    // What a highlighting pass does: restyle while processing.
    s.addAttribute("k", 1, {0, s.length()});
  };
  storage.replaceCharacters({0, 0}, QStringLiteral("hello\nworld"));
  // The restyling inside the pass causes neither a second pass nor a second call to the layout
  // manager, and the mask passed on names characters alone. The attribute is still there
  // afterwards: character 8 lies in "world".
  ASSERT_EQ(storage.passes.size(), 1u);
  ASSERT_EQ(lm.calls.size(), 1u);
  EXPECT_EQ(lm.calls[0].mask, editmask::characters);
  EXPECT_EQ(storage.attribute("k", 8).toInt(), 1);
  EXPECT_FALSE(storage.isProcessingEditing());
}

TEST(TextStorage, CharacterChangeDuringProcessingGetsItsOwnPass) {
  MirrorStorage storage;
  RecordingLayoutManager lm;
  storage.addLayoutManager(&lm);
  bool once = true;
  storage.onProcess = [&](MirrorStorage& s) {
    // The flag lets this happen once. The insertion brings a pass of its own, which calls this
    // function again, so without the flag the passes would never end.
    if (std::exchange(once, false)) s.replaceCharacters({0, 0}, QStringLiteral(">"));
  };
  storage.replaceCharacters({0, 0}, QStringLiteral("ab\ncd"));
  ASSERT_EQ(storage.passes.size(), 2u);
  // The second pass covers only the inserted ">", not the text of the first.
  EXPECT_EQ(storage.passes[1], (MirrorStorage::Pass{editmask::characters, {0, 1}, 1}));
  EXPECT_EQ(storage.string(), QStringLiteral(">ab\ncd"));
  // The paragraph index followed both passes.
  EXPECT_EQ(storage.paragraphs().count(), 2);
  // ">ab\n" is four characters long, so the second paragraph starts at 4.
  EXPECT_EQ(storage.paragraphs().start(1), 4);
  EXPECT_EQ(lm.paragraphCount(), 2);
}

TEST(TextStorage, FixAttributesGivesEachParagraphItsFirstCharactersStyle) {
  BasicTextStorage storage(QStringLiteral("first line\nsecond"));
  ParagraphStyle centred;
  centred.alignment = TextAlignment::center;
  // Only "fir" gets the style; the pass must spread it over the paragraph, because the first
  // character has it.
  storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(centred), {0, 3});
  TextRange range;
  const QVariant style = storage.attribute(attr::paragraphStyle, 0, &range);
  ASSERT_TRUE(style.isValid());
  EXPECT_EQ(style.value<ParagraphStyle>().alignment, TextAlignment::center);
  EXPECT_EQ(range, (TextRange{0, 11}));  // the whole first paragraph with its break
  EXPECT_FALSE(storage.attribute(attr::paragraphStyle, 11).isValid());
  // A style that starts inside a paragraph yields to the paragraph's first character.
  storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(centred), {13, 2});
  // This paragraph starts at 11 without a style, so the pass takes the new one away from 13 and 14
  // instead of spreading it.
  EXPECT_FALSE(storage.attribute(attr::paragraphStyle, 14).isValid());
}

// Random paragraph styles (equal values in distinct copies among them) and
// other attributes over random paragraphs, edited in one group: the pass
// gives each paragraph meeting the edits its first character's style, leaves
// other paragraphs and attributes alone, on a storage with its own runs and on
// one read through attributesAt.
TEST(TextStorage, FixAttributesMatchesAParagraphModel) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 rng(7);
  // Gives 0 to n - 1, and 0 for an empty choice, where the remainder would divide by zero.
  auto rand = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint64(n)); };
  const auto style = [&] {
    ParagraphStyle p;
    // With three possible indents, neighbours often hold equal styles in separate copies, which
    // have to compare by value.
    p.headIndent = double(rand(3));
    return QVariant::fromValue(p);  // a fresh copy each time
  };
  const QString breaks[] = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\n\n")};
  for (int round = 0; round < 40; ++round) {
    QString text;
    for (int line = 0, lines = 1 + int(rand(60)); line < lines; ++line)
      text += QString(rand(30), QLatin1Char('a' + line % 26)) + breaks[rand(3)];
    // About half the texts lose their last character. They then end without a break, with "\r"
    // alone, or with one "\n" of two; a text of one empty line becomes empty.
    if (rand(2) == 0) text.chop(1);
    BasicTextStorage basic(text);
    MirrorStorage mirror;
    mirror.replaceCharacters({0, 0}, text);
    for (TextStorage* storage :
         {static_cast<TextStorage*>(&basic), static_cast<TextStorage*>(&mirror)}) {
      // Seeded by the round, so both storages get the same ranges and kinds of change. The indents
      // come from the shared generator and may differ between the two, which is why each storage
      // is compared with a model built from itself.
      std::mt19937 edits{std::uint32_t(round)};
      const auto pick = [&](qsizetype n) {
        return n <= 0 ? qsizetype(0) : qsizetype(edits() % quint64(n));
      };
      const qsizetype n = storage->length();
      storage->beginEditing();
      for (int i = 0, count = int(pick(40)); i < count; ++i) {
        const qsizetype at = pick(n);
        // Starts inside the text and is between 1 and 50 characters long, never reaching past the
        // end: at n - 3 the length is 1 to 3.
        const TextRange r{at, 1 + pick(std::min<qsizetype>(n - at, 50))};
        if (pick(4) == 0)
          storage->addAttribute(QStringLiteral("k"), int(pick(3)), r);
        else if (pick(5) == 0)
          storage->removeAttribute(attr::paragraphStyle, r);
        else
          storage->addAttribute(attr::paragraphStyle, style(), r);
      }
      // The model: what each character holds now, and the paragraphs the pass covers.
      std::vector<Attributes> want;
      // Read while the group is open, so these are the attributes before the pass has repaired
      // them. The edited range has to be fetched here too, as endEditing runs the pass.
      for (qsizetype i = 0; i < n; ++i) want.push_back(storage->attributesAt(i, nullptr));
      const TextRange edited = storage->editedRange();
      const ParagraphIndex& index = storage->paragraphs();
      if (storage->editedMask() != 0 && n > 0) {
        // The last edited character is at end - 1; the maximum keeps an empty range from pointing
        // before its own start.
        const qsizetype last = index.paragraphAt(std::max(edited.end() - 1, edited.location));
        for (qsizetype p = index.paragraphAt(edited.location); p <= last; ++p) {
          const TextRange para = index.range(p);
          // The empty paragraph after a final break has no first character, and reading one would
          // go past the end of the model.
          if (para.length == 0) continue;
          // Invalid when the first character has no style; the whole paragraph then loses its
          // styles.
          const QVariant first = want[std::size_t(para.location)].value(attr::paragraphStyle);
          for (qsizetype i = para.location; i < para.end(); ++i) {
            if (first.isValid())
              want[std::size_t(i)].insert(attr::paragraphStyle, first);
            else
              want[std::size_t(i)].remove(attr::paragraphStyle);
          }
        }
      }
      storage->endEditing();
      for (qsizetype i = 0; i < n; ++i)
        ASSERT_EQ(storage->attributesAt(i, nullptr), want[std::size_t(i)])
            << "round " << round << " at " << i;
    }
  }
}

// Typing and deleting line breaks of every kind (a carriage return meeting
// a line feed across the edit included): the paragraphs each pass keeps up to
// date, and the range reads, match the text read afresh. The basic storage
// reads around its gap, the mirror through its whole string.
TEST(TextStorage, ParagraphsFollowEditsReadInRanges) {
  std::mt19937 rng(5);
  const auto rand = [&](qsizetype n) {
    return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint64(n));
  };
  // The carriage return and the line feed also come singly, so that separate edits can bring them
  // together or part them. The empty piece makes a step a pure deletion, or no change at all.
  const QString pieces[] = {QStringLiteral("\n"),     QStringLiteral("\r"), QStringLiteral("\r\n"),
                            QStringLiteral("\u2029"), QStringLiteral("ab"), QStringLiteral("x"),
                            QStringLiteral("")};
  BasicTextStorage basic(QStringLiteral("one\ntwo\r\nthree\rfour"));
  MirrorStorage mirror;
  mirror.replaceCharacters({0, 0}, basic.string());
  QString model = basic.string();
  qsizetype caret = 5;
  for (int step = 0; step < 2000; ++step) {
    const qsizetype n = model.size();
    // One step in six jumps to a random place; otherwise the caret drifts by up to two characters,
    // which keeps edits close enough together for breaks to meet.
    if (rand(6) == 0) caret = rand(n + 1);
    caret = std::clamp<qsizetype>(caret + rand(5) - 2, 0, n);
    // Replaces up to two characters, fewer near the end of the text.
    const TextRange range{caret, std::min(rand(3), n - caret)};
    const QString text = pieces[rand(7)];
    model.replace(range.location, range.length, text);
    for (TextStorage* storage :
         {static_cast<TextStorage*>(&basic), static_cast<TextStorage*>(&mirror)}) {
      storage->replaceCharacters(range, text);
      ParagraphIndex fresh;
      // This index knows nothing of the edits: it is built from the whole model at each step, and
      // the storage's index must give the same ranges and the same second value.
      fresh.rebuild(model);
      const ParagraphIndex& index = storage->paragraphs();
      ASSERT_EQ(index.count(), fresh.count()) << step;
      for (qsizetype p = 0; p < fresh.count(); ++p) {
        qsizetype end = 0, freshEnd = 0;
        ASSERT_EQ(index.range(p, &end), fresh.range(p, &freshEnd)) << step << " " << p;
        ASSERT_EQ(end, freshEnd) << step << " " << p;
      }
      // The start may be the very end of the text, where only an empty range is left to read; the
      // length drawn next is bounded by what follows the start.
      const TextRange read{rand(model.size() + 1), 0};
      const TextRange r{read.location, rand(model.size() - read.location + 1)};
      ASSERT_EQ(storage->length(), model.size());
      ASSERT_EQ(storage->substring(r), model.mid(r.location, r.length)) << step;
      // With an empty range there may be no character at the location to ask for.
      if (r.length > 0) {
        ASSERT_EQ(storage->characterAt(r.location), model[r.location]);
      }
    }
    caret = range.location + text.size();
  }
  EXPECT_EQ(basic.string(), model);
}

TEST(TextStorage, SubclassPrimitivesServeDerivedOperations) {
  MirrorStorage storage;
  storage.replaceCharacters({0, 0}, QStringLiteral("one two three"));
  storage.addAttribute("a", 1, {4, 3});
  storage.addAttribute("b", 2, {0, 13});
  storage.removeAttribute("b", {8, 5});
  // The substring counts from its own start, so its character 0 is character 4 of the storage.
  EXPECT_EQ(storage.attributedSubstring({4, 3}).attributesAt(0).value("a").toInt(), 1);
  std::vector<TextRange> spans;
  storage.enumerateAttribute("b", {0, 13},
                             [&](const QVariant&, TextRange r, bool&) { spans.push_back(r); });
  // The stretch where "b" was removed is visited as well, so the spans cover the whole range asked
  // for without a gap.
  EXPECT_EQ(spans, (std::vector<TextRange>{{0, 8}, {8, 5}}));
  // Attributes set on an empty storage or past the end become those of positions past the end.
  MirrorStorage empty;
  empty.setAttributes({{"x", 1}}, {0, 3});
  TextRange r;
  EXPECT_EQ(empty.attributesAt(5, &r).value("x").toInt(), 1);
  EXPECT_EQ(r, (TextRange{5, 1}));
  EXPECT_TRUE(empty.passes.empty());
}

TEST(TextStorage, LayoutManagersFollowTheirStorage) {
  // Held by a pointer so that it can be destroyed below while its layout manager is still alive.
  auto storage = std::make_unique<BasicTextStorage>(QStringLiteral("a\nb\nc"));
  LayoutManager first, second;
  storage->addLayoutManager(&first);
  storage->addLayoutManager(&second);
  EXPECT_EQ(storage->layoutManagers().size(), 2u);
  EXPECT_EQ(second.paragraphCount(), 3);
  BasicTextStorage other(QStringLiteral("x"));
  // Moving to another storage also takes the manager off the old one's list, so one is left there.
  second.replaceTextStorage(&other);
  EXPECT_EQ(storage->layoutManagers().size(), 1u);
  EXPECT_EQ(second.textStorage(), &other);
  storage.reset();
  // The storage lets go of its managers when it dies, so none keeps a pointer to it.
  EXPECT_EQ(first.textStorage(), nullptr);
}

}  // namespace
}  // namespace platform
