// cheat_sheet.h: the application's one syntax guide window: the guide page
// shipped with the program in a static web page window (appcore/kit) that
// remembers its frame and zooms. Like every window it closes by File ▸ Close
// (Ctrl+W); Escape closes it too. Main thread only.
#ifndef PREVIEW_CHEAT_SHEET_H_
#define PREVIEW_CHEAT_SHEET_H_

#include <QString>
#include <QUrl>
#include <functional>

#include "platform/widgets/window.h"

class JNWStaticWKWebViewWindowController;

namespace platform {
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
  platform::Window* window() const;
  platform::WebView* webView() const;

 private:
  QVCheatSheet();
  JNWStaticWKWebViewWindowController* m_cheatWC = nullptr;  // lives until the process ends
};

}  // namespace preview

#endif  // PREVIEW_CHEAT_SHEET_H_
