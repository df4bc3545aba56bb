#include "app/zrn_text_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QUrl>
#include <array>
#include <chrono>
#include <cstdlib>
#include <new>

#include "app/document_window.h"
#include "app/qv_text_file_manager.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "appcore/kit/app_delegate.h"
#include "appcore/log/log.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "editor/view/qv_text_view.h"
#include "markup/engine.h"
#include "markup/writers/convert.h"
#include "platform/alert.h"
#include "platform/localization.h"
#include "platform/support_files.h"
#include "platform/user_defaults.h"
#include "platform/widgets/file_monitor.h"
#include "platform/widgets/file_saving.h"
#include "platform/widgets/window.h"
#include "platform/widgets/workspace.h"
#include "preview/engine/zrn_engine.h"
#include "textengine/completion.h"
#include "textengine/diff/diff.h"

namespace app {
namespace {

constexpr std::uint64_t kDocumentDomain = 8;
constexpr std::uint64_t kFileChangeDomain = 12;

// A window shows a text this long whose parse has not ended within the wait,
// and highlights it when its parse ends: the window and typing come first.
constexpr qsizetype kLateHighlightLength = qsizetype(1) << 22;
constexpr std::chrono::milliseconds kLateHighlightWait{1000};

// The saves after which the windows' edited marks go: an autosave in place
// among them, since on this desktop a title's mark says the file does not
// hold the window's text.
bool clearsEditedMark(platform::SaveOperation operation) {
  return operation == platform::SaveOperation::save ||
         operation == platform::SaveOperation::saveAs ||
         operation == platform::SaveOperation::saveTo ||
         operation == platform::SaveOperation::autosaveInPlace;
}

// Names the document in event-log entries without its path; empty when untitled.
QByteArray pathHash(const QString& path) {
  if (path.isEmpty()) return {};
  char* hash = path_hash_string(path.toUtf8().constData());
  QByteArray text(hash ? hash : "");
  std::free(hash);
  return text;
}

void logEvent(bool error, std::uint64_t domain, const QString& text, const QString& path) {
  const QByteArray description = text.toUtf8();
  const QByteArray context = pathHash(path);
  if (error)
    app_log_error(domain, description.constData(), context.constData());
  else
    app_log_info(domain, description.constData(), context.constData());
}

// What `text` holds of the edits that made `draft` of `base`, line by line:
// held where each line the draft added stands in it at least as often as in
// the draft and each line the draft removed no more often, lost where not.
// A line added or removed that stands more than once in any of the three
// leaves it in doubt: which copy each side edited cannot be told, and the
// same count may hold one side's edit where both made one. Blank lines (the
// empty piece after a final line break too) count for nothing: added or
// removed alone, a blank line could have stood only elsewhere in its own
// run of blank lines, which makes the same text; added or removed with
// other lines, those lines tell.
enum class Held { held, lost, inDoubt };

Held heldEdits(const QString& base, const QString& draft, const QString& text) {
  QHash<QStringView, std::array<qsizetype, 3>> counts;
  const QString* texts[] = {&base, &draft, &text};
  for (std::size_t i = 0; i < 3; ++i)
    for (const QStringView line : QStringView(*texts[i]).tokenize(u'\n'))
      if (!line.trimmed().isEmpty()) ++counts[line][i];
  bool doubt = false;
  for (const std::array<qsizetype, 3>& n : counts) {
    if (n[1] == n[0]) continue;
    if (n[1] > n[0] && n[2] < n[1]) return Held::lost;
    if (n[1] < n[0] && n[2] > n[1]) return Held::lost;
    doubt = doubt || n[0] > 1 || n[1] > 1 || n[2] > 1;
  }
  return doubt ? Held::inDoubt : Held::held;
}

}  // namespace

int exportFormatForType(const QString& type) {
  static const std::pair<const char*, int> kAliases[] = {
      {"vnd.oasis.opendocument.text", OUTPUT_ODT},
      {"vnd.oasis.opendocument.text-flat-xml", OUTPUT_FODT},
  };
  for (const platform::FileType& row : textDocumentFileTypes()) {
    if (row.identifier == type && !row.editable) return row.formatCode;
  }
  for (const auto& [name, format] : kAliases) {
    if (type == QLatin1String(name)) return format;
  }
  return -1;
}

std::vector<platform::FileType> textDocumentFileTypes() {
  using platform::FileType;
  return {
      {kZarnithTextType, "Zarnith text", {"zrn", "md", "markdown"}, {"text/markdown"}, {kTextType}},
      {kTextType, "Plain text", {"txt", "text"}, {"text/plain"}, {}},
      {kOPMLType, "OPML", {"opml"}, {"text/x-opml", "text/x-opml+xml"}, {}, OUTPUT_OPML},
      {kITMZType, "iThoughts", {"itmz"}, {}, {}, OUTPUT_ITMZ},
      {"public.html", "HTML", {"html"}, {"text/html"}, {}, OUTPUT_HTML, false},
      {"org.idpf.epub-container",
       "EPUB",
       {"epub"},
       {"application/epub+zip"},
       {},
       OUTPUT_EPUB,
       false},
      {"org.tug.tex", "LaTeX", {"tex"}, {"text/x-tex"}, {}, OUTPUT_LATEX, false},
      {"org.oasis.opendocument.text.flat",
       "Flat OpenDocument",
       {"fodt"},
       {"application/vnd.oasis.opendocument.text-flat-xml"},
       {},
       OUTPUT_FODT,
       false},
      {"org.oasis.opendocument.text",
       "OpenDocument",
       {"odt"},
       {"application/vnd.oasis.opendocument.text"},
       {},
       OUTPUT_ODT,
       false},
      {"org.textbundle.compressed",
       "TextBundle",
       {"textpack"},
       {},
       {},
       OUTPUT_TEXTBUNDLE_COMPRESSED,
       false},
      {"net.zarnith.transcluded", "Transcluded text", {"zrn"}, {}, {}, OUTPUT_MARKUP, false},
  };
}

ZRNTextDocument::ZRNTextDocument(platform::UserDefaults* defaults, QObject* parent)
    : platform::Document(parent), m_defaults(defaults) {
  handleAction(QStringLiteral("transcludeToNewDocument:"),
               [this](QObject*) { transcludeToNewDocument(); });
  handleAction(QStringLiteral("diffToCriticMarkup:"), [this](QObject*) { diffToCriticMarkup(); });
  handleAction(QStringLiteral("openWithMarked:"), [this](QObject*) { openWithMarked(); });
  handleAction(QStringLiteral("openFolderInTidewell:"),
               [this](QObject*) { openFolderInTidewell(); });
  handleAction(QStringLiteral("newWindow:"), [this](QObject*) {
    if (documentController() && !documentController()->mayMakeWindow()) return;
    if (ZRNTextWindow* window = newWindowController()) window->controller()->showWindow();
  });
  m_defaultCSSObserver =
      this->defaults().observe(QStringLiteral("defaultCSS"), [this] { defaultCSSChanged(); });
  m_defaultThemeObserver =
      this->defaults().observe(QStringLiteral("defaultTheme"), [this] { defaultThemeChanged(); });
  onEditedChanged = [](platform::Document* document) {
    if (auto* controller = document->documentController()) controller->noteDocumentEdited(document);
  };
}

ZRNTextDocument::~ZRNTextDocument() {
  // The windows show the storage this document owns: they go first.
  destroyWindows();
  m_storageObserver.reset();
}

void ZRNTextDocument::destroyWindows() {
  m_closing = true;
  std::vector<platform::WindowController*> controllers;
  for (const auto& controller : windowControllers()) controllers.push_back(controller.get());
  for (platform::WindowController* controller : controllers) takeWindowController(controller);
}

void ZRNTextDocument::close() {
  m_closing = true;
  platform::Document::close();
}

std::vector<ZRNTextWindow*> ZRNTextDocument::textWindows() const {
  std::vector<ZRNTextWindow*> windows;
  for (const auto& controller : windowControllers()) {
    if (!controller->isWindowLoaded()) continue;
    if (auto* window = qobject_cast<ZRNTextWindow*>(controller->window()))
      windows.push_back(window);
  }
  return windows;
}

std::vector<editor::QVTextView*> ZRNTextDocument::textViews() const {
  std::vector<editor::QVTextView*> views;
  for (ZRNTextWindow* window : textWindows()) {
    QVViewController* content = window->viewController();
    if (editor::QVTextView* view = content ? content->textView() : nullptr) views.push_back(view);
  }
  return views;
}

void ZRNTextDocument::windowWillClose(ZRNTextWindow* window) {
  std::unique_ptr<platform::WindowController> controller =
      takeWindowController(window->controller());
  // The window is closing now: its controller (and so the window) goes later.
  if (controller) controller.release()->deleteLater();
}

void ZRNTextDocument::setInitialText(const QString& text) {
  if (m_storage) return;
  m_pendingText = text;
}

// The storage the first window links; one made while reading (a large
// text's parse started there) is kept.
void ZRNTextDocument::makeStorage() {
  if (!m_ownedStorage) {
    m_ownedStorage = std::make_unique<editor::QVTextStorage>(&defaults());
    m_ownedStorage->setLateHighlighting(kLateHighlightLength, kLateHighlightWait);
  }
  m_ownedStorage->setUseSyntaxHighlighting(
      defaults().boolValue(QStringLiteral("QVUseSyntaxHighlighting")));
}

// Whether reading a text this long starts its parse for the first window's
// storage, before there is a window.
bool ZRNTextDocument::parsesWhileReading(qsizetype length) {
  return !m_storage && length >= editor::QVTextStorage::largeTextLength() &&
         defaults().boolValue(QStringLiteral("QVUseSyntaxHighlighting"));
}

ZRNTextWindow* ZRNTextDocument::newWindowController() {
  const std::vector<ZRNTextWindow*> existing = textWindows();
  const bool first = existing.empty();
  if (!m_storage) makeStorage();
  editor::QVTextStorage& storage = m_storage ? *m_storage : *m_ownedStorage;
  // The text the first window links is parsed while the window is built.
  if (first && !m_storage && m_pendingText) storage.prepareText(firstStorageText());
  auto* window = new ZRNTextWindow(*this, storage);
  addWindowController(std::unique_ptr<platform::WindowController>(window->controller()));
  window->resize(800, 500);
  QVViewController* content = window->viewController();
  content->view();
  if (!filePath().isEmpty()) content->setBaseURL(QUrl::fromLocalFile(filePath()));
  if (!first) {
    ZRNTextWindow* model = existing.front();
    if (!model->activeTheme().isEmpty()) window->applyThemeNamed(model->activeTheme());
    if (!model->activeCSS().isEmpty()) window->applyCSSNamed(model->activeCSS());
  } else {
    window->restoreFrameForPath(filePath());
    window->applyDefaultThemeForPath(filePath());
    window->applyDefaultCSSForPath(filePath());
    m_activeTheme = window->activeTheme();
    m_activeCSS = window->activeCSS();
    if (m_activeTheme == defaults().stringValue(QStringLiteral("defaultTheme")))
      m_usesDefaultTheme = true;
    if (m_activeCSS == defaults().stringValue(QStringLiteral("defaultCSS")))
      m_usesDefaultCSS = true;
    linkTextStorage(&storage);
    for (const QString& name : QVResourceManager::expansionList())
      storage.loadExpansionFromFile(QVResourceManager::filePathForExpansion(name));
    for (const QString& name : QVResourceManager::dictionaryList()) {
      if (const std::optional<QByteArray> list =
              platform::readSupportFile(QVResourceManager::filePathForDictionary(name),
                                        static_cast<std::int64_t>(kWordListFileLimit), "word list"))
        storage.addCompletionWordList(QString::fromUtf8(*list));
    }
  }
  if (auto* text = content->textView()) text->setFocus();
  updateWindows();
  return window;
}

void ZRNTextDocument::setActiveTheme(const QString& name) {
  if (m_activeTheme.isNull() || m_activeTheme == name) return;
  m_activeTheme = name;
  m_usesDefaultTheme = name == defaults().stringValue(QStringLiteral("defaultTheme"));
  for (ZRNTextWindow* window : textWindows())
    if (window->activeTheme() != name) window->applyThemeNamed(name);
}

void ZRNTextDocument::setActiveCSS(const QString& name) {
  if (m_activeCSS.isNull() || m_activeCSS == name) return;
  m_activeCSS = name;
  m_usesDefaultCSS = name == defaults().stringValue(QStringLiteral("defaultCSS"));
  for (ZRNTextWindow* window : textWindows())
    if (window->activeCSS() != name) window->applyCSSNamed(name);
}

void ZRNTextDocument::defaultThemeChanged() {
  if (!m_usesDefaultTheme) return;
  for (ZRNTextWindow* window : textWindows()) window->applyDefaultTheme();
}

void ZRNTextDocument::defaultCSSChanged() {
  if (!m_usesDefaultCSS) return;
  for (ZRNTextWindow* window : textWindows()) window->applyDefaultCSS();
}

// Titles, edited marks and base URLs follow the document's name and file.
void ZRNTextDocument::updateWindows() {
  const bool pathChanged = filePath() != m_lastPath;
  m_lastPath = filePath();
  if (pathChanged && !textWindows().empty()) textWindows().front()->renameFrameForPath(filePath());
  for (ZRNTextWindow* window : textWindows()) {
    // Plain text: an "&" in a file name is no mnemonic, its "[*]" no edited mark.
    window->setWindowTitle(
        QString(displayName()).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")) +
        QStringLiteral("[*]"));
    window->setWindowModified(m_windowsEdited);
    if (pathChanged && !filePath().isEmpty())
      window->viewController()->setBaseURL(QUrl::fromLocalFile(filePath()));
  }
}

platform::UserDefaults& ZRNTextDocument::defaults() const {
  return m_defaults ? *m_defaults : platform::UserDefaults::standard();
}

QString ZRNTextDocument::storageText() const {
  if (m_storage) return m_storage->string();
  return m_pendingText.value_or(m_lastFileText);
}

std::uint64_t ZRNTextDocument::currentHash() const {
  return m_storage ? m_storage->undoStackHash() : 0;
}

QString ZRNTextDocument::documentText() const { return storageText(); }

void ZRNTextDocument::setDocumentText(const QString& text) {
  if (!m_storage) {
    m_pendingText = text;
    return;
  }
  m_storage->replaceCharacters({0, m_storage->length()}, text);
}

void ZRNTextDocument::linkTextStorage(editor::QVTextStorage* storage) {
  m_storage = storage;
  m_storageObserver = {};
  if (!storage) return;
  // Text that differs from the file's (tags taken into its metadata) is an
  // edit of the file's text, so that it is saved.
  const bool edit = pendingTextIsAnEdit();
  // A document edited before it had a storage (a duplicate) stays edited
  // until it is saved: no state of the new undo stack is the saved one.
  const bool editedBefore = platform::Document::isDocumentEdited();
  const std::optional<QString> first =
      m_pendingText ? std::optional(firstStorageText()) : std::nullopt;
  const std::optional<QString> pending = std::exchange(m_pendingText, std::nullopt);
  // The bytes read for the text are taken as its UTF-8 form.
  const bool fromBytes = first && first->size() == m_fileBytesText.size() &&
                         first->constData() == m_fileBytesText.constData();
  const QByteArray utf8 = fromBytes ? std::exchange(m_fileBytes, {}) : QByteArray();
  m_fileBytes = QByteArray();
  m_fileBytesText = QString();
  if (first) {
    m_replacing = true;
    storage->loadText(*first, utf8);
    m_replacing = false;
  } else {
    storage->resetUndoStack();
  }
  m_fileHash = m_savedHash = editedBefore ? kNoSavedState : currentHash();
  markStorageClean();
  m_storageObserver = storage->addDidProcessEditingObserver([this](platform::TextStorage&) {
    if (!m_replacing) updateChangeCount(platform::ChangeKind::done);
  });
  if (edit) storage->replaceCharacters({0, storage->length()}, *pending);
  // An untitled draft's text is no file's text.
  if (std::exchange(m_restoredDraft, false) && !edit) markUnlikeFile();
}

QByteArray ZRNTextDocument::draftData() const {
  QByteArray data = storageText().toUtf8();
  if (data.isNull()) data = QByteArray("");
  return data;
}

QByteArray ZRNTextDocument::draftBaseData() const {
  if (filePath().isEmpty() || m_lastFileText.isNull()) return {};
  QByteArray base = m_lastFileText.toUtf8();
  if (base.isNull()) base = QByteArray("");
  return base;
}

platform::Document::DraftRestore ZRNTextDocument::restoreDraftData(const QByteArray& data,
                                                                   const QByteArray& base) {
  if (m_storage) return DraftRestore::held;
  QString text = QString::fromUtf8(data);
  if (filePath().isEmpty()) {
    // An empty text kept beside its file's window is the writer's version.
    if (text.isEmpty() && keptFrom().isEmpty()) return DraftRestore::held;
  } else if (!base.isNull()) {
    const QString baseText = QString::fromUtf8(base);
    if (baseText != m_lastFileText && text != m_lastFileText) {
      // Another program changed the file since the draft's edits began: its
      // changes and the draft's are merged as a window's are. A draft
      // without edits of its own is a version the file no longer holds.
      using editor::JNWTextEngine;
      if (text == baseText || !defaults().boolValue(QStringLiteral("mergeFileChanges")))
        return DraftRestore::conflicts;
      JNWTextEngine::WindowMerge merge =
          JNWTextEngine::mergeIntoWindow(baseText, m_lastFileText, text);
      if (merge.outcome == JNWTextEngine::MergeOutcome::failed) return DraftRestore::conflicts;
      if (merge.outcome == JNWTextEngine::MergeOutcome::replaced) {
        // The file's text back, though the draft differs from it: the draft
        // goes only when the file holds its edits; a merge that dropped
        // one, or may have, leaves the draft in view.
        if (merge.text == m_lastFileText) {
          switch (heldEdits(baseText, text, m_lastFileText)) {
            case Held::held:
              break;
            case Held::lost:
              return DraftRestore::conflicts;
            case Held::inDoubt:
              return DraftRestore::inDoubt;
          }
        }
        text = std::move(merge.text);
      }
    }
  }
  if (!filePath().isEmpty() && text == m_lastFileText) return DraftRestore::held;
  m_pendingText = text;
  m_restoredDraft = true;
  return DraftRestore::restored;
}

bool ZRNTextDocument::pendingTextIsAnEdit() const {
  return m_pendingText && !m_lastFileText.isNull() && *m_pendingText != m_lastFileText;
}

QString ZRNTextDocument::firstStorageText() const {
  return pendingTextIsAnEdit() || !m_pendingText ? m_lastFileText : *m_pendingText;
}

void ZRNTextDocument::makeWindowControllers() {
  if (windowControllerMaker)
    windowControllerMaker(this);
  else
    newWindowController();
  // A document shown from its file follows that file's outside changes.
  monitorFile();
}

bool ZRNTextDocument::isDocumentEdited() const {
  if (!m_storage) return platform::Document::isDocumentEdited();
  return currentHash() != m_fileHash;
}

void ZRNTextDocument::setWindowsEdited(bool edited) {
  m_windowsEdited = edited;
  // Each key reports the edited state again: a window already showing it is
  // left alone (setting it re-titles the window and notifies the tab bar).
  for (const auto& controller : windowControllers()) {
    if (controller->isWindowLoaded() && controller->window()->isWindowModified() != edited)
      controller->window()->setWindowModified(edited);
  }
}

void ZRNTextDocument::updateChangeCount(platform::ChangeKind kind) {
  if (m_storage && m_savedHash == currentHash()) {
    platform::Document::updateChangeCount(platform::ChangeKind::cleared);
    setWindowsEdited(false);
    markStorageClean();
  } else {
    platform::Document::updateChangeCount(kind);
    setWindowsEdited(true);
  }
}

// The storage's dirty mark tells the preview that follows saves whether the
// text is the file's.
void ZRNTextDocument::markStorageClean() {
  if (!m_storage || !m_storage->isDirty()) return;
  m_storage->setClean();
  for (ZRNTextWindow* window : textWindows()) window->viewController()->textMatchesFile();
}

void ZRNTextDocument::markUnlikeFile() {
  if (!m_storage) {
    platform::Document::updateChangeCount(platform::ChangeKind::done);
    return;
  }
  // No undo state is the file's now. The autosave timer is left alone: the
  // change came from outside, and only the user's own edits autosave.
  m_fileHash = m_savedHash = kNoSavedState;
  setWindowsEdited(true);
}

void ZRNTextDocument::updateChangeCountWithToken(long token, platform::SaveOperation operation) {
  if (!m_storage) {
    platform::Document::updateChangeCountWithToken(token, operation);
    return;
  }
  updateChangeCount(platform::ChangeKind::done);
}

void ZRNTextDocument::markClean() {
  m_fileHash = m_savedHash = currentHash();
  updateChangeCount(platform::ChangeKind::done);
}

bool ZRNTextDocument::readFromData(const QByteArray& data, const QString& type, QString* error) {
  const QString standard = QVTextFileManager::standardizeUTI(type).value_or(kTextType);
  std::optional<QString> text;
  QByteArray utf8;  // the data, when it is the text's UTF-8 form
  QString cause = QStringLiteral("The file is not text, or its encoding could not be recognised.");
  if (standard == QLatin1String(kITMZType)) {
    cause = QStringLiteral("The file is not an iThoughts map, or it is damaged.");
    text =
        QVTextFileManager::ZRNTextFromITMZData(data, filePath(), largestReadableFile(type), &cause);
  } else if (standard == QLatin1String(kOPMLType)) {
    text = QVTextFileManager::ZRNTextFromOPMLData(data);
    cause = QStringLiteral("The OPML file could not be converted.");
  } else {
    // The first window's storage takes the file's text (tags reconciled or
    // not): a large one is parsed from here on, while it is decoded and the
    // window is built.
    if (parsesWhileReading(data.size())) {
      makeStorage();
      m_ownedStorage->prepareUtf8Text(data);
    }
    text = editor::JNWTextEngine::textFromData(data, &utf8);
  }
  if (!text) {
    if (error) *error = cause;
    logEvent(true, kDocumentDomain, QStringLiteral("Error reading document from %1").arg(standard),
             filePath());
    return false;
  }
  logEvent(false, kDocumentDomain, QStringLiteral("Read document from %1").arg(standard),
           filePath());
  if (m_storage && !m_lastFileText.isNull()) {
    reconcile(*text, data);
  } else {
    m_lastFileText = *text;
    m_tookFileText = true;
    // The parse of the file's bytes is kept for their text, or one of the
    // text started.
    if (parsesWhileReading(text->size())) {
      makeStorage();
      m_ownedStorage->prepareText(*text);
    }
    if (m_storage) {
      replaceWithFileText(*text);
      markClean();
    } else {
      m_pendingText = *text;
      // The storage linked next takes these bytes for the file's text.
      m_fileBytes = utf8;
      m_fileBytesText = utf8.isNull() ? QString() : m_lastFileText;
      // The first read reconciles the file's tags with the "tags" metadata.
      QString tagged = *text;
      if (!filePath().isEmpty() &&
          QVTextFileManager::reconcileTags(filePath(), tagged, &defaults()) ==
              editor::JNWTextEngine::kUpdateMetadataTags)
        m_pendingText = tagged;
    }
  }
  return true;
}

QString ZRNTextDocument::textForWriting() const { return withSavedLineEndings(storageText()); }

bool ZRNTextDocument::writesTextAs(const QString& text, const QByteArray& bytes) const {
  const QString standard = QVTextFileManager::standardizeUTI(fileType()).value_or(fileType());
  if (standard == QLatin1String(kOPMLType) || standard == QLatin1String(kITMZType) ||
      exportFormatForType(fileType()) >= 0)
    return false;
  return withSavedLineEndings(text).toUtf8() == bytes;
}

QString ZRNTextDocument::withSavedLineEndings(const QString& text) const {
  switch (defaults().integerValue(QStringLiteral("saveTextLineEndings"))) {
    case 1:
      return editor::JNWTextEngine::convertStringToWindowsLineEndings(text);
    case 2:
      return editor::JNWTextEngine::convertStringToOldMacLineEndings(text);
    default:
      return text;
  }
}

std::optional<QByteArray> ZRNTextDocument::exportToFormat(int format, QString* error) const {
  const QString text = storageText();
  if (!QVTextFileManager::checkEncodable(text, true, error)) return std::nullopt;
  // A short-lived wrapper with the document's transclusion base and CSS.
  preview::ZRNEngine engine;
  if (!filePath().isEmpty()) {
    engine.setTransclusionFilePath(filePath());
    engine.setTransclusionFolderPath(QFileInfo(filePath()).absolutePath());
  }
  if (defaults().boolValue(QStringLiteral("QVIncludeCSS")) && !m_activeCSS.isEmpty())
    engine.setCssPath(QVResourceManager::filePathForCSS(m_activeCSS));
  QByteArray data = engine.exportText(text, format);
  if (data.isNull()) {
    *error = QStringLiteral("The export produced nothing.");
    return std::nullopt;
  }
  return data;
}

std::optional<QByteArray> ZRNTextDocument::dataOfType(const QString& type, QString* error) {
  QString cause;
  const QString written = storageText();
  const QString text = textForWriting();
  std::optional<QByteArray> data;
  const QString standard = QVTextFileManager::standardizeUTI(type).value_or(type);
  const bool isOPML = standard == QLatin1String(kOPMLType);
  const bool isITMZ = standard == QLatin1String(kITMZType);
  const int format = exportFormatForType(type);
  if (isOPML || isITMZ || format >= 0) {
    if (QVTextFileManager::checkEncodable(text, true, &cause)) {
      if (isOPML)
        data = QVTextFileManager::OPMLDataFromZRNText(text);
      else if (isITMZ)
        data = QVTextFileManager::ITMZDataFromZRNText(text);
      else
        data = exportToFormat(format, &cause);
      if (!data && cause.isEmpty()) cause = QStringLiteral("The text could not be converted.");
    }
    defaults().setValue(QStringLiteral("ZRNLastExportType"), type);
  } else if (QVTextFileManager::checkEncodable(text, false, &cause)) {
    data = text.toUtf8();
  }
  logEvent(!data, kDocumentDomain,
           data ? QStringLiteral("Export document to %1").arg(type)
                : QStringLiteral("Error exporting document to %1").arg(type),
           filePath());
  if (!data) {
    if (error) *error = cause;
    return std::nullopt;
  }
  m_writtenText = written;
  return data;
}

platform::WriteResult ZRNTextDocument::saveToPath(const QString& path, const QString& type,
                                                  platform::SaveOperation operation,
                                                  const Completion& completion) {
  const std::uint64_t hash = currentHash();
  m_writtenText.clear();
  // The save panel has no tag field: a new file takes the document's tags,
  // those of the file it came from among them.
  const bool carryTags = operation == platform::SaveOperation::saveAs &&
                         defaults().boolValue(QStringLiteral("syncTags"));
  const QSet<QString> tags = carryTags ? allTags() : QSet<QString>();
  return platform::Document::saveToPath(path, type, operation, [=, this](const QString& error) {
    if (error.isEmpty() && QFileInfo(path).absoluteFilePath() == filePath()) {
      // The text that was written, not what was typed while it was written.
      m_lastFileText = m_writtenText;
      if (clearsEditedMark(operation)) m_savedHash = hash;
      m_fileHash = hash;
      updateChangeCount(platform::ChangeKind::done);
      monitorFile();
    }
    if (error.isEmpty()) updateWindows();
    if (error.isEmpty() && carryTags)
      platform::setFileTags(path, QStringList(tags.begin(), tags.end()));
    if (completion) completion(error);
  });
}

std::int64_t ZRNTextDocument::largestReadableFile(const QString&) const {
  return QVTextFileManager::largestReadableFile();
}

bool ZRNTextDocument::revertToContentsOfPath(const QString& path, const QString& type,
                                             QString* error) {
  const std::optional<platform::FileStamp> stamp = platform::FileStamp::of(path);
  std::optional<QByteArray> data =
      platform::readRegularFile(path, error, largestReadableFile(type));
  if (!data) return false;
  const QString previous = m_lastFileText;
  m_lastFileText = QString();  // a revert replaces; it never merges
  if (!readFromData(*data, type, error)) {
    m_lastFileText = previous;
    return false;
  }
  setFileModificationDate(QFileInfo(path).fileTime(QFileDevice::FileModificationTime));
  if (QFileInfo(path).absoluteFilePath() == filePath()) {
    setFileVersion(stamp, *data);
    m_declinedStamp.reset();
  }
  return true;
}

QStringList ZRNTextDocument::writableTypesForSaveOperation(
    platform::SaveOperation operation) const {
  QStringList types = platform::Document::writableTypesForSaveOperation(operation);
  // The preselection (the first type) belongs to the panel; the document's
  // own type stays as it is.
  QString first;
  if (operation == platform::SaveOperation::saveTo)
    first = defaults().stringValue(QStringLiteral("ZRNLastExportType"));
  else if (operation == platform::SaveOperation::saveAs)
    first = QString::fromLatin1(kTextType);
  if (!first.isEmpty() && types.removeAll(first) > 0) types.prepend(first);
  return types;
}

namespace {
bool isTextType(const QString& type) {
  return type == QLatin1String(kTextType) || type == QLatin1String("public.plain-text") ||
         type == QLatin1String(kZarnithTextType);
}
}  // namespace

QString ZRNTextDocument::fileNameExtensionForType(const QString& type,
                                                  platform::SaveOperation operation) const {
  const QString extension = defaults().stringValue(QStringLiteral("defaultTextFileExtension"));
  if (isTextType(type) && !extension.isEmpty()) return extension;
  return platform::Document::fileNameExtensionForType(type, operation);
}

void ZRNTextDocument::prepareSavePanel(platform::SavePanelRequest& request) {
  const QString base = QFileInfo(request.nameFieldValue).completeBaseName();
  if (defaults().boolValue(QStringLiteral("suggestFileNames")) && base == displayName()) {
    if (auto title = QVTextFileManager::guessTitleForString(storageText())) {
      if (auto name = QVTextFileManager::fileNameForTitle(*title)) {
        const QString extension = QFileInfo(request.nameFieldValue).suffix();
        request.nameFieldValue = extension.isEmpty() ? *name : *name + QLatin1Char('.') + extension;
      }
    }
  }
  // A text document may be saved under any extension the user types.
  if (isTextType(fileType()) && isTextType(request.selectedType))
    request.allowsOtherFileTypes = true;
  if (defaults().boolValue(QStringLiteral("syncTags"))) {
    const QSet<QString> tags = allTags();
    request.tagNames = QStringList(tags.begin(), tags.end());
  }
}

void ZRNTextDocument::monitorFile() {
  if (filePath().isEmpty()) return;
  if (m_monitor && m_monitor->path() == filePath()) return;
  m_monitor =
      platform::FileMonitor::monitorFile(filePath(), [this](bool) { presentedItemDidChange(); });
}

void ZRNTextDocument::presentedItemDidChange() {
  // A closed document, deleted later, follows its file no more.
  if (m_closing) return;
  // One change at a time: a change that arrives while the alert is open runs after it.
  if (m_handlingChange) {
    m_changePending = true;
    return;
  }
  m_handlingChange = true;
  do {
    m_changePending = false;
    app_log_debug(kFileChangeDomain, "Backing file changed.", pathHash(filePath()).constData());
    app_log_debug(kFileChangeDomain,
                  isDocumentEdited() ? "Document is dirty." : "Document is clean.",
                  pathHash(filePath()).constData());
    const QFileInfo info(filePath());
    if (!info.isFile()) {
      // Gone: the window holds the only copy of the text; the next save recreates the file.
      markUnlikeFile();
      continue;
    }
    const QDateTime date = info.fileTime(QFileDevice::FileModificationTime);
    // Compared by stamp, then by bytes: the version the window holds, or the
    // last one it kept its own text beside, is no change.
    const std::optional<platform::FileStamp> stamp = platform::FileStamp::of(filePath());
    const auto sameStamp = [&](const std::optional<platform::FileStamp>& seen) {
      return stamp && seen && *stamp == *seen && seen->conclusive;
    };
    if (sameStamp(fileStamp()) || sameStamp(m_declinedStamp)) continue;
    // The version's own stamp, not yet conclusive, as after a save: its
    // bytes are being compared off the main thread, which reports a change.
    if (stamp && fileStamp() && *stamp == *fileStamp() && confirmsFileVersion()) continue;
    QString cause;
    bool tooLarge = false;
    bool read = false;
    try {
      std::optional<QByteArray> data =
          platform::readRegularFile(filePath(), &cause, largestReadableFile(fileType()), &tooLarge);
      const platform::FileDigest digest =
          data ? platform::FileDigest::of(*data) : platform::FileDigest();
      if (data && digest == fileDigest()) {
        // The same bytes (a touch, a rewrite, an identical copy): the window
        // keeps its text and its edited mark, and holds this file now.
        setFileVersion(stamp, digest);
        m_declinedStamp.reset();
        continue;
      }
      if (data && m_declinedStamp && digest == m_declinedDigest) {
        m_declinedStamp = stamp;
        continue;
      }
      m_tookFileText = false;
      m_questionPutOff = false;
      read = data && readFromData(*data, fileType(), nullptr);
      // Its question put off: the version is read again when it is asked.
      if (read && m_questionPutOff) continue;
      if (read) setFileModificationDate(date);
      if (read && m_tookFileText) {
        setFileVersion(stamp, digest);
        m_declinedStamp.reset();
      } else if (read) {
        m_declinedStamp = stamp;
        m_declinedDigest = digest;
      }
    } catch (const std::bad_alloc&) {
      tooLarge = true;
      cause = QStringLiteral("There is not enough memory to read the file again.");
    }
    if (!read) markUnlikeFile();
    if (tooLarge && date != m_refusedChangeDate) {
      m_refusedChangeDate = date;
      refuseChangeTooLarge(cause);
    }
  } while (m_changePending);
  m_foldedChoice.reset();
  m_handlingChange = false;
}

void ZRNTextDocument::refuseChangeTooLarge(const QString& cause) {
  platform::Alert alert;
  alert.style = platform::AlertStyle::warning;
  alert.messageText = QStringLiteral("File has changed");
  alert.informativeText =
      QStringLiteral(
          "The file on disk has been changed by another program, but the new version cannot be "
          "read: %1 This window keeps its text; saving it replaces the file.")
          .arg(cause);
  alert.buttons = {QStringLiteral("OK")};
  alert.window = frontWindow();
  alert.unasked = true;
  platform::runAlert(alert);
}

void ZRNTextDocument::reconcile(const QString& fileText, const QByteArray& bytes) {
  m_tookFileText = false;
  // A text the window knows already asks nothing: the file's last text leaves
  // the window as it is; its own text makes it clean. The window takes the
  // version only in the bytes it would write itself: the same text in other
  // bytes (other line ends, another encoding, a byte-order mark) stays
  // another program's version, which autosave does not replace unasked.
  if (fileText == m_lastFileText || fileText == m_storage->string()) {
    if (fileText != m_lastFileText) {
      m_lastFileText = fileText;
      markClean();
    }
    m_tookFileText = writesTextAs(fileText, bytes);
    return;
  }
  const bool merge = defaults().boolValue(QStringLiteral("mergeFileChanges"));
  using Outcome = editor::JNWTextEngine::MergeOutcome;
  const auto merged = [&] {
    // The file's text is the base of the next merge, whether or not edits
    // of the text's own are left (a merge that changes nothing of the text
    // leaves them all): the old base would merge this change again.
    m_lastFileText = fileText;
    m_tookFileText = true;
    if (m_storage->string() == fileText)
      markClean();
    else
      markUnlikeFile();  // no state of the undo history is the file's text
  };
  Outcome outcome = Outcome::failed;
  if (merge) {
    outcome = mergeWithFileText(fileText, false);
    if (outcome != Outcome::failed && outcome != Outcome::undecided) {
      qInfo("merged");
      merged();
      return;
    }
  }
  FileChoice choice = FileChoice::keep;
  if (m_foldedChoice && (*m_foldedChoice != FileChoice::merge || outcome == Outcome::undecided)) {
    // Changed again while its question was up: the answer holds for this version too.
    choice = *m_foldedChoice;
  } else {
    platform::Alert alert = QVTextFileManager::fileChangedQuestion(outcome, merge);
    alert.window = frontWindow();
    // Put off while its window is not the one in front: asked again then,
    // about the file as it is by that time.
    alert.askAgain = [self = QPointer<ZRNTextDocument>(this)] {
      if (self) self->presentedItemDidChange();
    };
    const bool pendingBefore = m_changePending;
    int answer = platform::runAlert(alert);
    if (answer == platform::kAlertPutOffReturn) {
      m_questionPutOff = true;
      return;
    }
    if (outcome != Outcome::undecided) ++answer;  // no Merge button
    choice = answer == platform::kAlertFirstButtonReturn    ? FileChoice::merge
             : answer == platform::kAlertSecondButtonReturn ? FileChoice::reload
                                                            : FileChoice::keep;
    if (m_changePending && !pendingBefore) m_foldedChoice = choice;
  }
  // Merged again: the text may have changed while it asked.
  if (choice == FileChoice::merge && mergeWithFileText(fileText, true) != Outcome::failed) {
    merged();
    return;
  }
  if (choice != FileChoice::reload) {
    if (m_storage->string() != fileText) markUnlikeFile();
    return;
  }
  replaceWithFileText(fileText);
  m_lastFileText = fileText;
  m_tookFileText = true;
  markClean();
}

void ZRNTextDocument::replaceWithFileText(const QString& text) {
  keepingSelections([&] {
    setDocumentText(text);
    return true;
  });
}

editor::JNWTextEngine::MergeOutcome ZRNTextDocument::mergeWithFileText(const QString& fileText,
                                                                       bool undecidedToo) {
  const std::vector<editor::QVTextView*> views = textViews();
  std::vector<platform::TextRange> selections;
  for (editor::QVTextView* view : views) selections.push_back(view->selectedRange());
  const QVTextFileManager::ViewMerge merge =
      QVTextFileManager::mergeIntoView(m_lastFileText, fileText, storageText(), selections);
  using Outcome = editor::JNWTextEngine::MergeOutcome;
  if (merge.outcome != Outcome::replaced && (merge.outcome != Outcome::undecided || !undecidedToo))
    return merge.outcome;
  editor::JNWTextEngine::replaceChangedText(*m_storage, merge.text);
  for (std::size_t i = 0; i < views.size(); ++i) {
    views[i]->setSelectedRange(merge.selections[i]);
    views[i]->scrollRangeToVisible(merge.selections[i]);
  }
  return merge.outcome;
}

void ZRNTextDocument::keepingSelections(const std::function<bool()>& change) {
  std::vector<std::pair<editor::QVTextView*, QVTextFileManager::SavedSelection>> kept;
  const QString old = storageText();
  for (editor::QVTextView* view : textViews())
    kept.emplace_back(view, QVTextFileManager::saveRange(old, view->selectedRange()));
  if (!change()) return;
  for (const auto& [view, selection] : kept) {
    const platform::TextRange range =
        QVTextFileManager::restoreRangeFromStartOffset(storageText(), selection);
    view->setSelectedRange(range);
    view->scrollRangeToVisible(range);
  }
}

void ZRNTextDocument::transcludeToNewDocument() {
  QString cause;
  std::optional<QByteArray> data = exportToFormat(OUTPUT_MARKUP, &cause);
  platform::DocumentController* controller = documentController();
  if (!data || !controller) {
    if (controller)
      controller->presentError(
          QStringLiteral("The document \u201C%1\u201D could not be transcluded.")
              .arg(displayName()),
          cause);
    return;
  }
  auto* copy = qobject_cast<ZRNTextDocument*>(controller->openUntitledDocument(true));
  if (!copy) return;
  copy->setDocumentText(QString::fromUtf8(*data));
  if (copy->m_storage) copy->m_storage->resetUndoStack();
  copy->updateChangeCount(platform::ChangeKind::done);
}

void ZRNTextDocument::diffToCriticMarkup() {
  platform::DocumentController* controller = documentController();
  if (!controller || !controller->runOpenPanel) return;
  // The panel opens in the document's folder, an untitled document's in the home folder.
  const QString path = filePath();
  const QStringList chosen = controller->runOpenPanel(platform::OpenPanelRequest{
      QStringLiteral("Compare with..."), false,
      path.isEmpty() ? QDir::homePath() : QFileInfo(path).absolutePath()});
  if (chosen.isEmpty()) return;
  const QFileInfo file(chosen.front());
  // A file too large to hold is refused before it is read, as an open is.
  const std::int64_t largest = QVTextFileManager::largestReadableFile();
  const bool tooLarge = file.isFile() && file.size() > largest;
  std::optional<QString> other;
  if (!tooLarge) other = QVTextFileManager().readTextFromFileURL(chosen.front());
  if (!other) {
    controller->presentError(
        QStringLiteral("The file \u201C%1\u201D could not be compared.").arg(file.fileName()),
        tooLarge ? platform::tooLargeToOpen(chosen.front(), file.size(), largest)
                 : QStringLiteral("It is not a text file."));
    return;
  }
  const QByteArray oldText = other->toUtf8();
  const QByteArray newText = storageText().toUtf8();
  qv_diff* list = qv_diff_main(oldText.constData(), newText.constData(),
                               static_cast<std::uint64_t>(oldText.size()),
                               static_cast<std::uint64_t>(newText.size()));
  list = qv_diff_cleanup_semantic(list);
  char* critic = qv_diff_to_critic(list);
  const QString merged = critic ? QString::fromUtf8(critic) : QString();
  std::free(critic);
  qv_diff_free(list);
  // The comparison opens as a tab of the key window, in front; a document
  // without windows of its own (a headless host) opens it the usual way.
  ZRNTextDocument* copy = nullptr;
  if (const std::vector<ZRNTextWindow*> windows = textWindows(); !windows.empty()) {
    if (ZRNTextWindow* tab = windows.front()->newDocumentTab()) {
      tab->controller()->showWindow();
      copy = &tab->document();
    }
  } else {
    copy = qobject_cast<ZRNTextDocument*>(controller->openUntitledDocument(true));
  }
  if (!copy) return;
  copy->setDocumentText(merged);
  if (copy->m_storage) copy->m_storage->resetUndoStack();
  copy->updateChangeCount(platform::ChangeKind::done);
}

QString ZRNTextDocument::actualFileURL() const {
  if (filePath().isEmpty()) return {};
  if (QFileInfo(filePath()).suffix() == QLatin1String("textbundle"))
    return QDir(filePath()).filePath(QStringLiteral("text.markdown"));
  return filePath();
}

namespace {
QString guiString(const char* key) {
  return platform::localizedString(QString::fromLatin1(key), QStringLiteral("GUI"), QString());
}

// The desktop-file ids of a setting, else the built-in ones.
QStringList desktopIds(platform::UserDefaults& defaults, const char* key,
                       const QStringList& fallback) {
  QStringList ids = defaults.stringListValue(QString::fromLatin1(key));
  if (ids.isEmpty()) {
    const QString one = defaults.stringValue(QString::fromLatin1(key));
    if (!one.isEmpty()) ids << one;
  }
  return ids.isEmpty() ? fallback : ids;
}
}  // namespace

void ZRNTextDocument::openWithMarked() {
  const QString file = actualFileURL();
  if (file.isEmpty()) {
    JNWAppDelegate::simpleAlertWithMessage(
        QStringLiteral(
            "The document must be saved to disk in order to preview with the Marked application."),
        QStringLiteral("Warning"));
    return;
  }
  // Its second version, then its first.
  const QStringList ids = desktopIds(defaults(), "QVPreviewerDesktopIDs",
                                     {QStringLiteral("marked2"), QStringLiteral("marked")});
  for (const QString& id : ids) {
    if (platform::desktopEntryPath(id).isEmpty()) continue;
    if (!platform::openWithDesktopEntry(file, id))
      JNWAppDelegate::simpleAlertWithMessage(guiString("message.error.marked"),
                                             guiString("message.warning"));
    return;
  }
  JNWAppDelegate::simpleAlertWithMessage(guiString("message.about.marked"),
                                         guiString("message.about.marked.title"));
}

void ZRNTextDocument::openFolderInTidewell() {
  const QString file = actualFileURL();
  const QString folder = file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
  const QString id =
      desktopIds(defaults(), "QVTidewellDesktopID", {QStringLiteral("tidewell")}).front();
  if (platform::desktopEntryPath(id).isEmpty()) {
    JNWAppDelegate::simpleAlertWithMessage(
        QStringLiteral("Tidewell is a separate application and must be installed before use."),
        QStringLiteral("About Tidewell"), platform::AlertStyle::informational);
  } else if (folder.isEmpty() || !platform::openWithDesktopEntry(folder, id)) {
    JNWAppDelegate::simpleAlertWithMessage(
        QStringLiteral("The folder could not be opened in Tidewell."),
        guiString("message.warning"));
  }
}

QSet<QString> ZRNTextDocument::metadataTags() const {
  return QVTextFileManager::zrnTagsForString(storageText());
}

QSet<QString> ZRNTextDocument::fileTags() const {
  return filePath().isEmpty() ? QSet<QString>() : QVTextFileManager::fileTagsForFile(filePath());
}

QSet<QString> ZRNTextDocument::allTags() const {
  QSet<QString> tags = metadataTags();
  tags.unite(fileTags());
  tags.unite(editor::JNWTextEngine::textTagsForString(storageText()));
  return tags;
}

}  // namespace app
