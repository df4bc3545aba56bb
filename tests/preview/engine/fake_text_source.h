// fake_text_source.h: a text source for the wrapper's tests, edited by hand,
// and a counter of the wrapper's notices.
#ifndef TESTS_PREVIEW_ENGINE_FAKE_TEXT_SOURCE_H_
#define TESTS_PREVIEW_ENGINE_FAKE_TEXT_SOURCE_H_

#include <QByteArray>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/notification_center.h"
#include "preview/engine/text_source.h"

namespace engine_test {

// Main thread only, like the editor's storage.
class FakeTextSource : public preview::TextSource {
 public:
  explicit FakeTextSource(std::string text = {});

  // Replaces the whole text as one edit (a new undo state, dirty) and posts
  // the editing notice; the edited range ends at `caret` (UTF-16).
  void edit(std::string text, std::uint64_t caret = 0);
  // Marks the text saved: clean, with a new undo entry recorded.
  void save();
  // Marks the text saved as the editor's storage does: clean, nothing else.
  void setClean() { m_dirty = false; }
  // Goes back to an earlier state: its text and undo-stack hash (an undo).
  void undoTo(std::string text, std::uint64_t hash);

  std::shared_ptr<const std::string> utf8Text() const override { return m_text; }
  // With offerUtf16 set, the text is handed out as UTF-16 as the editor's is.
  std::optional<QString> sharedUtf16Text() const override {
    if (!offerUtf16) return std::nullopt;
    return QString::fromStdString(*m_text);
  }
  bool offerUtf16 = false;
  preview::Utf16Range editedRange() const override { return m_edited; }
  preview::Utf16Range selectedRange() const override { return {0, 0}; }
  std::uint64_t undoStackHash() const override { return m_hash; }
  const void* undoStackPointer() const override { return reinterpret_cast<const void*>(m_entry); }
  bool isDirty() const override { return m_dirty; }

 private:
  std::shared_ptr<const std::string> m_text;
  preview::Utf16Range m_edited;
  std::uint64_t m_hash = 1;
  std::uintptr_t m_entry = 1;
  bool m_dirty = false;
};

// The preview HTML (UTF-8) a wrapper of its own makes of `text` with the
// caret at UTF-16 offset `caret`; null when none comes. Main thread.
QByteArray previewWithCaret(std::string text, std::uint64_t caret);

// Counts the notices of one name from one sender, on any thread.
class NoticeCounter {
 public:
  NoticeCounter(const QString& name, const void* sender);
  int count() const { return m_count->load(); }

 private:
  std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
  platform::ObservationToken m_token;
};

}  // namespace engine_test

#endif  // TESTS_PREVIEW_ENGINE_FAKE_TEXT_SOURCE_H_
