/*
 * Connects the text view to a QVTextStorage, which carries out the edits, keeps the undo stack and
 * remembers the selection each command leaves. Keys, pastes, drops and named actions end up as
 * storage calls; didChangeText or afterChange then brings the view's selection in line with the
 * storage's. Two flags decide who owns the selection: the storage's typing flag, and
 * m_literalChange, set by replacements made outside typing. Completion, printing and heading
 * navigation read the view's text and ask MarkupServices for headings, labels and metadata.
 */
#include "editor/view/qv_text_view.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <map>
#include <utility>

#include "editor/layout/line_numbers_ruler_view.h"
#include "editor/layout/qv_elastic_tabstops.h"
#include "editor/storage/qv_text_storage.h"
#include "markup/d_string.h"
#include "platform/localization.h"
#include "platform/text/print_operation.h"
#include "platform/text/rich_text.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/pasteboard.h"

namespace editor {
namespace {

using platform::TextRange;
// Tested and flipped in the storage's options; m_trackingChanges is the view's copy of its state.
constexpr std::uint64_t kTrackChanges = 0x200000;

// Leaves newlines out, unlike isWhitespaceOrNewline, so a backward scan over blanks stops at the
// start of the line.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

bool isWhitespaceOrNewline(QChar c) { return c.isSpace(); }

// Printable: neither a control character nor a function key.
bool isPrintable(char16_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0xF700 && c <= 0xF8FF); }

}  // namespace

// The base starts without a storage and attachStorage supplies one. The checking switches are read
// once before the observers are set up, which then handle later changes.
QVTextView::QVTextView(QVTextStorage* storage, platform::UserDefaults* defaults, QWidget* parent)
    : JNWCustomTextView(nullptr, defaults, parent) {
  elastic::install();
  attachStorage(storage);
  setUsesFindBar(true);
  setIncrementalSearchingEnabled(true);
  registerCommands();
  overrideOSDefaults();
  observeUserDefaults();
}

// m_ownStorage is a member of this class and is destroyed before the base class is, so the link
// has to be cut in this body; later the base would hold a dangling pointer.
QVTextView::~QVTextView() {
  // The base keeps a link to the storage until it goes; give it its own first.
  platform::TextView::setTextStorage(nullptr);
}

// A null storage selects one owned by the view, created on first need and reused after that. A
// storage passed in stays the caller's and must outlive its use here. The tracking flag is copied
// directly, so attaching does not emit frameChanged from here.
void QVTextView::attachStorage(QVTextStorage* storage) {
  if (storage == nullptr) {
    if (!m_ownStorage) m_ownStorage = std::make_unique<QVTextStorage>(&userDefaults());
    storage = m_ownStorage.get();
  }
  m_customTextStorage = storage;
  platform::TextView::setTextStorage(storage);
  m_trackingChanges = storage->optionsAreEnabled(kTrackChanges);
}

void QVTextView::setCustomTextStorage(QVTextStorage* storage) { attachStorage(storage); }

// Catches up when the layout manager has been given another storage directly. Null or a storage of
// another type fails the cast and leaves the current one attached.
void QVTextView::refreshCustomTextStorage() {
  if (auto* storage = dynamic_cast<QVTextStorage*>(layoutManager().textStorage()))
    attachStorage(storage);
}

MarkupServices& QVTextView::markupServices() { return m_services ? *m_services : m_standIn; }

void QVTextView::setTrackingChanges(bool on) {
  if (on == m_trackingChanges) return;
  m_trackingChanges = on;
  emit frameChanged();  // the info bar follows
}

// With one path missing the other comes back unchanged, and two equal paths give their folder.
// Otherwise the result is the deepest existing common folder: "/a/notes/x.md" and "/a/nosy/y.md"
// share "/a/no", which neither path continues with a slash, so it is shortened to "/a". The result
// can be empty or "/" when nothing longer fits.
std::optional<QString> QVTextView::parentFolderOfPath(const std::optional<QString>& path,
                                                      const std::optional<QString>& other) {
  if (!path && !other) return std::nullopt;
  if (!path) return other;
  if (!other || *other == *path) return QFileInfo(*path).path();
  qsizetype common = 0;
  while (common < path->size() && common < other->size() && (*path)[common] == (*other)[common])
    ++common;
  // The common text may end in the middle of a name, so it is a candidate and not yet a folder.
  // Trailing slashes go first because the test below appends its own.
  QString prefix = path->left(common);
  while (prefix.endsWith(u'/') && prefix.size() > 1) prefix.chop(1);
  // Shorten one component at a time until it names an existing path that both
  // paths continue with a slash.
  while (prefix.size() >= 2) {
    if (QFileInfo::exists(prefix) && path->startsWith(prefix + u'/') &&
        other->startsWith(prefix + u'/'))
      return prefix;
    const qsizetype slash = prefix.lastIndexOf(u'/');
    if (slash < 0) break;
    prefix = prefix.left(slash);
  }
  return prefix;
}

// --- editing -------------------------------------------------------------------

bool QVTextView::shouldChangeTextInRanges(const std::vector<TextRange>& ranges,
                                          const QStringList& strings) {
  const bool ok = JNWCustomTextView::shouldChangeTextInRanges(ranges, strings);
  // A change that never completed leaves no count behind to merge later edits.
  m_pendingChanges = 0;
  m_undoStackPointer = nullptr;
  // Several ranges arrive as that many replaceCharacters calls. The undo position is marked here,
  // before the first of them: with three ranges the count starts at 3, and the third replacement
  // brings it to 0 and merges the three edits into one undo step.
  if (ok && ranges.size() >= 2) {
    m_pendingChanges = ranges.size();
    m_undoStackPointer = m_customTextStorage->undoStackPointer();
  }
  return ok;
}

void QVTextView::replaceCharacters(TextRange range, const QString& text) {
  // Outside typing the caller picks the selection itself, and didChangeText has to keep it instead
  // of the storage's.
  if (!m_customTextStorage->isTyping()) m_literalChange = true;
  m_customTextStorage->replaceCharactersInRange(range, text);
  if (m_pendingChanges > 0 && --m_pendingChanges == 0) {
    m_customTextStorage->collapseUndoStack(m_undoStackPointer);
    m_undoStackPointer = nullptr;
  }
}

// The former flag is put back rather than cleared, because an insertion may run inside a paste or
// keystroke that has already switched typing on and still depends on it.
void QVTextView::insertText(const QString& text, TextRange replacementRange) {
  const bool typing = m_customTextStorage->isTyping();
  m_customTextStorage->setIsTyping(true);
  JNWCustomTextView::insertText(text, replacementRange);
  m_customTextStorage->setIsTyping(typing);
}

void QVTextView::multipleInsertText(const QString& text) {
  if (!isEditable()) return;
  // The edits at the several carets are one undo step.
  qv_undo_entry* const mark = m_customTextStorage->undoStackPointer();
  m_customTextStorage->replaceCharactersInRanges(selectedRanges(), text);
  m_customTextStorage->collapseUndoStack(mark);
  std::vector<TextRange> ranges = m_customTextStorage->lastSelectedRanges();
  // The remembered ranges may be unset or reach past the text, and those must not become
  // selections. If none is left, the view keeps the selection it has.
  std::erase_if(ranges, [&](const TextRange& r) {
    return r.isNotFound() || r.location > textLength() || r.end() > textLength();
  });
  if (!ranges.empty()) setSelectedRanges(ranges);
}

void QVTextView::didChangeText() {
  // The change is over: a count left by replacements that never arrived goes.
  m_pendingChanges = 0;
  m_undoStackPointer = nullptr;
  JNWCustomTextView::didChangeText();
  // After a literal replacement (find and replace, a drop, composed input) the
  // selection its caller set is the one to keep; the text engine learns it
  // instead of handing back the one it remembered from before.
  if (std::exchange(m_literalChange, false))
    m_customTextStorage->setLastSelectedRange(selectedRange());
  // This comes after the literal case has told the storage its selection. In the other order the
  // view would jump back to the range remembered from before the edit.
  updateSelectedRange();
}

// Takes over the range the storage remembers, unless it is unset or ends beyond the current text.
// The comparison avoids setting the same selection again, while scrolling happens either way.
void QVTextView::updateSelectedRange() {
  const TextRange last = m_customTextStorage->lastSelectedRange();
  if (last.isNotFound() || last.length == platform::kNotFound || last.end() > textLength()) return;
  if (last != selectedRange()) setSelectedRange(last);
  scrollRangeToVisible(selectedRange());
}

// Follows a storage command. The flag must be cleared before didChangeText, which would otherwise
// overwrite the storage's new selection with the view's old one. Without an announcement just the
// selection is taken over, as suits commands that leave the text alone.
void QVTextView::afterChange(bool announce) {
  m_literalChange = false;  // the text engine's command chose the selection
  if (announce)
    didChangeText();
  else
    updateSelectedRange();
}

// Leaves the caret behind the new text: a selection at 4 of length 3 replaced by "ab" puts it at
// 6. It does not call didChangeText, so announcing the change is left to the caller.
void QVTextView::replaceSelection(const QString& text) {
  const TextRange selection = selectedRange();
  replaceCharacters(selection, text);
  setSelectedRange({std::min(selection.location + text.size(), textLength()), 0});
}

// Both paths are cleaned first, since the common folder is found by comparing characters. With
// target "/a/img/p.png", origin "/a/notes/n.md" and an existing "/a", the folder is "/a/", the
// rest is "img/p.png", and the one level "notes" adds "../", giving "../img/p.png". A target in or
// below the origin's own folder gets "./" instead.
std::optional<QString> QVTextView::relativePathTo(const std::optional<QString>& target,
                                                  const std::optional<QString>& origin) {
  if (!target || !origin) return std::nullopt;
  const QString t = QDir::cleanPath(*target);
  const QString o = QDir::cleanPath(*origin);
  QString folder = QDir::cleanPath(parentFolderOfPath(t, o).value_or(QString())) + u'/';
  // The root already ends in a slash; the one appended above would make the cut below drop the
  // first character of the name.
  if (folder == QLatin1String("//")) folder = QStringLiteral("/");
  QString r = t.mid(folder.size());
  const QString originFolder = QFileInfo(o).path();
  if (originFolder + u'/' == folder) return QStringLiteral("./") + r;
  if (originFolder.size() > folder.size()) {
    const qsizetype levels =
        QStringView(originFolder).mid(folder.size()).split(u'/', Qt::SkipEmptyParts).size();
    for (qsizetype i = 0; i < levels; ++i) r.prepend(QStringLiteral("../"));
  }
  return r;
}

// False means that nothing was inserted and the caller has to deal with the address itself, as
// insertURLFromPasteboard does by inserting it bare. A title is used first and replaces the
// selection, whatever stands around it.
bool QVTextView::insertURL(const QUrl& url, const QString& title) {
  const QString address = url.toString(QUrl::FullyEncoded);
  const TextRange selection = selectedRange();
  const QString& text = string();
  if (!title.isEmpty()) {
    // Both values go into one arg call. Chained calls would search the result again and could take
    // a "%2" in the title or a "%20" in the address for a place marker.
    replaceSelection(QStringLiteral("[%1](%2)").arg(title, address));
    return true;
  }
  if (selection.location > 0) {
    // Directly after a character that is not white space, as in "x|", the address would run into
    // the word, so the choice goes back to the caller.
    if (!text[selection.location - 1].isSpace()) return false;
    // Right after a reference definition's "]:" and blanks the URL goes in bare.
    qsizetype i = selection.location - 1;
    while (i >= 0 && isBlank(text[i])) --i;
    if (i >= 1 && text[i - 1] == u']' && text[i] == u':') return false;
  }
  if (selection.length > 0) {
    const QString selected = text.mid(selection.location, selection.length);
    // Selected text that is itself a URL makes a poor link label, so it is refused here and the
    // caller decides, for example by replacing it with the bare address.
    if (QVTextStorage::stringIsValidURL(selected)) return false;
    replaceSelection(QStringLiteral("[%1](%2)").arg(selected, address));
    return true;
  }
  replaceSelection(
      userDefaults().boolValue("QVWrapPastedURLs") ? QStringLiteral("<%1>").arg(address) : address);
  return true;
}

// A remote address goes to insertURL. A local file becomes a link, an image or a transclusion
// according to its type, with its path made relative to the owning document when that document is
// itself a local file.
void QVTextView::insertURLFromPasteboard(const QUrl& url, const QString& title) {
  if (!url.isLocalFile()) {
    if (!insertURL(url, title)) replaceSelection(url.toString(QUrl::FullyEncoded));
    didChangeText();
    return;
  }
  QString path = url.toLocalFile();
  if (m_owningFileURL.isLocalFile() && !m_owningFileURL.toLocalFile().isEmpty())
    path = relativePathTo(path, m_owningFileURL.toLocalFile()).value_or(path);
  // The listed characters stay readable while others that are not plain URL characters are
  // escaped, so a blank becomes "%20" and cannot break the link target.
  const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(path, "/!$&'()*+,;=:@~"));
  const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile());
  // Taken before the replacement, which moves the caret; the caret positions below count from
  // here.
  const qsizetype at = selectedRange().location;
  // The order of the tests matters: Qt treats text types such as text/html as descendants of
  // text/plain, so the plain text case has to come last. For an image inserted at 10 the caret
  // ends at 12, between the brackets of "![]", ready for a description.
  if (type.name().startsWith(QLatin1String("image/")) || type.inherits("application/pdf")) {
    replaceSelection(QStringLiteral("![](%1)").arg(encoded));
    didChangeText();
    setSelectedRange({at + 2, 0});
  } else if (type.inherits("text/html")) {
    replaceSelection(QStringLiteral("[](%1)").arg(encoded));
    // Set before the announcement so that a literal change records this caret, and again after it
    // because didChangeText may bring back the storage's own selection.
    setSelectedRange({at + 1, 0});
    didChangeText();
    setSelectedRange({at + 1, 0});
  } else if (type.inherits("text/plain")) {
    // Names between double brackets or braces go in without the leading "./" that relativePathTo
    // adds, and without percent encoding.
    if (path.startsWith(QLatin1String("./"))) path.remove(0, 2);
    replaceSelection(userDefaults().boolValue("dropTextFilesAsWikiLinks")
                         ? QStringLiteral("[[%1]]").arg(path)
                         : QStringLiteral("{{%1}}").arg(path));
    didChangeText();
  } else {
    replaceSelection(encoded);
    didChangeText();
  }
}

bool QVTextView::didInsertStringAsURL(const QString& text) {
  if (text.isEmpty() || !QVTextStorage::stringIsValidURL(text)) return false;
  // Strict parsing rejects malformed input instead of repairing it. The text is trimmed first,
  // since copied addresses often carry a newline.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return false;
  return insertURL(url);
}

// With nothing selected the whole text is copied, which is why Copy stays enabled without a
// selection in validateAction. copyAsRichText follows the same rule.
void QVTextView::copyAsPlainText() {
  const TextRange selection = selectedRange();
  stringToPasteboard(selection.length > 0 ? string().mid(selection.location, selection.length)
                                          : string());
}

void QVTextView::copyAsRichText() {
  const TextRange selection = selectedRange();
  attributedStringToPasteboard(textStorage()->attributedSubstring(
      selection.length > 0 ? selection : TextRange{0, textLength()}));
}

void QVTextView::copy() { copyAsPlainText(); }

// Shared by paste and drop; data fetches the bytes of a type on demand. The result tells whether
// the content was taken. For a drop, false hands it on to the base class, whereas the plain text
// path of a paste reports true even when there was no text.
bool QVTextView::insertMimeContent(const std::function<QByteArray(const QString&)>& data,
                                   const QStringList& types, bool isDrop) {
  const auto plain = [&] {
    QString text = QString::fromUtf8(data(platform::kPlainTextType));
    if (text.isEmpty()) text = QString::fromUtf8(data(QStringLiteral("text/plain;charset=utf-8")));
    return text;
  };
  const auto insertPlain = [&](const QString& text) {
    if (didInsertStringAsURL(text)) return true;
    // Dropped text that is not a URL is left to the base class. A paste continues and inserts it
    // here.
    if (isDrop) return false;
    if (!text.isEmpty()) replaceSelection(text);
    didChangeText();
    return true;
  };
  const bool rich =
      types.contains(QStringLiteral("text/html")) || types.contains(QStringLiteral("text/rtf"));
  // Pasted rich text is reduced to its plain form before URLs are looked at, so a copied web
  // passage does not turn into a link merely because it also carries an address. Rich drops go on
  // to the URL test.
  if (rich && !isDrop) return insertPlain(plain());
  if (types.contains(QStringLiteral("text/uri-list"))) {
    const QList<QByteArray> lines = data(QStringLiteral("text/uri-list")).split('\n');
    QUrl url;
    // Lines beginning with "#" are comments in a URI list. The first other line that is not empty
    // is used, and further addresses are ignored.
    for (const QByteArray& line : lines)
      if (!line.trimmed().isEmpty() && !line.startsWith('#')) {
        url = QUrl(QString::fromUtf8(line.trimmed()));
        break;
      }
    if (url.isValid()) {
      // A URL's name rides beside it as the second line of text/x-moz-url.
      QString title;
      const QByteArray moz = data(QStringLiteral("text/x-moz-url"));
      if (!moz.isEmpty()) {
        // The data is UTF-16 in bytes, so the length is halved: 10 bytes are 5 code units.
        const QStringList parts =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(moz.constData()), moz.size() / 2)
                .split(u'\n');
        if (parts.size() >= 2) title = parts[1].trimmed();
      }
      insertURLFromPasteboard(url, title);
      return true;
    }
  }
  if (types.contains(platform::kPlainTextType) || types.contains(QStringLiteral("text/plain")))
    return insertPlain(plain());
  return isDrop ? false : insertPlain(plain());
}

// The typing flag keeps replaceCharacters from marking the paste as literal, so didChangeText
// takes the storage's selection afterwards. A drop runs without this flag and keeps the caret set
// by the view.
void QVTextView::pasteFromPasteboard(platform::Pasteboard& board) {
  m_customTextStorage->setIsTyping(true);
  insertMimeContent([&](const QString& type) { return board.data(type); }, board.types(), false);
  m_customTextStorage->setIsTyping(false);
}

// The shared code asks for the platform's plain text type, while Qt names it "text/plain". The
// type is added to the list under the platform name and translated back when its data is fetched.
bool QVTextView::concludeDragOperation(const QMimeData& data) {
  QStringList types = data.formats();
  if (types.contains(QStringLiteral("text/plain"))) types << platform::kPlainTextType;
  const bool taken = insertMimeContent(
      [&](const QString& type) {
        return data.data(type == platform::kPlainTextType ? QStringLiteral("text/plain") : type);
      },
      types, true);
  return taken || JNWCustomTextView::concludeDragOperation(data);
}

// --- keys ----------------------------------------------------------------------

void QVTextView::keyDown(const platform::KeyEvent& event) {
  QVTextStorage& storage = *m_customTextStorage;
  if (storage.handleKeyBinding(event, selectedRange())) {
    m_literalChange = false;
    didChangeText();
    return;
  }
  const QString characters = event.characters;
  storage.setIsTyping(true);
  // Restores both storage flags on each way out, early returns included. A flag left on would make
  // later replacements by other means count as typing.
  struct ClearFlags {
    QVTextStorage& storage;
    ~ClearFlags() {
      storage.setIsTyping(false);
      storage.setLimitFeatures(false);
    }
  } clear{storage};

  // The key code below is the first character of this string, so an empty string has to leave
  // here.
  if (event.charactersIgnoringModifiers.isEmpty()) {
    storage.setLimitFeatures(true);
    JNWCustomTextView::keyDown(event);
    return;
  }
  const char16_t key = event.charactersIgnoringModifiers.front().unicode();
  const TextRange selection = selectedRange();
  // Whether only blanks stand between the line's start and the caret: a scan
  // back over blanks alone, since a line may be millions of characters long.
  const qsizetype caret = std::min(selection.location, textLength());
  qsizetype blanksStart = caret;
  while (blanksStart > 0 && isBlank(characterAt(blanksStart - 1))) --blanksStart;
  // True at the start of the text or right after a newline. With "\n\t\tx" and the caret at 3, the
  // scan stops at 1, behind the newline, so the two tabs count as indentation.
  const bool blankPrefix = blanksStart == 0 || characterAt(blanksStart - 1) == u'\n';

  if (key >= platform::keychar::upArrow && key <= platform::keychar::rightArrow) {
    JNWCustomTextView::keyDown(event);
  } else if (key == platform::keychar::tab) {
    // Tab indents the line when just blanks precede the caret. If the text holds "%|" anywhere, or
    // there are words before the caret, the base class handles the key.
    if (!string().contains(QStringLiteral("%|")) && blankPrefix)
      sendShiftRight();
    else
      JNWCustomTextView::keyDown(event);
  } else if (key == platform::keychar::backTab) {
    sendShiftLeft();
  } else if (key == platform::keychar::backspace || key == platform::keychar::deleteBackward ||
             key == platform::keychar::forwardDelete || key == platform::keychar::deleteCharacter) {
    // A tab directly before the caret within the indentation is removed by shifting the line left.
    // A space in that place, a selection or text before the caret leaves the deletion to the base
    // class.
    if (selection.length == 0 && caret > blanksStart && blankPrefix &&
        characterAt(caret - 1) == u'\t')
      sendShiftLeft();
    else
      JNWCustomTextView::keyDown(event);
  } else if (selectedRanges().size() >= 2) {
    // Several carets: printable characters and Return go to each of them;
    // everything else (movement, pages, function keys) to the base.
    const bool commandKey =
        (event.modifierFlags & (platform::modifier::command | platform::modifier::control)) != 0;
    if (!commandKey &&
        (key == platform::keychar::carriageReturn || key == platform::keychar::enter))
      multipleInsertText(QStringLiteral("\n"));
    else if (!commandKey && isPrintable(key) && !characters.isEmpty())
      multipleInsertText(characters);
    else
      JNWCustomTextView::keyDown(event);
  } else {
    // A key without characters types nothing, so a replacement it causes counts as literal. While
    // input is being composed, the storage's features are limited instead.
    if (characters.isEmpty())
      storage.setIsTyping(false);
    else if (hasMarkedText())
      storage.setLimitFeatures(true);
    JNWCustomTextView::keyDown(event);
    // Read after the base class has handled the key, because that moves the caret.
    const TextRange now = selectedRange();
    const qsizetype after = now.end();
    const auto charAfter = [&]() -> QChar {
      return after < textLength() ? characterAt(after) : QChar();
    };
    // Outside a running completion, or during composition, a list opens just when the preference
    // is on, nothing is being composed and the caret stands before "]" or "}". While a completion
    // is running, keys typed inside a label, transclusion or wiki link ask for a fresh list.
    if (!m_performingCompletion || hasMarkedText()) {
      if (userDefaults().boolValue("autocompleteLabels") && !hasMarkedText() &&
          after < textLength()) {
        // The character after the selection is the cheap test; the enclosing
        // span is searched only when it could close one.
        if (charAfter() == u']') {
          if (rangeIsInsideLabel(now, true)) complete();
        } else if (charAfter() == u'}') {
          if (rangeIsInsideTransclusion(now)) complete();
        }
      }
    } else if (key == u']') {
      // The typed bracket closes the label, so the following keys must not open the list again.
      m_performingCompletion = false;
    } else if (rangeIsInsideTransclusion(now) || rangeIsInsideLabel(now, true) ||
               rangeIsInsideWikiLink(now)) {
      complete();
    }
  }
}

// With a completion list open, cancel goes to the base class. With none open it reaches this
// view's cancelOperation, which may open one.
void QVTextView::doCommand(platform::TextAction action, bool extendSelection) {
  if (action == platform::TextAction::cancelOperation && !isCompleting())
    cancelOperation();
  else
    JNWCustomTextView::doCommand(action, extendSelection);
}

void QVTextView::cancelOperation() {
  if (userDefaults().boolValue("QVEscapeAutocompletion") && !hasMarkedText()) complete();
}

// A heading comes back as a location with length 0, so this places a caret and selects no text.
// When nothing is found, selection and scroll position stay as they are.
void QVTextView::selectPreviousHeader() {
  const TextRange r = markupServices().headerRangeBeforeRange(selectedRange(), *this);
  if (r.isNotFound()) return;
  setSelectedRange(r);
  scrollRangeToVisible(r);
}

void QVTextView::selectNextHeader() {
  const TextRange r = markupServices().headerRangeAfterRange(selectedRange(), *this);
  if (r.isNotFound()) return;
  setSelectedRange(r);
  scrollRangeToVisible(r);
}

// Finds the nearest opener and closer around range, and rejects the pair if another opener or
// closer lies between them and the range. In "a [b] c" with the caret at 3, the closer is at 4 and
// the opener at 2, giving {2, 3}, delimiters included. The search is not limited to one line.
TextRange QVTextView::rangeOfTextForRange(TextRange range, const QString& opener,
                                          const QString& closer, bool excludingFootnotes) const {
  const QString& text = string();
  const qsizetype from = range.end();
  if (from > text.size()) return platform::kNotFoundRange;
  const qsizetype c = text.indexOf(closer, from);
  if (c < 0) return platform::kNotFoundRange;
  const qsizetype innerOpener = text.indexOf(opener, from);
  // A complete opener before the closer means that this closer belongs to a later span, as when
  // the caret stands in front of "[b]".
  if (innerOpener >= 0 && innerOpener + opener.size() <= c) return platform::kNotFoundRange;
  if (range.location < opener.size()) return platform::kNotFoundRange;
  // Starting this far back ensures that the whole opener lies before the range: for "{{" and a
  // range at 5 the last possible start is 3.
  const qsizetype o = text.lastIndexOf(opener, range.location - opener.size());
  if (o < 0) return platform::kNotFoundRange;
  const qsizetype innerCloser = text.indexOf(closer, o);
  // A closer that ends before the range shows that the opener's span is already over.
  if (innerCloser >= 0 && innerCloser + closer.size() <= range.location)
    return platform::kNotFoundRange;
  // A label that starts with "^", as in "[^1]", is a footnote and counts just when its own
  // preference is on.
  if (excludingFootnotes && !userDefaults().boolValue("autocompleteFootnotes") &&
      o + opener.size() < text.size() && text[o + opener.size()] == u'^')
    return platform::kNotFoundRange;
  return {o, c + closer.size() - o};
}

// Looks for one more delimiter on each side of the span found. In "[[Page]]" the inner label is
// {1, 6}; a "[" at 0 and a "]" at 7 make it a wiki link. A span in double braces needs a third
// pair of braces and does not depend on the wiki link preference.
bool QVTextView::rangeIsInsideWikiLink(TextRange range) const {
  const QString& text = string();
  const TextRange t = rangeOfTransclusionForRange(range);
  if (!t.isNotFound()) {
    if (t.location == 0) return false;
    return text[t.location - 1] == u'{' && t.end() < text.size() && text[t.end()] == u'}';
  }
  const TextRange l = rangeOfLabelForRange(range, false);
  if (!userDefaults().boolValue("QVSupportWikiLinks") || l.isNotFound() || l.location == 0)
    return false;
  return text[l.location - 1] == u'[' && l.end() < text.size() && text[l.end()] == u']';
}

// Searches from the end of the partial word, where the caret is, and cuts one delimiter off each
// side: {1, 6} becomes {2, 4}. A failed search is returned before the subtraction, which would
// turn "not found" into a range that looks real.
TextRange QVTextView::fixLabelCompletionRange(TextRange range) const {
  const TextRange l = rangeOfLabelForRange({range.end(), 0}, false);
  if (l.isNotFound()) return l;
  return {l.location + 1, l.length - 2};
}

// The same with delimiters of two characters, hence 2 off the start and 4 off the length: {0, 8}
// for "{{file}}" becomes {2, 4}.
TextRange QVTextView::fixTransclusionCompletionRange(TextRange range) const {
  const TextRange t = rangeOfTransclusionForRange({range.end(), 0});
  if (t.isNotFound()) return t;
  return {t.location + 2, t.length - 4};
}

// True when the character on either side of location is not white space, so a caret at the end of
// a word still counts. Each side is checked against the text's bounds first.
bool QVTextView::locationInNonWhiteSpace(qsizetype location) const {
  const QString& text = string();
  if (location > 0 && location <= text.size() && !isWhitespaceOrNewline(text[location - 1]))
    return true;
  return location < text.size() && !isWhitespaceOrNewline(text[location]);
}

// Chooses what a completion replaces: the inside of a label or transclusion, else the existing
// selection, else the word at the caret. The word is found by moving the real selection, so
// callers must expect it to have changed. Failure shows as a location or a length of kNotFound,
// and both have to be checked.
TextRange QVTextView::completionRangeForPartialWordRange(TextRange range) {
  if (rangeIsInsideLabel(selectedRange(), false)) return fixLabelCompletionRange(range);
  if (rangeIsInsideTransclusion(selectedRange())) return fixTransclusionCompletionRange(range);
  if (selectedRange().length != 0) return selectedRange();
  if (!locationInNonWhiteSpace(selectedRange().location)) return {platform::kNotFound, 0};
  setSelectedRange(range);
  doCommand(platform::TextAction::selectWord);
  TextRange selection = selectedRange();
  if (!locationInNonWhiteSpace(selection.location)) return {platform::kNotFound, 0};
  // Selecting a word can pick up the blanks beside it. Those are not a word to complete, so the
  // selection is collapsed and the next step tries another way.
  if (selection.length != 0 && isWhitespaceOrNewline(characterAt(selection.location))) {
    selection.length = 0;
    setSelectedRange(selection);
  }
  // Lets the storage widen the selection around the partial word when selecting a word gave
  // nothing. A result with a blank or tab in it covers more than one word and is refused.
  if (selectedRange().length == 0) {
    setSelectedRange(range);
    m_customTextStorage->increaseSelection(range);
    updateSelectedRange();
    const QString grown = string().mid(selectedRange().location, selectedRange().length);
    if (grown.contains(u' ') || grown.contains(u'\t'))
      return {platform::kNotFound, platform::kNotFound};
  }
  return selectedRange();
}

// Labels are completed from the reference list and plain words from the storage's general
// completion. Wiki links and transclusions get no candidates here. An empty result also covers the
// case where there is nothing left to complete.
QStringList QVTextView::completionsForPartialWordRange(TextRange partial, int*) {
  const TextRange r = completionRangeForPartialWordRange(partial);
  if (r.isNotFound() || r.length == platform::kNotFound) return {};
  // The part of the range up to the end of the partial word: for a range {4, 5} and a partial word
  // {4, 2} it is {4, 2}. The candidates are matched against the whole range, and typed serves for
  // the comparison at the end.
  const TextRange before = platform::intersectionRange(r, {0, partial.end()});
  const QString typed = string().mid(before.location, before.length);
  const QString rText = string().mid(r.location, r.length);
  QStringList candidates;
  if (rangeIsInsideLabel(r, false)) {
    if (!rangeIsInsideWikiLink(r)) {
      MarkupServices& services = markupServices();
      // The storage's dictionary is rebuilt just when the references have changed since the last
      // extraction; otherwise its words still hold.
      if (services.extractReferencesForAutocompletionFromString(string())) {
        m_customTextStorage->eraseCustomCompletionDictionary();
        for (const QString& reference : services.autocompletionReferences())
          m_customTextStorage->addCustomCompletionWord(reference);
      }
      candidates = m_customTextStorage->fuzzyCustomCompletionsForString(rText, true);
    }
  } else if (!rangeIsInsideTransclusion(selectedRange())) {
    candidates = m_customTextStorage->fuzzyCompletionsForString(rText, false);
  }
  // Without candidates the running completion ends, or keyDown would ask again at each further key
  // inside the span.
  if (candidates.isEmpty()) {
    m_performingCompletion = false;
    return {};
  }
  // The sole candidate is already typed in full. The caret is put behind it, since finding the
  // range may have left the word selected.
  if (candidates.size() == 1 && candidates.front() == typed) {
    setSelectedRange({before.end(), 0});
    return {};
  }
  return candidates;
}

// Called as the user moves through the list and when a choice is made. Cancel leaves everything as
// it is. Left and right end the completion without inserting, "other" movements keep it running,
// and the rest insert the word if the choice is final.
void QVTextView::insertCompletion(const QString& word, TextRange partial, int movement,
                                  bool isFinal) {
  if (movement == platform::textmovement::cancel) return;
  m_performingCompletion = true;
  m_customTextStorage->setIsTyping(true);
  // Found before any edit, as it depends on the text around the partial word. For a plain word
  // this may move the selection, which is why the caret is set explicitly at the end.
  const TextRange r = rangeIsInsideLabel(partial, false)
                          ? fixLabelCompletionRange(partial)
                          : completionRangeForPartialWordRange(partial);
  if (r.isNotFound() || r.length == platform::kNotFound) {
    m_customTextStorage->setIsTyping(false);
    return;
  }
  qsizetype caret = partial.end();
  if (movement == platform::textmovement::left || movement == platform::textmovement::right) {
    m_performingCompletion = false;
  } else if (movement != platform::textmovement::other) {
    m_performingCompletion = false;
    if (isFinal) {
      // Typing is switched on at this point, so the replacement is not taken for a literal one.
      replaceCharacters(r, word);
      didChangeText();
      // A word of 7 characters placed at 4 leaves the caret at 11. Without an insertion it stays
      // at the end of the partial word.
      caret = r.location + word.size();
    }
  }
  m_customTextStorage->setIsTyping(false);
  // The announcement may have altered the text, so the position is limited to its present length.
  caret = std::min(caret, textLength());
  if (selectedRange() != TextRange{caret, 0}) setSelectedRange({caret, 0});
}

// --- printing -------------------------------------------------------------------

QString QVTextView::applyMetadata(const QString& text) {
  return preview::applyMetadata(text, printMetadata());
}

// During printText this returns the lookup stored for that job, so its pages share one. At other
// times a new lookup is built from the current text.
preview::MetadataLookup QVTextView::printMetadata() {
  if (m_printMetadata) return m_printMetadata;
  // The text as it is now and services that outlive the view: a print job
  // that ends later never reaches back into the view.
  std::shared_ptr<MarkupServices> services =
      m_services ? m_services : std::make_shared<TextMarkupServices>();
  // Text and services are captured by value. The fallback has to be a new object, since m_standIn
  // goes away with the view.
  return preview::rememberingLookup([services, text = string()](const QString& key) {
    return services->metadataForKey(key, text);
  });
}

// Expands heading starts to full lines, newline included, for the print operation. "Title\n===\nx"
// has its heading at 0; the line ends at 6 and its underline at 10, so the range is {0, 10}.
std::vector<TextRange> QVTextView::headingLineRanges() {
  const QString& text = string();
  const auto lineEnd = [&](qsizetype from) {
    const qsizetype end = text.indexOf(u'\n', from);
    return end < 0 ? text.size() : end + 1;
  };
  std::vector<TextRange> ranges;
  for (const qsizetype start : markupServices().headingLocations(*this)) {
    // The locations come from replaceable services, and one outside the text would make the
    // character access below invalid.
    if (start < 0 || start >= text.size()) continue;
    qsizetype end = lineEnd(start);
    // A heading underlined with "=" or "-" takes its underline too.
    const qsizetype next = lineEnd(end);
    const QString underline = text.mid(end, next - end).trimmed();
    if (text.at(start) != u'#' && !underline.isEmpty() &&
        (underline.count(u'=') == underline.size() || underline.count(u'-') == underline.size()))
      end = next;
    // Keeps the ranges ascending and apart: a heading that starts inside the previous range, such
    // as one reported on an underline, is dropped.
    if (!ranges.empty() && ranges.back().end() > start) continue;
    ranges.push_back({start, end - start});
  }
  return ranges;
}

// Lays out the text in a temporary view with its own storage, so print theme and zoom leave the
// view on screen alone. An empty title falls back to the document's file name. The result is
// whatever run returns.
bool QVTextView::printText(const QString& title,
                           const std::function<bool(platform::PrintOperation&)>& run) {
  QVTextView printView(nullptr, &userDefaults());
  printView.setZoomFactorTo(1);
  QVTextStorage& storage = *printView.textStorage();
  const QString themePath = userDefaults().stringValue("QVPrintThemePath");
  if (!themePath.isEmpty()) {
    // The document's options are carried over to the print storage before the theme is loaded, and
    // both are in place before the text goes in.
    storage.setOptions(m_customTextStorage->getOptions());
    storage.loadThemeFromFilePath(themePath);
  } else if (m_customTextStorage->currentTheme()) {
    storage.setOptions(m_customTextStorage->getOptions());
  }
  storage.replaceCharacters({0, 0}, string());

  platform::BasicTextStorage copy;
  // The operation works on a finished attributed copy, detached from the storage that styled it.
  copy.setAttributedString(storage.attributedSubstring({0, storage.length()}));
  platform::PrintOperation operation(copy);
  operation.setTitle(title.isEmpty() ? QFileInfo(m_owningFileURL.toLocalFile()).fileName() : title);
  // These ranges come from this view. They fit the copy because it was filled with the same text.
  operation.setHeadingRanges(headingLineRanges());
  // Set before run, because the page header and footer may ask for metadata while pages are drawn.
  m_printMetadata = printMetadata();
  if (userDefaults().boolValue("NSPrintHeaderAndFooter")) {
    operation.setHeader([this](const platform::PrintPageInfo& page) {
      return platform::AttributedString(pageHeader(page));
    });
    operation.setFooter([this](const platform::PrintPageInfo& page) {
      return platform::AttributedString(pageFooter(page));
    });
  }
  const bool ok = run(operation);
  // Dropped after the job so that a later lookup reads the text as it is then.
  m_printMetadata = {};
  return ok;
}

// --- commands ------------------------------------------------------------------

void QVTextView::toggleChangeTracking() {
  m_customTextStorage->toggleOptions(kTrackChanges);
  setTrackingChanges(m_customTextStorage->optionsAreEnabled(kTrackChanges));
}

std::uint64_t QVTextView::textAlignmentFromTitle(const QString& title) {
  // The Format menu's titles, as shown; any other title is the natural alignment.
  static const std::pair<const char*, std::uint64_t> kAlignments[] = {
      {"Align Left", 1}, {"Center", 4}, {"Justify", 3}, {"Align Right", 2}};
  for (const auto& [name, code] : kAlignments) {
    const QString english = QString::fromLatin1(name);
    // The title arrives in the user's language, so each name is translated before the comparison.
    if (title == platform::localizedString(QStringLiteral("menu.item.") + english,
                                           QStringLiteral("MenuBarStrings"), english))
      return code;
  }
  return 5;
}

void QVTextView::selectTextAlignment(const QString& title) {
  m_customTextStorage->setTextAlignment(textAlignmentFromTitle(title));
}

QString QVTextView::stringFromPasteboard() { return platform::Pasteboard::general().string(); }

void QVTextView::stringToPasteboard(const QString& text) {
  platform::Pasteboard& board = platform::Pasteboard::general();
  // Clearing first removes the other forms of an earlier copy, which would otherwise remain beside
  // the new text.
  board.clearContents();
  board.setString(text);
}

void QVTextView::attributedStringToPasteboard(const platform::AttributedString& text) {
  platform::writeAttributedString(platform::Pasteboard::general(), text);
}

void QVTextView::exportRangeToHTML() {
  // No result (a refused range) leaves the pasteboard as it was.
  if (DString* out = m_customTextStorage->zrnExportRangetoHTML(selectedRange())) {
    stringToPasteboard(QString::fromUtf8(out->text, qsizetype(out->length)));
    d_string_free(out, true);
  }
}

void QVTextView::exportRangeToLaTeX() {
  if (DString* out = m_customTextStorage->zrnExportRangetoLaTeX(selectedRange())) {
    stringToPasteboard(QString::fromUtf8(out->text, qsizetype(out->length)));
    d_string_free(out, true);
  }
}

// The line number ruler paints its own background and has to be kept in step. A view without a
// ruler skips that part.
void QVTextView::setBackgroundColor(const QColor& color) {
  JNWCustomTextView::setBackgroundColor(color);
  if (auto* ruler = lineNumbersRuler()) {
    ruler->setBackgroundColor(color);
    ruler->update();
  }
}

void QVTextView::setTextColor(const QColor& color) {
  JNWCustomTextView::setTextColor(color);
  setLineNumberColor(color);
  emit frameChanged();  // the info bar matches its colours
}

void QVTextView::setLineNumberColor(const QColor& color) {
  if (auto* ruler = lineNumbersRuler()) {
    ruler->setTextColor(color);
    ruler->update();
  }
}

// --- text checking -----------------------------------------------------------

namespace {
// The order is fixed: overrideOSDefaults passes the values to setCheckingSwitches by position, and
// its array and loop count on eight entries. A key added or moved here needs the same change
// there.
const char* const kCheckingKeys[] = {"checkSpelling", "correctSpelling",   "checkGrammar",
                                     "smartQuotes",   "smartDashes",       "smartLinks",
                                     "dataDetectors", "quiveraReplacement"};
}  // namespace

void QVTextView::overrideOSDefaults() {
  platform::UserDefaults& d = userDefaults();
  bool on[8];
  for (int i = 0; i < 8; ++i) on[i] = d.boolValue(QString::fromLatin1(kCheckingKeys[i]));
  setCheckingSwitches({on[0], on[1], on[2], on[3], on[4], on[5], on[6], on[7]});
}

// A change to one key reads all of them again, since the switches are set together. The callbacks
// capture the view, so the observers must not outlive it; they are kept in m_checkingObservers for
// removal.
void QVTextView::observeUserDefaults() {
  for (const char* key : kCheckingKeys) {
    m_checkingObservers.push_back(
        userDefaults().observe(QString::fromLatin1(key), [this] { overrideOSDefaults(); }));
  }
}

void QVTextView::stopObservingUserDefaults() {
  removeObservers();
  m_checkingObservers.clear();
}

// Corrections ahead of the caret change the text's length, and the selection has to move with the
// text after it. A caret at 20 in 100 characters goes to 23 when the text grows to 103.
void QVTextView::handleTextCheckingResults(platform::TextRange examined,
                                           const std::vector<TextCheckingResult>& results) {
  const TextRange before = selectedRange();
  const qsizetype length = textLength();
  platform::TextView::handleTextCheckingResults(examined, results);
  // Text examined from the selection's start onward does not push the selection along, so the
  // result of the base class stands.
  if (examined.location >= before.location) return;
  const TextRange want{before.location + textLength() - length, before.length};
  if (selectedRange() != want) setSelectedRange(want);
}

// Built on first use and then reused; as a child of the view it is deleted with it. The items send
// named actions, so they take the same route as commands from elsewhere.
QMenu* QVTextView::menu() {
  if (m_menu) return m_menu;
  m_menu = new QMenu(this);
  for (const auto& [title, action] :
       {std::pair{"Cut", "cut:"}, {"Copy", "copy:"}, {"Paste", "paste:"}}) {
    const QString name = QString::fromLatin1(action);
    m_menu->addAction(QString::fromLatin1(title), this,
                      [this, name] { platform::sendAction(name, nullptr, this); });
  }
  return m_menu;
}

namespace {

using S = QVTextStorage;
using RangesCommand = void (S::*)(const std::vector<TextRange>&);
using RangeCommand = void (S::*)(TextRange);
using PasteCommand = void (S::*)(const QString&, TextRange);

// Commands on every selection; each announces a change.
const std::map<QString, RangesCommand>& rangesCommands() {
  // An entry here is all a new command of this kind needs: registerCommands registers the name and
  // performAction finds the storage method through it.
  static const std::map<QString, RangesCommand> table{
      {"lowerCase:", &S::lowerCase},
      {"sentenceCase:", &S::sentenceCase},
      {"titleCase:", &S::titleCase},
      {"upperCase:", &S::upperCase},
      {"applyCriticMarkupAddition:", &S::applyCriticMarkupAddition},
      {"applyCriticMarkupComment:", &S::applyCriticMarkupComment},
      {"applyCriticMarkupDeletion:", &S::applyCriticMarkupDeletion},
      {"applyCriticMarkupHighlight:", &S::applyCriticMarkupHighlight},
      {"applyCriticMarkupSubstitution:", &S::applyCriticMarkupSubstitution},
      {"shiftLeft:", &S::shiftLeft},
      {"shiftRight:", &S::shiftRight},
      {"shiftUp:", &S::shiftUp},
      {"shiftDown:", &S::shiftDown},
      {"addEmphasis:", &S::addEmphasis},
      {"addStrong:", &S::addStrong},
      {"makeLink:", &S::makeLink},
  };
  return table;
}

// Commands on the primary selection; true: they announce a change, false:
// they only take over the selection the storage left.
const std::map<QString, std::pair<RangeCommand, bool>>& rangeCommands() {
  static const std::map<QString, std::pair<RangeCommand, bool>> table{
      {"acceptCriticMarkupChange:", {&S::acceptCriticMarkupChange, true}},
      {"rejectCriticMarkupChange:", {&S::rejectCriticMarkupChange, true}},
      {"selectNextCriticMarkupChange:", {&S::selectNextCriticMarkupChange, false}},
      {"selectPreviousCriticMarkupChange:", {&S::selectPreviousCriticMarkupChange, false}},
      {"cleanupFull:", {&S::cleanupFull, true}},
      {"cleanupHTMLEntities:", {&S::cleanupHTMLEntities, true}},
      {"cleanupLists:", {&S::cleanupLists, true}},
      {"cleanupMetadata:", {&S::cleanupMetadata, true}},
      {"cleanupParagraphs:", {&S::cleanupParagraphs, true}},
      {"cleanupSmartTypography:", {&S::cleanupSmartTypography, true}},
      {"cleanupTables:", {&S::cleanupTables, true}},
      {"convertRangeToATX:", {&S::convertRangeToATX, true}},
      {"convertRangeToBlockquote:", {&S::convertRangeToBlockquote, true}},
      {"convertRangeToBulletedList:", {&S::convertRangeToBulletedList, true}},
      {"convertRangeToEnumeratedList:", {&S::convertRangeToEnumeratedList, true}},
      {"convertRangeToFencedBlock:", {&S::convertRangeToFencedBlock, true}},
      {"convertRangeToPlainText:", {&S::convertRangeToPlainText, true}},
      {"decreaseATXLevel:", {&S::decreaseATXLevel, true}},
      {"increaseATXLevel:", {&S::increaseATXLevel, true}},
      {"toggleListType:", {&S::toggleListType, true}},
      {"convertListIndentToSpace:", {&S::convertListIndentToSpace, true}},
      {"convertListIndentToTab:", {&S::convertListIndentToTab, true}},
      {"decreaseSelection:", {&S::decreaseSelection, false}},
      {"increaseSelection:", {&S::increaseSelection, false}},
      {"selectNextParagraph:", {&S::selectNextParagraph, false}},
      {"selectPreviousParagraph:", {&S::selectPreviousParagraph, false}},
  };
  return table;
}

const std::map<QString, PasteCommand>& pasteCommands() {
  // A table of its own because these commands take the pasteboard's text as well as the selection.
  static const std::map<QString, PasteCommand> table{
      {"pasteasBlockquoteInRange:", &S::pasteStringAsBlockquote},
      {"pasteasBulletedListInRange:", &S::pasteStringAsBulletedList},
      {"pasteasEnumeratedListInRange:", &S::pasteStringAsEnumeratedList},
      {"pasteasTableInRange:", &S::pasteStringAsTable},
      {"pasteasTableRowsInRange:", &S::pasteStringAsTableRows},
  };
  return table;
}

}  // namespace

// The tables are searched first, as their names are registered with empty handlers and the base
// class would find nothing to run. Commands with a handler of their own fall through to the base
// class.
bool QVTextView::performAction(const QString& action, QObject* sender) {
  if (auto it = rangesCommands().find(action); it != rangesCommands().end()) {
    (m_customTextStorage->*(it->second))(selectedRanges());
    afterChange(true);
    return true;
  }
  if (auto it = rangeCommands().find(action); it != rangeCommands().end()) {
    (m_customTextStorage->*(it->second.first))(selectedRange());
    // The flag stored with the command decides between a full change announcement and taking over
    // the selection alone.
    afterChange(it->second.second);
    return true;
  }
  if (auto it = pasteCommands().find(action); it != pasteCommands().end()) {
    (m_customTextStorage->*(it->second))(stringFromPasteboard(), selectedRange());
    afterChange(true);
    return true;
  }
  return JNWCustomTextView::performAction(action, sender);
}

void QVTextView::registerCommands() {
  // The table commands run in performAction; registering names them.
  for (const auto& entry : rangesCommands()) handleAction(entry.first, {});
  for (const auto& entry : rangeCommands()) handleAction(entry.first, {});
  for (const auto& entry : pasteCommands()) handleAction(entry.first, {});
  handleAction("zrnExportRangetoHTML:", [this](QObject*) { exportRangeToHTML(); });
  handleAction("zrnExportRangetoLaTeX:", [this](QObject*) { exportRangeToLaTeX(); });
  handleAction("undo:", [this](QObject*) {
    // Undo, like redo, lets the storage restore its state first; afterChange then announces it and
    // adopts the storage's selection.
    m_customTextStorage->undo();
    afterChange(true);
  });
  handleAction("redo:", [this](QObject*) {
    m_customTextStorage->redo();
    afterChange(true);
  });
  handleAction("resetUndoStack:", [this](QObject*) { m_customTextStorage->resetUndoStack(); });
  handleAction("toggleChangeTracking:", [this](QObject*) { toggleChangeTracking(); });
  handleAction("toggleSyntaxHighlighting:",
               [this](QObject*) { m_customTextStorage->toggleSyntaxHighlighting(); });
  handleAction("selectTextAlignment:", [this](QObject* sender) {
    // The menu item, chosen or by its key, carries its title.
    selectTextAlignment(sender ? sender->property("platform.title").toString() : QString());
  });
  handleAction("selectPreviousHeader:", [this](QObject*) { selectPreviousHeader(); });
  handleAction("selectNextHeader:", [this](QObject*) { selectNextHeader(); });
  handleAction("copy:", [this](QObject*) { copy(); });
  handleAction("copyAsPlainText:", [this](QObject*) { copyAsPlainText(); });
  handleAction("copyAsRichText:", [this](QObject*) { copyAsRichText(); });
  handleAction("cut:", [this](QObject*) { cut(); });
  handleAction("paste:", [this](QObject*) { paste(); });
  // Edit > Delete: the selected text goes; carets and the pasteboard stay.
  handleAction("delete:", [this](QObject*) {
    std::vector<TextRange> ranges = selectedRanges();
    // Deleting backward at a bare caret would take the character before it, so empty ranges are
    // removed before the command runs. If nothing is selected, nothing happens.
    std::erase_if(ranges, [](const TextRange& r) { return r.length == 0; });
    if (ranges.empty()) return;
    setSelectedRanges(ranges);
    doCommand(platform::TextAction::deleteBackward);
  });
  handleAction("selectAll:", [this](QObject*) { doCommand(platform::TextAction::selectAll); });
}

// The return value says whether this view answers for the action; whether it is available or
// checked goes into item. False lets the question travel on to another responder.
bool QVTextView::validateAction(const QString& action, platform::ItemState& item) const {
  // The theme and CSS items pass on to the window, which checks its own.
  platform::ItemState probe;
  // The probe takes whatever this check writes, so item stays untouched when the action turns out
  // not to belong here.
  if (!platform::Responder::validateAction(action, probe)) return false;
  // Comes before the individual checks, so a view that cannot be edited disables each action it
  // answers for, copying included.
  if (!isEditable()) {
    item.enabled = false;
    return true;
  }
  if (action == "undo:") {
    item.enabled = m_customTextStorage->canUndo(1);
    return true;
  }
  if (action == "redo:") {
    item.enabled = m_customTextStorage->canRedo(1);
    return true;
  }
  // Cut, like Delete, has nothing to act on without selected text (Copy
  // then copies the whole text).
  if (action == "delete:" || action == "cut:") {
    item.enabled = std::any_of(selectedRanges().begin(), selectedRanges().end(),
                               [](const TextRange& r) { return r.length > 0; });
    return true;
  }
  if (action == "_makeLinkFromMenu:") {
    item.enabled = false;
    return true;
  }
  if (action == "toggleChangeTracking:")
    item.checked = m_customTextStorage->optionsAreEnabled(kTrackChanges);
  else if (action == "toggleSyntaxHighlighting:")
    item.checked = m_customTextStorage->useSyntaxHighlighting();
  else if (action == "selectTextAlignment:")
    item.checked = textAlignmentFromTitle(item.title) == m_customTextStorage->textAlignment();
  // Enabled is the default for the actions that were not settled above. It is set before
  // validateToggle, which receives the item last and can still adjust it.
  item.enabled = true;
  validateToggle(action, item);
  return true;
}

}  // namespace editor
