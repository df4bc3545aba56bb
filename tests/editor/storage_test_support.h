// storage_test_support.h: a text storage on in-memory user defaults, with a
// loaded theme and layout managers that record what they are told.
#ifndef TESTS_EDITOR_STORAGE_TEST_SUPPORT_H_
#define TESTS_EDITOR_STORAGE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <ostream>
#include <vector>

#include "editor/storage/qv_text_storage.h"
#include "platform/dispatch.h"
#include "platform/text/layout_manager.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace platform {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of TextRange. A failed comparison then prints a range as (location, length), such as (1, 3).
inline void PrintTo(const TextRange& r, std::ostream* os) {
  *os << "(" << r.location << ", " << r.length << ")";
}
}  // namespace platform

namespace storage_test {

// One end-of-editing notice as a layout manager received it. The range is measured in the text
// after the change and delta is the growth in UTF-16 units: two units replaced by three at offset
// 1 give range (1, 3) and delta 1. The invalidated range is not kept.
struct Told {
  unsigned mask;
  platform::TextRange range;
  qsizetype delta;
};

class RecordingLayoutManager : public platform::LayoutManager {
 public:
  // Records the notice first, then hands it on to the base class, so the usual layout work still
  // runs under test.
  void processEditingForTextStorage(platform::TextStorage& storage, unsigned mask,
                                    platform::TextRange range, qsizetype delta,
                                    platform::TextRange invalidated) override {
    told.push_back({mask, range, delta});
    platform::LayoutManager::processEditingForTextStorage(storage, mask, range, delta, invalidated);
  }
  std::vector<Told> told;
};

inline const char kTheme[] = R"({
  "foregroundColor": "#101010", "backgroundColor": "#fafafa", "fontSize": 13,
  "lineHeight": 1.2, "horizontalPadding": 20, "verticalPadding": 10,
  "markup": {"foregroundColor": "#888888"},
  "heading1": {"bold": 1, "fontScale": 1.5},
  "emphasis": {"italic": 1},
  "brackets": {"foregroundColor": "#0000ff"},
  "footnote": {"foregroundColor": "#00aa00"},
  "linkParens": {"foregroundColor": "#aa0000"},
  "codeBlock": {"foregroundColor": "#550055"}
})";

// The defaults the preference panes would register, plus the switches the
// highlighting reads.
inline QVariantMap registeredDefaults() {
  // smartPairCharacters lists each opener directly followed by its closer, so quotes, asterisks
  // and backticks appear doubled. Tests that type "(" and expect "()" depend on that entry and on
  // SMART_PAIRS being on.
  return {
      {"QVUseSyntaxHighlighting", true},
      {"SMART_PAIRS", true},
      {"SMART_PERIOD", true},
      {"SMART_TABS", true},
      {"SMART_ENTER_LIST", true},
      {"SMART_HISTORY_UNDO", false},
      {"QVMakeLinksClickable", true},
      {"QVMakeTagsClickable", true},
      {"QVSupportWikiLinks", true},
      {"smartPairCharacters", QStringLiteral("<>\"\"{}[]()**``")},
      {"defaultFontSize", 13.0},
      {"defaultLineSpacing", 1.0},
      {"defaultHorizontalPadding", 5.0},
      {"defaultVerticalPadding", 5.0},
  };
}

class StorageTest : public ::testing::Test {
 protected:
  // The defaults are registered before SetUp builds a storage on them.
  StorageTest() : defaults(QString()) { defaults.registerDefaults(registeredDefaults()); }
  void SetUp() override { make(); }

  // Builds a fresh storage with the theme loaded before the managers join. A test that calls this
  // again must call TearDown first, so that the managers are taken off the old storage before it
  // is destroyed.
  void make() {
    storage.reset();
    storage = std::make_unique<editor::QVTextStorage>(&defaults);
    storage->loadThemeFromString(QString::fromUtf8(kTheme));
    storage->addLayoutManager(&first);
    storage->addLayoutManager(&second);
  }
  // Also called by a test in mid-run, followed by make(). The null check lets it run when there is
  // no storage.
  void TearDown() override {
    if (storage) {
      storage->removeLayoutManager(&first);
      storage->removeLayoutManager(&second);
    }
    // The storage goes before the queues are drained, so that work it leaves there finishes within
    // this test.
    storage.reset();
    // Stale trees are freed on the background queue; let queued main tasks run.
    platform::backgroundSync([] {});
    platform::runMainQueue();
  }

  // Replaces as a command (no typing filters).
  void setText(const QString& text) { storage->replaceCharacters({0, storage->length()}, text); }
  // Sets the typing flag for this one call only, so a later replaceCharacters counts as a command
  // again. An empty range inserts.
  void type(platform::TextRange range, const QString& text) {
    storage->setIsTyping(true);
    storage->replaceCharacters(range, text);
    storage->setIsTyping(false);
  }
  // Passes the stored length, because a NUL inside the text would otherwise cut the result short.
  QString handleText() const {
    const DString* s = qv_text(storage->handle());
    return QString::fromUtf8(s->text, qsizetype(s->length));
  }
  QVariant attributeAt(const QString& key, qsizetype index) const {
    return storage->attributesAt(index, nullptr).value(key);
  }

  // Declared ahead of the storage, like the two managers. Members are destroyed in reverse order,
  // so the storage goes before the objects it was given pointers to.
  platform::UserDefaults defaults;
  RecordingLayoutManager first;
  RecordingLayoutManager second;
  std::unique_ptr<editor::QVTextStorage> storage;
};

}  // namespace storage_test

#endif  // TESTS_EDITOR_STORAGE_TEST_SUPPORT_H_
