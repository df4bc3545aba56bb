/*
 * Holds one text storage that several windows share, and moves its text to and from files. Loading
 * and saving end by marking the storage clean and calling updateTitles, which brings window titles
 * and the editedChanged signal into line with the storage's dirty state. Edits reach the same
 * function through an observer. Open documents are kept in a list of plain pointers that the
 * constructor and destructor maintain, and a document schedules its own deletion when its last
 * window closes.
 */
#include "app/text_document.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <utility>

#include "app/document_window.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "platform/alert.h"
#include "platform/folder_watcher.h"
#include "platform/localization.h"

namespace app {

namespace {
// Made on first use and holding plain pointers that own nothing; the destructor must remove its
// entry or documents() would hand out a dead one.
std::vector<TextDocument*>& allDocuments() {
  static std::vector<TextDocument*> list;
  return list;
}
}  // namespace

TextDocument::TextDocument() : m_storage(std::make_unique<editor::QVTextStorage>()) {
  m_storage->setUseSyntaxHighlighting(true);
  allDocuments().push_back(this);
  handleAction("saveDocument:", [this](QObject*) { save(); });
  handleAction("saveDocumentAs:", [this](QObject*) { saveAs(); });
  // The token is declared after m_storage, so it is destroyed before the storage it observes.
  m_editObserver =
      m_storage->addDidProcessEditingObserver([this](platform::TextStorage&) { updateTitles(); });
}

TextDocument::~TextDocument() {
  auto& list = allDocuments();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<TextDocument*>& TextDocument::documents() { return allDocuments(); }

// Returns a reference to the stored function, so assigning to the result replaces the panel for
// every later saveAs.
std::function<QString(const QString&)>& TextDocument::savePanel() {
  static std::function<QString(const QString&)> panel = [](const QString& suggested) {
    return QFileDialog::getSaveFileName(nullptr, {}, suggested);
  };
  return panel;
}

bool TextDocument::readFromFile(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  // Decoding finishes before the storage is touched, so a file that cannot be read or decoded
  // leaves the current text and path as they were.
  const auto text = editor::JNWTextEngine::textFromData(file.readAll());
  if (!text) {
    if (error) *error = QStringLiteral("The file's text could not be decoded.");
    return false;
  }
  m_storage->replaceCharacters({0, m_storage->length()}, *text);
  // Reset after the replacement, so undo cannot bring back the text from before the load; setClean
  // then drops the edit that the replacement itself made.
  m_storage->resetUndoStack();
  m_storage->setClean();
  m_path = QFileInfo(path).absoluteFilePath();
  updateTitles();
  return true;
}

void TextDocument::setUntitledText(const QString& text, const QString& displayName) {
  m_storage->replaceCharacters({0, m_storage->length()}, text);
  m_storage->resetUndoStack();
  m_storage->setClean();
  m_untitledName = displayName;
  updateTitles();
}

QString TextDocument::displayName() const {
  // A file name wins over the untitled name, so the first successful save changes the title.
  if (!m_path.isEmpty()) return QFileInfo(m_path).fileName();
  return m_untitledName.isEmpty() ? QStringLiteral("Untitled") : m_untitledName;
}

bool TextDocument::isDocumentEdited() const { return m_storage->isDirty(); }

bool TextDocument::writeToFile(const QString& path, QString* error) {
  QSaveFile file(path);
  const QByteArray bytes = m_storage->string().toUtf8();
  platform::FolderWatcher::noteOwnWrite(path);
  // QSaveFile writes a temporary file beside the target, flushes it to disk
  // and renames it over the target: a failure leaves the old file whole.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    // The tests run in order and stop at the first failure. A short write skips commit, and the
    // temporary file is then discarded. Path and clean state change only after commit succeeds.
    if (error) *error = file.errorString();
    return false;
  }
  m_path = QFileInfo(path).absoluteFilePath();
  m_storage->setClean();
  updateTitles();
  return true;
}

bool TextDocument::save() {
  if (m_path.isEmpty()) return saveAs();
  QString error;
  if (writeToFile(m_path, &error)) return true;
  platform::runAlert({QStringLiteral("The document could not be saved."),
                      error,
                      platform::AlertStyle::warning,
                      {}});
  return false;
}

bool TextDocument::saveAs() {
  // An untitled document named "Untitled" suggests Untitled.md in the home folder; one with a file
  // suggests its present path.
  const QString suggested =
      m_path.isEmpty() ? QDir::home().filePath(displayName() + ".md") : m_path;
  const QString path = savePanel()(suggested);
  if (path.isEmpty()) return false;
  QString error;
  if (writeToFile(path, &error)) return true;
  platform::runAlert({QStringLiteral("The document could not be saved."),
                      error,
                      platform::AlertStyle::warning,
                      {}});
  return false;
}

bool TextDocument::canClose() {
  if (!isDocumentEdited()) return true;
  const int answer = platform::runAlert(
      {QStringLiteral("Do you want to save the changes made to the document \"%1\"?")
           .arg(displayName()),
       QStringLiteral("Your changes will be lost if you don't save them."),
       platform::AlertStyle::warning,
       {QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Don't Save")}});
  // Choosing Save allows closing only if the save succeeds, so a cancelled panel or a failed write
  // keeps the window open. Cancel, the second button, matches neither test and gives false.
  if (answer == platform::kAlertFirstButtonReturn) return save();
  return answer == platform::kAlertThirdButtonReturn;
}

ZRNTextWindow* TextDocument::makeWindow() {
  auto* window = new ZRNTextWindow(*this);
  m_windows.push_back(window);
  updateTitles();
  return window;
}

void TextDocument::windowClosed(ZRNTextWindow* window) {
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
  // Deletion waits for the event loop, so the caller can still use the document while it finishes
  // closing.
  if (m_windows.empty()) deleteLater();
}

void TextDocument::destroyWindows() {
  // The list is emptied first and the loop runs over a local copy, so a windowClosed call during
  // the deletions cannot disturb the iteration.
  const auto windows = std::exchange(m_windows, {});
  for (ZRNTextWindow* window : windows) delete window->controller();
}

void TextDocument::setActiveTheme(const QString& name) {
  // Windows that already show the theme are skipped, which spares them a needless reapplication.
  for (auto* w : m_windows)
    if (w->activeTheme() != name) w->applyThemeNamed(name);
}

void TextDocument::setActiveCSS(const QString& name) {
  for (auto* w : m_windows)
    if (w->activeCSS() != name) w->applyCSSNamed(name);
}

void TextDocument::updateTitles() {
  const bool edited = isDocumentEdited();
  for (auto* w : m_windows) {
    // Plain text: an "&" in a file name is no mnemonic.
    w->setWindowTitle(displayName() + "[*]");
    // Qt shows the "[*]" in the title as a modified mark only while this flag is set.
    w->setWindowModified(edited);
  }
  // This runs after each processed edit, so the signal is sent only when the state flips: typing
  // ten letters into a clean document emits it once.
  if (edited != m_lastEdited) {
    m_lastEdited = edited;
    emit editedChanged(edited);
  }
}

}  // namespace app
