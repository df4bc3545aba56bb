/*
 * Builds the file settings pane in a full and a reduced form from one shared constructor, and
 * registers defaults for each form. Both public constructors end up in the protected one, which
 * takes the pane name and a flag. The forms use the same keys, so they share their stored values.
 */
#include "preferences/files_panes.h"

#include "platform/user_defaults.h"

namespace preferences {

FilesPreferencesView::FilesPreferencesView(QWidget* parent)
    : FilesPreferencesView(QStringLiteral("Files"), true, parent) {}

// With full false, the checkboxes "enableOSAutoSave" and "suggestFileNames" are left out;
// everything else is laid out the same. The name goes on to the base class, which is how it learns
// whether it is "Files" or "FilesLight".
FilesPreferencesView::FilesPreferencesView(const QString& name, bool full, QWidget* parent)
    : PreferencePaneView(name, parent) {
  beginColumn();
  beginSection(QStringLiteral("preferences"));
  if (full) addCheckbox(QStringLiteral("enableOSAutoSave"));
  addTextField(QStringLiteral("defaultTextFileExtension"));
  if (full) addCheckbox(QStringLiteral("suggestFileNames"));
  addCheckbox(QStringLiteral("syncTags"), {.toolTip = true});
  addCheckbox(QStringLiteral("mergeFileChanges"), {.toolTip = true});
  beginSection(QStringLiteral("lineEndings"));
  // The item words hold a backslash and a letter, as typed.
  addPopUp(QStringLiteral("saveTextLineEndings"),
           {QStringLiteral("Standard Unix/macOS (\\n)"), QStringLiteral("Windows (\\r\\n)"),
            QStringLiteral("Mac Classic (\\r)")});
  finishLayout();
}

QIcon FilesPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("document-open"), QStringLiteral("\u2750"));
}

void FilesPreferencesView::registerFilesDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("enableOSAutoSave"), true},
      {QStringLiteral("defaultTextFileExtension"), QStringLiteral("md")},
      {QStringLiteral("suggestFileNames"), false},
      {QStringLiteral("syncTags"), true},
      {QStringLiteral("mergeFileChanges"), true},
  });
}

FilesLightPreferencesView::FilesLightPreferencesView(QWidget* parent)
    : FilesPreferencesView(QStringLiteral("FilesLight"), false, parent) {}

// Leaves out the two keys that only the full form shows. The three values repeat those of
// registerFilesDefaults(), so a change to one list belongs in the other as well.
void FilesLightPreferencesView::registerFilesLightDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("defaultTextFileExtension"), QStringLiteral("md")},
      {QStringLiteral("syncTags"), true},
      {QStringLiteral("mergeFileChanges"), true},
  });
}

}  // namespace preferences
