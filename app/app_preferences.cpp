/*
 * Supplies the preference panes with their host and builds the window that holds them.
 * makePreferencesWindowController() installs the host, then walks the pane table, making each
 * pane, giving it a help address when a site is set, and wrapping it for the window. The host
 * sends the panes' requests on to the resource and announcement controllers. It also fills their
 * theme and CSS pop-ups and refills them when the resource controller signals a change, with the
 * user defaults holding the chosen names.
 */
#include "app/app_preferences.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

#include "app/resource_manager.h"
#include "appcore/kit/announcement_helper.h"
#include "appcore/kit/jnw_preferences_view_controller.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/preferences_window.h"
#include "platform/widgets/workspace.h"
#include "preferences/advanced_pane.h"
#include "preferences/announcements_panes.h"
#include "preferences/appearance_pane.h"
#include "preferences/critic_markup_pane.h"
#include "preferences/editing_pane.h"
#include "preferences/files_panes.h"
#include "preferences/general_pane.h"
#include "preferences/preferences_host.h"
#include "preferences/preview_pane.h"
#include "preferences/printing_pane.h"
#include "preferences/troubleshooting_pane.h"
#include "preferences/zrn_pane.h"

namespace app {
namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// Makes the folder when missing and shows it; nothing when it cannot be made.
void openSupportFolder(const QString& relative) {
  const QString path = QDir(QVResourceManager::applicationSupportPath()).filePath(relative);
  if (QDir().mkpath(path)) platform::revealInFileManager(path);
}

class AppPreferencesHost : public preferences::PreferencesHost {
 public:
  AppPreferencesHost() {
    // The connection's context is the resource controller, not the host, so nothing cuts it when
    // the host goes away; it relies on the static lifetime the host has in
    // installPreferencesHost().
    QObject::connect(&QVResourceManager::sharedController(), &QVResourceManager::resourcesChanged,
                     &QVResourceManager::sharedController(), [this] { refill(); });
  }

  void setThemeButton(platform::PopUpButton* button) override { adopt(button, "defaultTheme"); }
  void setPrintThemeButton(platform::PopUpButton* button) override {
    adopt(button, "QVPrintTheme");
  }
  void setCssButton(platform::PopUpButton* button) override { adopt(button, "defaultCSS"); }
  void updateThemeMenu() override { QVResourceManager::sharedController().updateThemeMenu(); }
  void updateCSSMenu() override { QVResourceManager::sharedController().updateCSSMenu(); }
  void openThemesFolder() override {
    openSupportFolder(QVResourceManager::kThemesFolder);
    updateThemeMenu();
  }
  void openCSSFolder() override {
    openSupportFolder(QVResourceManager::kCSSFolder);
    updateCSSMenu();
  }
  void openDictionariesFolder() override {
    openSupportFolder(QVResourceManager::kDictionariesFolder);
  }
  void openExpansionsFolder() override { openSupportFolder(QVResourceManager::kExpansionsFolder); }
  void showLastMessage() override { JNWAnnouncementHelper::sharedHelper().showLastMessage(); }
  void loadSignup() override { JNWAnnouncementHelper::sharedHelper().loadSignup(); }

 private:
  // A pop-up and the setting it edits. The QPointer turns null when the button is destroyed; slots
  // are not removed, so fill() passes over the dead ones.
  struct Slot {
    QPointer<platform::PopUpButton> button;
    QString key;
  };

  // Each item stores its title in the pop-up's key when chosen.
  void adopt(platform::PopUpButton* button, const QString& key) {
    m_slots.push_back({button, key});
    // activated is emitted for a choice by the user, not for setCurrentIndex(), so fill() can set
    // the selection without writing the setting back. The button as context ends the connection
    // with it.
    QObject::connect(button, &QComboBox::activated, button, [button, key](int index) {
      if (index >= 0) defaults().setValue(key, button->itemText(index));
    });
    fill(m_slots.back());
  }

  void refill() {
    for (const Slot& slot : m_slots) fill(slot);
  }

  static void fill(const Slot& slot) {
    if (!slot.button) return;
    const QStringList names = slot.key == QLatin1String("defaultCSS")
                                  ? QVResourceManager::CSSList()
                                  : QVResourceManager::themeList();
    slot.button->removeAllItems();
    for (const QString& name : names) slot.button->addItem({name, 0, {}, nullptr});
    // indexOf() gives the position of the stored name, 1 for the second of three, and -1 when the
    // name is not listed. Then the pop-up has no selection and the setting stays unchanged, so the
    // choice returns if the file does.
    slot.button->setCurrentIndex(names.indexOf(defaults().stringValue(slot.key)));
  }

  std::vector<Slot> m_slots;
};

QUrl helpURL(const QString& page) {
  const QUrl site(defaults().stringValue("QVHelpSiteURL"));
  if (site.scheme() != QLatin1String("https") || site.host().isEmpty()) return {};
  // Resolution replaces what follows the last slash of the site's path: help/x.html on /docs/
  // gives /docs/help/x.html, but on /docs it gives /help/x.html. A site in a subfolder therefore
  // needs the trailing slash.
  return site.resolved(QUrl(page));
}

// Couples a pane class with its labels. No pane is built until `make` is called, and each call
// gives a new widget without a parent, which the caller has to place.
template <class Pane>
PreferencePaneEntry entry(const char* identifier, const char* help) {
  return {QString::fromLatin1(identifier), QString::fromLatin1(help),
          [] { return static_cast<QWidget*>(new Pane); }, [] { return Pane::defaultIcon(); }};
}

}  // namespace

void installPreferencesHost() {
  static AppPreferencesHost host;
  preferences::setPreferencesHost(&host);
}

const std::vector<PreferencePaneEntry>& preferencePaneTable() {
  using namespace preferences;
  static const std::vector<PreferencePaneEntry> table = {
      entry<HaldenPreferencesView>("General", "help/preferences-general.html"),
      entry<AppearancePreferencesView>("Appearance", "help/preferences-appearance.html"),
      entry<EditingPreferencesView>("Editing", "help/preferences-editing.html"),
      entry<ZRNPreferencesView>("ZRN", "help/preferences-zrn.html"),
      entry<CriticMarkupPreferencesView>("CriticMarkup", "help/preferences-criticmarkup.html"),
      entry<PreviewPreferencesView>("Preview", "help/preferences-preview.html"),
      entry<FilesPreferencesView>("Files", "help/preferences-files.html"),
      entry<PrintingPreferencesView>("Printing", "help/preferences-printing.html"),
      entry<AdvancedPreferencesView>("Advanced", "help/preferences-advanced.html"),
      entry<AnnouncementsPreferencesView>("Announcements", "help/preferences-announcements.html"),
      entry<TroubleshootingPreferencesView>("Troubleshooting",
                                            "help/preferences-troubleshooting.html"),
  };
  return table;
}

std::unique_ptr<platform::WindowController> makePreferencesWindowController() {
  // The host goes in before any pane is made, so it is there for a pane that asks for it during
  // construction.
  installPreferencesHost();
  const auto& table = preferencePaneTable();
  // Every pane is at least as wide as the toolbar needs.
  const int minimumWidth = std::max(75 * static_cast<int>(table.size()), 850);
  std::vector<JNWPreferencesViewController*> controllers;
  for (const PreferencePaneEntry& row : table) {
    QWidget* pane = row.make();
    if (auto* shaped = qobject_cast<preferences::PreferencePaneView*>(pane)) {
      const QUrl help = helpURL(row.helpPage);
      if (help.isValid()) shaped->setHelpURL(help);
    }
    pane->setObjectName(row.identifier);
    // Eleven panes need 75 * 11 = 825, so the floor of 850 decides; a twelfth would raise the
    // minimum to 900. A pane that is already wider keeps its width.
    pane->resize(std::max(pane->width(), minimumWidth), pane->height());
    controllers.push_back(
        new JNWPreferencesViewController(row.identifier, pane, row.identifier, row.icon()));
  }
  auto* window = new platform::PreferencesWindow({controllers.begin(), controllers.end()},
                                                 QStringLiteral("Preferences"));
  auto owner = std::make_unique<platform::WindowController>(window);
  window->setWindowController(owner.get());
  // Parenting the controllers to the window's owner ties their lifetime to it: they are deleted
  // when it is.
  for (JNWPreferencesViewController* controller : controllers) controller->setParent(owner.get());
  return owner;
}

}  // namespace app
