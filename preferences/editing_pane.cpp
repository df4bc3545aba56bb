/*
 * Builds the two-column editing pane and registers defaults for many of its switches. Controls are
 * created from their defaults keys while the constructor runs, and the wiki link checkbox alone
 * depends on a stored value read at that time. The registration is static and needs no pane.
 */
#include "preferences/editing_pane.h"

#include "platform/user_defaults.h"

namespace preferences {

EditingPreferencesView::EditingPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Editing"), parent) {
  // Shared by the checkboxes that ask for a tool tip; the others use the default options.
  const CheckboxOptions tip{.toolTip = true};
  beginColumn();
  beginSection(QStringLiteral("editing"));
  addCheckbox(QStringLiteral("SMART_PAIRS"), tip);
  addTextField(QStringLiteral("smartPairCharacters"), true);
  addCheckbox(QStringLiteral("SMART_PERIOD"), tip);
  addCheckbox(QStringLiteral("autocompleteLabels"), tip);
  addCheckbox(QStringLiteral("autocompleteFootnotes"));
  addCheckbox(QStringLiteral("SMART_TABS"), tip);
  addCheckbox(QStringLiteral("useElasticTabstops"), tip);
  addCheckbox(QStringLiteral("QVWrapPastedURLs"), tip);
  beginSection(QStringLiteral("macOS"));
  // The keys are plain char literals converted at run time, because QStringLiteral accepts only a
  // literal and not the loop variable. None of these eight keys is registered below.
  for (const char* key : {"checkSpelling", "correctSpelling", "checkGrammar", "smartQuotes",
                          "smartDashes", "smartLinks", "dataDetectors", "quiveraReplacement"})
    addCheckbox(QString::fromLatin1(key));

  beginColumn();
  beginSection(QStringLiteral("smartEnter"));
  addCheckbox(QStringLiteral("SMART_ENTER_HEADER_HASH"));
  addCheckbox(QStringLiteral("SMART_ENTER_HEADER_TC"));
  addCheckbox(QStringLiteral("SMART_ENTER_LIST"));
  // Indented, like the next one, to show as a sub-option of SMART_ENTER_LIST; each still has a key
  // of its own.
  addCheckbox(QStringLiteral("SMART_ENTER_LIST_2X"), {.indented = true});
  addCheckbox(QStringLiteral("SMART_ENTER_LIST_SAME"), {.indented = true});
  addCheckbox(QStringLiteral("SMART_ENTER_BLOCKQUOTE"));
  addCheckbox(QStringLiteral("SMART_ENTER_INDENT"));
  addCheckbox(QStringLiteral("SMART_ENTER_TABLE"));
  addCheckbox(QStringLiteral("SMART_ENTER_LINEBREAK"));
  beginSection(QStringLiteral("other"));
  addCheckbox(QStringLiteral("QVMakeLinksClickable"), tip);
  // Read once: a later change shows when the pane is next built.
  if (platform::UserDefaults::standard().boolValue(QStringLiteral("QVAllowWikiLinks")))
    addCheckbox(QStringLiteral("QVSupportWikiLinks"), tip);
  finishLayout();
}

QIcon EditingPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("accessories-text-editor"), QStringLiteral("\u270E"));
}

// The pair characters stand two by two, opening then closing: the 14 characters make seven pairs,
// in which quotes, asterisks and backticks pair with themselves. QVSupportWikiLinks is registered
// as on, but QVAllowWikiLinks, which decides whether its checkbox is built, gets no value here;
// unless that key is set elsewhere, the setting has a value but no visible switch.
void EditingPreferencesView::registerEditingDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("SMART_PAIRS"), true},
      {QStringLiteral("smartPairCharacters"), QStringLiteral("<>\"\"{}[]()**``")},
      {QStringLiteral("SMART_PERIOD"), true},
      {QStringLiteral("autocompleteLabels"), true},
      {QStringLiteral("autocompleteFootnotes"), true},
      {QStringLiteral("SMART_TABS"), true},
      {QStringLiteral("useElasticTabstops"), false},
      {QStringLiteral("QVWrapPastedURLs"), true},
      {QStringLiteral("SMART_ENTER_HEADER_HASH"), true},
      {QStringLiteral("SMART_ENTER_HEADER_TC"), false},
      {QStringLiteral("SMART_ENTER_LIST"), true},
      {QStringLiteral("SMART_ENTER_LIST_SAME"), true},
      {QStringLiteral("SMART_ENTER_BLOCKQUOTE"), true},
      {QStringLiteral("SMART_ENTER_INDENT"), true},
      {QStringLiteral("SMART_ENTER_TABLE"), true},
      {QStringLiteral("SMART_ENTER_LINEBREAK"), true},
      {QStringLiteral("QVMakeLinksClickable"), true},
      {QStringLiteral("QVSupportWikiLinks"), true},
  });
}

}  // namespace preferences
