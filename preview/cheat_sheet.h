// cheat_sheet.h: the application's one syntax guide window: the guide page
// shipped with the program in a window of its own that remembers its frame.
// Main thread only.
#ifndef PREVIEW_CHEAT_SHEET_H_
#define PREVIEW_CHEAT_SHEET_H_

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace platform {
class UserDefaults;
class WebView;
}  // namespace platform

namespace preview {

class QVCheatSheet {
 public:
  // Where the window's frame is remembered.
  static constexpr char kFrameAutosaveName[] = "--ZRN SyntaxGuide Window Frame";
  // The address of the guide page.
  static QUrl guideUrl();

  // The one instance, made on first use; its window is made then too. Needs
  // the application object. The title is looked up under the key
  // "menu.item.zarnithSyntaxGuide" of the table "QVMenuBarStrings".
  static QVCheatSheet& sharedController();
  // How the window title is looked up (key, table); unset gives empty titles.
  static void setLocalizer(std::function<QString(const QString& key, const QString& table)> fn);

  // Shows the window and brings it to the front.
  void showCheatSheet();
  QWidget* window() const { return m_window; }
  platform::WebView* webView() const { return m_webView; }

 private:
  QVCheatSheet();
  QPointer<QWidget> m_window;  // lives until the process ends
  platform::WebView* m_webView = nullptr;
};

}  // namespace preview

#endif  // PREVIEW_CHEAT_SHEET_H_
