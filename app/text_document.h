// text_document.h: the small document that a document window shows until the
// document architecture takes its place: one text storage shared by the
// document's windows, the file it came from, and an atomic save (write,
// flush to disk, rename) that loses nothing when it fails.
//
// A document is a responder after its window controllers: it answers
// "saveDocument:" and "saveDocumentAs:". Its windows ask canClose() before the
// last one closes. Main thread only.
#ifndef APP_TEXT_DOCUMENT_H_
#define APP_TEXT_DOCUMENT_H_

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/observation.h"
#include "platform/widgets/responder.h"

namespace editor {
class QVTextStorage;
}
namespace platform {
class WindowController;
}

namespace app {

class QVViewController;
class ZRNTextWindow;

class TextDocument : public QObject, public platform::Responder {
  Q_OBJECT
 public:
  TextDocument();
  ~TextDocument() override;

  // Reads the file; false with an error text when it cannot be read or decoded.
  bool readFromFile(const QString& path, QString* error);
  // An untitled document with the text and the name shown in its title.
  void setUntitledText(const QString& text, const QString& displayName);

  editor::QVTextStorage& textStorage() { return *m_storage; }
  QString filePath() const { return m_path; }
  QString displayName() const;
  bool isDocumentEdited() const;

  // Writes the text atomically to path and, on success, takes path as the
  // document's file and marks it clean.
  bool writeToFile(const QString& path, QString* error);
  // Saves to the file, or asks for one when untitled; false when cancelled
  // or failed (the failure is shown).
  bool save();
  bool saveAs();
  // The review before the last window closes: true when it may close.
  bool canClose();

  // Makes a further window of this document (the first one fills the text).
  ZRNTextWindow* makeWindow();
  const std::vector<ZRNTextWindow*>& windows() const { return m_windows; }
  void windowClosed(ZRNTextWindow* window);
  // Destroys the windows now, without asking (the program is ending).
  void destroyWindows();

  // Every open document, in opening order.
  static const std::vector<TextDocument*>& documents();
  // Asks for a path to save to (tests replace it); empty: cancelled.
  static std::function<QString(const QString& suggested)>& savePanel();

  void setActiveTheme(const QString& name);
  void setActiveCSS(const QString& name);

 signals:
  void editedChanged(bool edited);

 private:
  void updateTitles();
  std::unique_ptr<editor::QVTextStorage> m_storage;
  QString m_path;
  QString m_untitledName;
  bool m_lastEdited = false;
  std::vector<ZRNTextWindow*> m_windows;
  platform::ObservationToken m_editObserver;
};

}  // namespace app

#endif  // APP_TEXT_DOCUMENT_H_
