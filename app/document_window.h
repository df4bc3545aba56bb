// document_window.h: the window of a text document: its theme and preview
// style sheet (remembered per file in the user defaults under "Theme <path>"
// and "CSS <path>", no entry while the choice is the default), further
// windows of the same document, a new untitled document, and the debug window
// over the document database.
//
// Each window has its own window controller, which the ZRNTextDocument owns;
// closing the document's last text window closes the document (asking first
// when it is edited). Main thread only.
#ifndef APP_DOCUMENT_WINDOW_H_
#define APP_DOCUMENT_WINDOW_H_

#include <QString>
#include <memory>

#include "platform/widgets/window.h"

namespace editor {
class QVTextStorage;
}

namespace app {

class ActionWindowController;
class QVViewController;
class ZRNTextDocument;

// The delegate of a document's editors for link clicks: a link that is a
// string but no URL names a file relative to the document's folder, which
// opens as a document (the click counts as handled whether or not a file is
// there); URLs go the platform's way.
class ZRNTextViewDelegate {
 public:
  static bool textViewClickedOnLink(ZRNTextDocument& document, const QVariant& link);
};

class ZRNTextWindow : public platform::Window {
  Q_OBJECT
 public:
  // Tests build windows without a web engine.
  static bool& previewEnabled();

  // A window of the document over its shared storage; the document takes
  // the window controller (controller()).
  ZRNTextWindow(ZRNTextDocument& document, editor::QVTextStorage& storage);
  ~ZRNTextWindow() override;

  ZRNTextDocument& document() const { return m_document; }
  QVViewController* viewController() const { return m_content.get(); }
  platform::WindowController* controller() const { return m_controller; }

  QString documentPath() const;
  QString activeTheme() const { return m_activeTheme; }
  QString activeCSS() const { return m_activeCSS; }

  void applyThemeNamed(const QString& name);
  void applyDefaultThemeForPath(const QString& path);
  void applyDefaultTheme() { applyDefaultThemeForPath(documentPath()); }
  void applyCSSNamed(const QString& name);
  void applyDefaultCSSForPath(const QString& path);
  void applyDefaultCSS() { applyDefaultCSSForPath(documentPath()); }

  // A further window of this document as a tab after this one, showing this
  // window's theme and CSS.
  ZRNTextWindow* newTab();
  // A new untitled document whose first window becomes a tab after this one.
  ZRNTextWindow* newDocumentTab();
  // The first window's frame, remembered by file path: "Unsaved Document" for
  // an untitled document; a file without a record of its own starts from the
  // last unsaved document's frame. The frame is stored at once. While other
  // document windows are open the window stands cascaded from the last one,
  // unless it took a file's own frame where no other window stands.
  void restoreFrameForPath(const QString& path);
  // The file's path changed: the frame is remembered under the new name.
  void renameFrameForPath(const QString& path);
  static constexpr char kTabbingIdentifier[] = "ZRNDocTab";
  static constexpr char kUnsavedFrameName[] = "Unsaved Document";
  // The window over the document database ("<title> - Debugging").
  platform::Window* debugTab();
  // The action palette as a sheet, made on first use.
  void showActionView();

  QString windowText() const;
  void setWindowText(const QString& text);

  static QString themeKey(const QString& path) { return QStringLiteral("Theme %1").arg(path); }
  static QString cssKey(const QString& path) { return QStringLiteral("CSS %1").arg(path); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ZRNTextDocument& m_document;
  platform::WindowController* m_controller;  // owns this window
  std::unique_ptr<QVViewController> m_content;
  std::unique_ptr<ActionWindowController> m_actionWC;
  QString m_activeTheme;
  QString m_activeCSS;
};

}  // namespace app

#endif  // APP_DOCUMENT_WINDOW_H_
