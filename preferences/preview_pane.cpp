/*
 * Builds the two-column preview pane and keeps its two math links from being on together. The
 * constructor registers the observers, adds the rows and ends with finishLayout(). A change to
 * either math key calls the matching method, which passes both keys to keepExclusive(), the
 * changed one first. The style sheet pop-up is filled by the preferences host instead of being
 * bound here.
 */
#include "preferences/preview_pane.h"

#include <memory>
#include <mutex>
#include <vector>

#include "appcore/kit/jnw_observer.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "preferences/exclusive_pair_p.h"
#include "preferences/preferences_host.h"

namespace preferences {

PreviewPreferencesView::PreviewPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Preview"), parent) {
  static std::once_flag once;
  // Only the first pane constructed registers observers, so further panes add no duplicates. The
  // methods are named by strings: renaming one in the header means changing its string here too.
  std::call_once(once, [this] {
    // Kept until the process ends; the pane is held weakly.
    static std::vector<std::unique_ptr<JNWObserver>> observers;
    auto& defaults = platform::UserDefaults::standard();
    observers.push_back(JNWObserver::observerWithObject(
        defaults, QStringLiteral("QVPreviewLinkKaTeX"), this, "kaTeXChanged"));
    observers.push_back(JNWObserver::observerWithObject(
        defaults, QStringLiteral("QVPreviewLinkMathJax"), this, "mathJaxChanged"));
  });
  const CheckboxOptions tip{.toolTip = true};
  beginColumn();
  beginSection(QStringLiteral("updates"));
  // The position is what gets stored: 0 for whenever text changes, 1 for whenever the file is
  // saved.
  addPopUp(QStringLiteral("liveUpdatePreview"),
           {QStringLiteral("Whenever text changes"), QStringLiteral("Whenever file is saved")});
  addCheckbox(QStringLiteral("QVAlwaysReloadPreview"));
  addComment(QStringLiteral("Reload vs refresh discussion"));
  beginSection(QStringLiteral("javascript"));
  addCheckbox(QStringLiteral("QVPreviewLinkKaTeX"), tip);
  addCheckbox(QStringLiteral("QVPreviewLinkMathJax"), tip);
  addCheckbox(QStringLiteral("QVPreviewLinkHighlight"), tip);

  beginColumn();
  beginSection(QStringLiteral("appearance"));
  addCheckbox(QStringLiteral("QVIncludeCSS"), tip);
  platform::PopUpButton* css =
      addResourcePopUp(QStringLiteral("defaultCSS"), [] { preferencesHost().openCSSFolder(); });
  // The host must have the button before updateCSSMenu(), which takes no argument to say which
  // menu to fill.
  preferencesHost().setCssButton(css);
  preferencesHost().updateCSSMenu();
  beginSection(QStringLiteral("scrolling"));
  addPopUp(QStringLiteral("syncScrollModifierKey"),
           {QStringLiteral("Command (⌘)"), QStringLiteral("Option (⌥)"),
            QStringLiteral("Control (⌃)"), QStringLiteral("Shift (⇧)")});
  addCheckbox(QStringLiteral("QVSyncPreviewLocationWhileTyping"));
  addCheckbox(QStringLiteral("QVAlwaysSyncScroll"));
  finishLayout();
}

void PreviewPreferencesView::kaTeXChanged() {
  keepExclusive(QStringLiteral("QVPreviewLinkKaTeX"), QStringLiteral("QVPreviewLinkMathJax"));
}

void PreviewPreferencesView::mathJaxChanged() {
  keepExclusive(QStringLiteral("QVPreviewLinkMathJax"), QStringLiteral("QVPreviewLinkKaTeX"));
}

QIcon PreviewPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("document-print-preview"), QStringLiteral("\u25A4"));
}

void PreviewPreferencesView::registerPreviewDefaults() {
  // The value for defaultCSS is an item title, not an index, since resource pop-ups store the
  // chosen title. Both math links start off, so the pair begins in a permitted state.
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("QVPreviewLinkKaTeX"), false},
      {QStringLiteral("QVPreviewLinkMathJax"), false},
      {QStringLiteral("QVPreviewLinkHighlight"), false},
      {QStringLiteral("QVIncludeCSS"), true},
      {QStringLiteral("defaultCSS"), QStringLiteral("Github")},
      {QStringLiteral("QVSyncPreviewLocationWhileTyping"), true},
  });
}

}  // namespace preferences
