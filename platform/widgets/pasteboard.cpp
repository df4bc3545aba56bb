/*
 * Stores and reads data by type for the Pasteboard objects, either in a map inside the process or
 * through QClipboard. Each operation asks useClipboard() anew which of the two applies. Clipboard
 * work is wrapped in mainSync, whose lambdas fill locals of the caller by reference and so must
 * finish before it goes on; the map and the change count are guarded by the object's mutex. The
 * string methods convert to and from UTF-8 and go through the data methods, while a lazy string is
 * placed as a mime object that makes its bytes on first read.
 */
#include "platform/widgets/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <map>
#include <mutex>

#include "platform/dispatch.h"

namespace platform {
namespace {

const QString kTextMime = QStringLiteral("text/plain");

// The clipboard's format for a type: plain text is the system's text.
QString mimeFor(const QString& type) { return type == kPlainTextType ? kTextMime : type; }
// Reverses mimeFor() when types are listed: "text/plain" comes back as "public.utf8-plain-text",
// while "text/html" passes unchanged both ways.
QString typeFor(const QString& mime) { return mime == kTextMime ? kPlainTextType : mime; }

// The cast fails for a plain QCoreApplication as well as for no application at all, so console
// programs fall back to the store.
bool haveSystemClipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// One format whose bytes are made when they are first read.
class LazyMimeData : public QMimeData {
 public:
  LazyMimeData(const QString& format, std::function<QByteArray()> make)
      : m_format(format), m_make(std::move(make)) {}

  QStringList formats() const override { return {m_format}; }
  // Answers from the name alone, so asking what is on offer does not make the bytes.
  bool hasFormat(const QString& format) const override { return format == m_format; }

 protected:
  QVariant retrieveData(const QString& format, QMetaType) const override {
    if (format != m_format) return {};
    // The maker is taken out before it is called, so it runs at most once and whatever it captured
    // is released; later reads get the cached bytes. The members are mutable because Qt reads
    // through a const method.
    if (m_make) m_bytes = std::exchange(m_make, nullptr)();
    return m_bytes;
  }

 private:
  QString m_format;
  mutable std::function<QByteArray()> m_make;
  mutable QByteArray m_bytes;
};

}  // namespace

struct Pasteboard::Private {
  QString name;
  Kind kind = Kind::store;
  // Guards store and changeCount, not the clipboard. It is not held across mainSync: a main thread
  // waiting for this mutex could then never run the hop.
  mutable std::mutex mutex;
  std::map<QString, QByteArray> store;  // when not the system clipboard
  int changeCount = 0;

  bool useClipboard() const { return kind != Kind::store && haveSystemClipboard(); }
  // Matters only when useClipboard() is true, so Kind::store never gets to use the Clipboard value
  // it would receive here.
  QClipboard::Mode mode() const {
    return kind == Kind::selection ? QClipboard::Selection : QClipboard::Clipboard;
  }
};

Pasteboard::Pasteboard(const QString& name, Kind kind) : d(std::make_unique<Private>()) {
  d->name = name;
  d->kind = kind;
}

Pasteboard::~Pasteboard() = default;

Pasteboard& Pasteboard::general() {
  // Lives for the process.
  static Pasteboard* board = new Pasteboard(kGeneralPasteboardName, Kind::clipboard);
  return *board;
}

Pasteboard* Pasteboard::primarySelection() {
  if (!haveSystemClipboard()) return nullptr;
  static Pasteboard* board = new Pasteboard(kPrimarySelectionPasteboardName, Kind::selection);
  bool supported = false;
  // Support is asked again on each call; the board object itself is made once and kept.
  mainSync([&] { supported = QGuiApplication::clipboard()->supportsSelection(); });
  return supported ? board : nullptr;
}

Pasteboard& Pasteboard::named(const QString& name) {
  if (name == kGeneralPasteboardName) return general();
  static std::mutex mutex;
  static auto* boards = new std::map<QString, std::unique_ptr<Pasteboard>>;
  std::lock_guard lock(mutex);
  // The map holds pointers, so a returned reference stays valid while other names are added. A new
  // name yields an empty slot, filled on the next line.
  auto& slot = (*boards)[name];
  if (!slot) slot.reset(new Pasteboard(name, Kind::store));
  return *slot;
}

QString Pasteboard::name() const { return d->name; }

int Pasteboard::clearContents() {
  if (d->useClipboard()) mainSync([this] { QGuiApplication::clipboard()->clear(d->mode()); });
  std::lock_guard lock(d->mutex);
  // The store is emptied for the clipboard kinds too, since they use it whenever no
  // QGuiApplication runs.
  d->store.clear();
  return ++d->changeCount;
}

bool Pasteboard::setData(const QByteArray& data, const QString& type) {
  if (type.isEmpty()) return false;
  if (d->useClipboard()) {
    mainSync([&] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      // Keep the other types already placed, as adding one type does.
      auto* mime = new QMimeData;
      if (const QMimeData* old = clipboard->mimeData(d->mode()))
        for (const QString& format : old->formats()) mime->setData(format, old->data(format));
      // Set after the old formats are copied, so the new bytes win when the same format was
      // already there.
      mime->setData(mimeFor(type), data);
      clipboard->setMimeData(mime, d->mode());  // the clipboard takes ownership
    });
  } else {
    // This lock ends with the branch, before the one below is taken; std::mutex cannot be locked
    // twice by one thread.
    std::lock_guard lock(d->mutex);
    d->store[type] = data;
  }
  std::lock_guard lock(d->mutex);
  ++d->changeCount;
  return true;
}

bool Pasteboard::setString(const QString& text, const QString& type) {
  return setData(text.toUtf8(), type);
}

bool Pasteboard::setLazyString(std::function<QString()> text, const QString& type) {
  if (type.isEmpty()) return false;
  if (!d->useClipboard()) {
    // setString() alone would only add a type, so the others are removed first. The change count
    // therefore rises by two on this path.
    clearContents();
    return setString(text(), type);
  }
  mainSync([&] {
    QGuiApplication::clipboard()->setMimeData(
        new LazyMimeData(mimeFor(type), [text = std::move(text)] { return text().toUtf8(); }),
        d->mode());  // the clipboard takes ownership
  });
  std::lock_guard lock(d->mutex);
  ++d->changeCount;
  return true;
}

QByteArray Pasteboard::data(const QString& type) const {
  if (d->useClipboard()) {
    QByteArray out;
    mainSync([&] {
      const QMimeData* mime = QGuiApplication::clipboard()->mimeData(d->mode());
      if (mime && mime->hasFormat(mimeFor(type))) {
        out = mime->data(mimeFor(type));
        // A null array means that the type is missing, so a format that is present but empty is
        // turned into an empty, non-null array.
        if (out.isNull()) out = QByteArray("");
      }
    });
    return out;
  }
  std::lock_guard lock(d->mutex);
  auto it = d->store.find(type);
  return it == d->store.end() ? QByteArray() : (it->second.isNull() ? QByteArray("") : it->second);
}

QString Pasteboard::string(const QString& type) const {
  const QByteArray bytes = data(type);
  // Carries the difference between missing and empty over to the text: a null string only for a
  // null array.
  return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QStringList Pasteboard::types() const {
  QStringList out;
  if (d->useClipboard()) {
    mainSync([&] {
      if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData(d->mode()))
        for (const QString& format : mime->formats()) out << typeFor(format);
    });
    return out;
  }
  std::lock_guard lock(d->mutex);
  // Map order, so types come sorted by name and not in the order they were set.
  for (const auto& [type, bytes] : d->store) out << type;
  return out;
}

int Pasteboard::changeCount() const {
  std::lock_guard lock(d->mutex);
  return d->changeCount;
}

}  // namespace platform
