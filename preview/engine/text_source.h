// text_source.h: what the markup engine wrapper reads of a text it follows.
//
// The editor's text storage implements this interface; tests use a fake. The
// wrapper never includes an editor header: it reads the text only through
// these calls, only on the main thread, and only when it takes the snapshot
// of a processing request. The background run reads nothing of the source.
//
// After every edit has been processed, the source posts
// kTextStorageDidProcessEditingNotification on the default notification
// centre (platform/notification_center.h) with itself (the TextSource
// pointer) as sender, on the main thread.
//
// Lifetime: the wrapper keeps a weak reference (weakReference()), so a source
// may be destroyed while still connected; it must be destroyed on the main
// thread.
#ifndef PREVIEW_ENGINE_TEXT_SOURCE_H_
#define PREVIEW_ENGINE_TEXT_SOURCE_H_

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace preview {

inline const QString kTextStorageDidProcessEditingNotification =
    QStringLiteral("NSTextStorageDidProcessEditingNotification");

// A UTF-16 range of the text; location kNoLocation means "none".
struct Utf16Range {
  static constexpr std::uint64_t kNoLocation = UINT64_MAX;
  std::uint64_t location = kNoLocation;
  std::uint64_t length = 0;
  bool isValid() const { return location != kNoLocation; }
  bool operator==(const Utf16Range&) const = default;
};

class TextSource {
 public:
  TextSource() : m_self(std::make_shared<TextSource*>(this)) {}
  virtual ~TextSource() = default;
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // The whole text as UTF-8. The returned string is never changed afterwards:
  // a source may hand out the same snapshot until the next edit.
  virtual std::shared_ptr<const std::string> utf8Text() const = 0;
  // The whole text as a shared UTF-16 copy, for a source that holds one and
  // has no UTF-8 snapshot yet: the wrapper converts it off the main thread.
  // None: the wrapper reads utf8Text().
  virtual std::optional<QString> sharedUtf16Text() const { return std::nullopt; }
  // The UTF-16 range touched by the last edit, or an invalid range before one.
  virtual Utf16Range editedRange() const = 0;
  // The caret (the selection's start, UTF-16).
  virtual Utf16Range selectedRange() const = 0;
  // A token of the undo history's state: every edit, undo, redo and reset
  // gives a new one; never 0 for a live text. Compared for equality only.
  virtual std::uint64_t undoStackHash() const = 0;
  // Identifies the current undo entry; compared for identity only.
  virtual const void* undoStackPointer() const = 0;
  // An edit has been applied since the text was last marked clean (saved).
  virtual bool isDirty() const = 0;

  // A reference that empties when the source is destroyed (main thread).
  std::weak_ptr<TextSource* const> weakReference() const { return m_self; }

 private:
  std::shared_ptr<TextSource* const> m_self;
};

}  // namespace preview

#endif  // PREVIEW_ENGINE_TEXT_SOURCE_H_
