// resource_manager.h: the support folder and the resources shipped with the
// program (themes, style sheets, expansions, dictionaries): where the folder
// is, which resources of a kind exist, which file to use for one (the user's
// installed copy first), and installing or updating the shipped copies without
// silently overwriting a copy the user edited.
//
// Folder arguments are paths relative to the support folder, such as
// "Zarnith Software/Themes v2". The shipped resources lie flat in one folder
// that the program names (setBundleResourcePath). Two user-defaults records per
// file name remember what was installed and what the user declined:
// "resource - <file>" and "declined resource - <file>", each an MD5 digest in
// 32 lower-case hexadecimal digits.
//
// One instance per process: the first call of sharedControllerMadeBy() (or of
// sharedController()) makes it, of the class it names, and every later call of
// either returns that object; it lives until the process ends. The class
// operations reach the support folder through that instance, so a subclass's
// applicationSupportPath() applies. Questions go through JNWAlertManager (a
// test answers them with platform::ScriptedAlertResponder). Main thread only.
#ifndef APPCORE_KIT_RESOURCE_MANAGER_H_
#define APPCORE_KIT_RESOURCE_MANAGER_H_

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

class JNWResourceManager : public QObject {
  Q_OBJECT
 public:
  // The shared instance; made as a JNWResourceManager when no one made it yet.
  static JNWResourceManager& sharedController();

  // The shared app-group identifier; empty means none. Kept for the interface:
  // this platform has no group containers.
  QString appGroupID() const;
  void setAppGroupID(const QString& identifier);

  // The folder that holds "Zarnith Software" (supportFolderRule()).
  QString applicationSupportPath() const { return supportFolderRule(); }

  // The folder of the shipped resources (flat: no sub-folders are read).
  QString bundleResourcePath() const;
  void setBundleResourcePath(const QString& path);

  // Opens the old and the new support folders and asks the user to move their
  // files; "Done" stores YES under key. When both identifiers give the same
  // folder (always, here) it asks nothing and stores nothing. Leaves
  // appGroupID() at the new identifier.
  void migrateGroupID(const QString& oldIdentifier, const QString& newIdentifier,
                      const QString& key);

  // Stores an extension's folder; nothing reads the map.
  void mapExtensionToFolder(const QString& extension, const QString& folder);

  // --- class operations --------------------------------------------------------
  // Full paths of the shipped resources of the extension, in file-name order.
  static QStringList defaultResourceListForExtension(const QString& extension);
  // Names without extension of the shipped resources and, with checkInstalled,
  // of the files directly in the support sub-folder whose extension is exactly
  // extension; each once, in the file browser's order (case-insensitive,
  // digit runs as numbers).
  static QStringList resourceListForExtension(const QString& extension, const QString& folder,
                                              bool checkInstalled);
  // The installed file when it exists, else the shipped one; empty when
  // neither exists or the name is empty or holds a path separator.
  static QString filePathForResourceNamed(const QString& name, const QString& extension,
                                          const QString& folder);
  // MD5 of the bytes as 32 lower-case hexadecimal digits.
  static QString md5HashForData(const QByteArray& data);
  // Installs or updates one shipped file in the sub-folder; a copy the user
  // changed is replaced only when they agree. overWrite has no effect.
  static void installResource(const QString& shippedPath, const QString& folder,
                              bool overWrite = false);
  static void installDefaultResourcesForExtension(const QString& extension, const QString& folder);
  // Writes text as UTF-8 to folder/name.extension, asking first when the file
  // exists. False when the folder cannot be made, the user declines, or the
  // write fails.
  static bool installResource(const QString& text, const QString& name, const QString& extension,
                              const QString& folder);

  // The defaults keys of a file name's records.
  static QString installedRecordKey(const QString& fileName);
  static QString declinedRecordKey(const QString& fileName);

 protected:
  JNWResourceManager();
  ~JNWResourceManager() override;
  // Makes the shared instance with make() unless it exists; answers it.
  static JNWResourceManager& sharedControllerMadeBy(
      const std::function<JNWResourceManager*()>& make);
  // Where the support folder is; the default is the user's XDG data folder.
  virtual QString supportFolderRule() const;

 private:
  mutable std::mutex m_mutex;  // appGroupID is atomic, as a property
  QString m_appGroupID;
  QString m_bundleResourcePath;
  QHash<QString, QString> m_resourceMappingDictionary;
};

#endif  // APPCORE_KIT_RESOURCE_MANAGER_H_
