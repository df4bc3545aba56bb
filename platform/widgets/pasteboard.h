// pasteboard.h: the general pasteboard (the system clipboard) and named
// pasteboards, holding data by type.
//
// Types are texts: kPlainTextType for UTF-8 plain text, or any other name
// ("public.url-name", a MIME type...). The general pasteboard uses the system
// clipboard when the program runs a QGuiApplication, and a store inside the
// process otherwise; the primary selection is the system's selection
// clipboard, where it has one. Named pasteboards are stores inside the process, shared by
// name, made on first use and kept for the life of the process.
//
// Thread safety: every operation may be called from any thread; the system
// clipboard itself is reached on the main thread (a synchronous hop).
#ifndef PLATFORM_WIDGETS_PASTEBOARD_H_
#define PLATFORM_WIDGETS_PASTEBOARD_H_

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform {

inline const QString kPlainTextType = QStringLiteral("public.utf8-plain-text");
inline const QString kGeneralPasteboardName = QStringLiteral("general");
inline const QString kPrimarySelectionPasteboardName = QStringLiteral("primary selection");

class Pasteboard {
 public:
  static Pasteboard& general();
  static Pasteboard& named(const QString& name);
  // The X primary selection: the system's selection clipboard; null when the
  // system has none (or the program runs no QGuiApplication).
  static Pasteboard* primarySelection();

  QString name() const;

  // Removes every type; answers the new change count.
  int clearContents();
  // Adds or replaces one type's data; false when the data cannot be placed.
  bool setData(const QByteArray& data, const QString& type);
  bool setString(const QString& text, const QString& type = kPlainTextType);
  // Replaces every type with the text, made by text() only when it is read
  // (on the system clipboards, when a program asks; a store makes it at once).
  // text() runs at most once, on the main thread.
  bool setLazyString(std::function<QString()> text, const QString& type = kPlainTextType);
  // Null when the type is missing.
  QByteArray data(const QString& type) const;
  QString string(const QString& type = kPlainTextType) const;
  QStringList types() const;
  // Rises with every change made through this object.
  int changeCount() const;

  ~Pasteboard();
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

 private:
  enum class Kind { store, clipboard, selection };
  Pasteboard(const QString& name, Kind kind);
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_PASTEBOARD_H_
