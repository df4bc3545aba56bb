// jnw_text_engine.h: what the text document needs between a file's bytes and
// the editor's text: decoding with line feeds only, line endings for writing,
// merging outside changes into the text storage, #hashtags, the file's tags
// and their reconciliation with the metadata's tags.
//
// All synchronous on the caller's thread, except the tag alert, which runs on
// the main thread (a caller elsewhere waits for the answer).
#ifndef EDITOR_TEXTFILE_JNW_TEXT_ENGINE_H_
#define EDITOR_TEXTFILE_JNW_TEXT_ENGINE_H_

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace editor {

class QVTextStorage;

class JNWTextEngine {
 public:
  // Results of resolveZarnithTags.
  static constexpr short kUpdateFileTags = 1;
  static constexpr short kUpdateMetadataTags = 2;
  static constexpr short kCancelled = 0;
  static constexpr short kNothingToDo = -1;
  static constexpr short kSyncOff = -2;

  // The text of file data with "\n" line endings, or nothing (with the log
  // line "Unable to read data into string" when no encoding fits). A
  // byte-order mark decides the encoding; otherwise UTF-8 (UTF-16 big-endian
  // when the first byte is 0) when the data is valid in it; otherwise the
  // charset detector's guess; otherwise the first of UTF-32, UTF-16, UTF-8,
  // ASCII, ISO Latin 1, ISO Latin 2 and Mac OS Roman that decodes the data.
  // utf8, when given, receives the data itself when it is the text's UTF-8
  // form (UTF-8 without a mark, no carriage return), else null.
  static std::optional<QString> textFromData(const QByteArray& data, QByteArray* utf8 = nullptr);
  // Every "\n" as "\r\n" / as "\r"; nothing gives the empty string.
  static QString convertStringToWindowsLineEndings(const std::optional<QString>& text);
  static QString convertStringToOldMacLineEndings(const std::optional<QString>& text);

  // A position mergeOriginalString cannot place, and one it cannot tell
  // between two copies of its line, equally near its own place.
  static constexpr qsizetype kUnplaced = -1;
  static constexpr qsizetype kUndecided = -2;

  // What a file's new text means for a window whose text was the file's
  // prior text, with or without edits of its own.
  enum class MergeOutcome {
    failed,     // the changes do not merge: the window keeps its text
    unchanged,  // the window holds every change of the file already
    replaced,   // the window's text becomes `text`
    undecided,  // the changes merge into `text`, but a position's line now
                // stands twice, as near its place each time: the writer decides
  };
  struct WindowMerge {
    MergeOutcome outcome = MergeOutcome::failed;
    QString text;
  };
  // The one decision for a window's merge. The positions, offsets in the
  // window's text, move as mergeOriginalString moves them. A window with no
  // edits of its own takes the file's text as it is, and is never asked: a
  // position the merge leaves undecided becomes kUnplaced there (the text
  // around it tells where it goes). Otherwise one it leaves undecided makes
  // the outcome `undecided`, with that position kUnplaced, so that the
  // writer is asked before the text is taken. A failure leaves them as they
  // were.
  static WindowMerge mergeIntoWindow(const QString& priorFileText, const QString& fileText,
                                     const QString& windowText,
                                     std::vector<qsizetype>* positions = nullptr);

  // Merges a file's new text into the storage: true when the storage's text
  // was replaced (one replacement through its edit path, of the part that
  // changed). Defaults: the standard user defaults when none are given.
  // `positions`, when given, are offsets in the storage moved with the merge
  // as mergeIntoWindow moves them (kUnplaced where it cannot tell).
  static bool mergeFileText(const QString& fileText, QVTextStorage& storage,
                            const QString& priorFileText,
                            platform::UserDefaults* defaults = nullptr,
                            std::vector<qsizetype>* positions = nullptr);
  // Three-way merge: the original with the user's changes (original to
  // alternative) and the new text's changes (original to new), each where its
  // side made it. It fails when a change of one side overlaps or touches one
  // of the other's, or when it costs too much work; a failure answers the
  // alternative. `positions`, when given, are UTF-16 offsets in the
  // alternative: after a merge each is the offset in the merged text where
  // the text at it went, kUnplaced where the merge cannot place it, or
  // kUndecided between two copies of its line (qv_diff_merge_positions); a
  // failure leaves them as they were. Converting them reads the texts once.
  static std::optional<QString> mergeOriginalString(const QString& original, const QString& newText,
                                                    const QString& altText, bool* success,
                                                    std::vector<qsizetype>* positions = nullptr);

  // What two texts share at their ends, in whole characters: `old`'s units
  // [start, old.size() - end) become `text`'s [start, text.size() - end).
  struct SameEnds {
    qsizetype start = 0, end = 0;
  };
  static SameEnds sameEnds(QStringView old, QStringView text);

  // Replaces the storage's text by `text` in one edit of the part that
  // differs (the undo history holds that part only).
  static void replaceChangedText(QVTextStorage& storage, const QString& text);

  // The #hashtags of the text without the "#", each in canonical composition.
  static QSet<QString> textTagsForString(const std::optional<QString>& text);
  static QSet<QString> textTagsForTextStorage(const QVTextStorage& storage);
  // The file's tag names (empty when it has none or they cannot be read).
  static QSet<QString> fileTagsForFile(const QString& path);
  // Which side to update when the metadata's tags and the file's tags differ;
  // asks the user (on the main thread) when they do.
  static short resolveZarnithTags(const QSet<QString>& metadataTags, const QSet<QString>& fileTags,
                                  platform::UserDefaults* defaults = nullptr);
};

}  // namespace editor

#endif  // EDITOR_TEXTFILE_JNW_TEXT_ENGINE_H_
