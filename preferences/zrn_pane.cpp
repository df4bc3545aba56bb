/*
 * Builds the pane for the ZRN options, the list of file extensions, the language and the markers,
 * and keeps EXT_SNIPPET and EXT_COMPLETE from being on together. The constructor sets up the
 * observers once, then fills two columns and calls finishLayout(). A change to either key of the
 * pair arrives in snippetChanged() or completeChanged(), which pass it to keepExclusive() ahead of
 * its partner.
 */
#include "preferences/zrn_pane.h"

#include <memory>
#include <mutex>
#include <vector>

#include "appcore/kit/array_table_view.h"
#include "appcore/kit/jnw_observer.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "preferences/exclusive_pair_p.h"

namespace preferences {

ZRNPreferencesView::ZRNPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("ZRN"), parent), m_table(new JNWArrayTableView) {
  static std::once_flag once;
  // Runs for the first pane constructed only. The strings must match the names of the invokable
  // methods, or a change would no longer reach them.
  std::call_once(once, [this] {
    // Kept until the process ends; the pane is held weakly.
    static std::vector<std::unique_ptr<JNWObserver>> observers;
    auto& defaults = platform::UserDefaults::standard();
    observers.push_back(JNWObserver::observerWithObject(defaults, QStringLiteral("EXT_SNIPPET"),
                                                        this, "snippetChanged"));
    observers.push_back(JNWObserver::observerWithObject(defaults, QStringLiteral("EXT_COMPLETE"),
                                                        this, "completeChanged"));
  });
  const CheckboxOptions tip{.toolTip = true};
  beginColumn();
  beginSection(QStringLiteral("mode"));
  addCheckbox(QStringLiteral("EXT_COMPATIBILITY"), tip);
  addCheckbox(QStringLiteral("QVUseSyntaxHighlighting"), tip);
  beginSection(QStringLiteral("zrnOptions"));
  addCheckbox(QStringLiteral("EXT_SMART"), tip);
  // Negated, so the box is ticked while EXT_NO_LABELS is off. With the registered default of false
  // it starts out ticked.
  addCheckbox(QStringLiteral("EXT_NO_LABELS"), {.toolTip = true, .negated = true});
  addCheckbox(QStringLiteral("EXT_NOTES"));
  for (const char* key :
       {"EXT_RANDOM_FOOT", "EXT_RANDOM_LABELS", "EXT_SNIPPET", "EXT_COMPLETE", "EXT_TRANSCLUDE"})
    addCheckbox(QString::fromLatin1(key), tip);

  beginColumn();
  beginSection(QStringLiteral("ignore"));
  const QString tableKey = QStringLiteral("QVToggleHighlightingFileExtensions");
  QWidget* frame = m_table->wrapInStackView();
  m_table->setObjectName(tableKey);
  m_table->setAccessibleName(text(QStringLiteral("label"), tableKey));
  // Rows are maps with a "label" entry, the same shape as the default list in
  // registerZRNDefaults(); keep the two alike.
  m_table->setDefaultObject({{QStringLiteral("label"), QStringLiteral("extension")}});
  m_table->setCountsFromZero(false);
  m_table->bindTableToUserDefaultsKey(tableKey);
  m_table->setToolTip(text(QStringLiteral("toolTip"), tableKey));
  // The grid gets the frame, but the table itself joins the Tab loop and answers to
  // controlForKey(). The frame goes in first so that the table already belongs to the pane when
  // the Tab order is set.
  addSpanningView(frame);
  addControl(m_table, tableKey);
  beginSection(QStringLiteral("language"));
  // The index is stored, so a new language belongs at the end; inserting one earlier would shift
  // the saved choices. The registered default 0 is English.
  addPopUp(QStringLiteral("zrnLanguage"),
           {QStringLiteral("English"), QStringLiteral("Español"), QStringLiteral("Deutsch"),
            QStringLiteral("Français"), QStringLiteral("Nederlands"), QStringLiteral("Svenska"),
            QStringLiteral("עברית")});
  beginSection(QStringLiteral("markers"));
  // The marker characters also form part of the lookup key, as in
  // "ZRN.prefs.choice.SMART_ZRN_EMPH_UNDER.*", so the table needs an entry for each.
  addPopUp(QStringLiteral("SMART_ZRN_EMPH_UNDER"), {QStringLiteral("*"), QStringLiteral("_")});
  addPopUp(QStringLiteral("SMART_ZRN_STRONG_UNDER"), {QStringLiteral("**"), QStringLiteral("__")});
  addPopUp(QStringLiteral("zrnListMarker"),
           {QStringLiteral("*"), QStringLiteral("+"), QStringLiteral("-")});
  addPopUp(QStringLiteral("SMART_ZRN_TAB_LIST"),
           {QStringLiteral("<space>"), QStringLiteral("<tab>")});
  finishLayout();
}

void ZRNPreferencesView::snippetChanged() {
  keepExclusive(QStringLiteral("EXT_SNIPPET"), QStringLiteral("EXT_COMPLETE"));
}

void ZRNPreferencesView::completeChanged() {
  keepExclusive(QStringLiteral("EXT_COMPLETE"), QStringLiteral("EXT_SNIPPET"));
}

// The empty theme name skips the theme lookup, so the letters are always drawn.
QIcon ZRNPreferencesView::defaultIcon() { return paneIcon({}, QStringLiteral("ZRN")); }

void ZRNPreferencesView::registerZRNDefaults() {
  // Both keys of the exclusive pair start off. The marker pop-ups are given no default here.
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("EXT_COMPATIBILITY"), false},
      {QStringLiteral("QVUseSyntaxHighlighting"), true},
      {QStringLiteral("EXT_SMART"), true},
      {QStringLiteral("EXT_NO_LABELS"), false},
      {QStringLiteral("EXT_NOTES"), true},
      {QStringLiteral("EXT_RANDOM_FOOT"), false},
      {QStringLiteral("EXT_RANDOM_LABELS"), false},
      {QStringLiteral("EXT_SNIPPET"), false},
      {QStringLiteral("EXT_COMPLETE"), false},
      {QStringLiteral("EXT_TRANSCLUDE"), false},
      {QStringLiteral("QVToggleHighlightingFileExtensions"),
       QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("taskpaper")}}}},
      {QStringLiteral("zrnLanguage"), 0},
  });
}

}  // namespace preferences
