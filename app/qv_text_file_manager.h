// qv_text_file_manager.h: the text-file service: type identifiers (dynamic
// ones decoded), reading text from a file, the OPML and iThoughts
// conversions, title guesses and file tags.
//
// Type identifiers come from the document controller's table and the MIME
// database; a file "conforms to text" when its MIME type inherits text/plain.
// The conversions go through the markup engine's conversion interface and
// answer nothing for formats whose writers are not in this build.
//
// Class operations are stateless and may run on any thread.
#ifndef APP_QV_TEXT_FILE_MANAGER_H_
#define APP_QV_TEXT_FILE_MANAGER_H_

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

namespace editor {
class QVTextStorage;
}
namespace platform {
class UserDefaults;
}

namespace app {

inline constexpr char kTextType[] = "public.text";
inline constexpr char kZarnithTextType[] = "net.zarnith.text";
inline constexpr char kOPMLType[] = "net.zarnith.opml";
inline constexpr char kITMZType[] = "com.toketaware.uti.ithoughts.itmz";

class QVTextFileManager {
 public:
  enum FileTypeCode : std::uint64_t { none = 0, plainText = 1, opml = 2, itmz = 4 };

  explicit QVTextFileManager(platform::UserDefaults* defaults = nullptr);

  static std::optional<QString> decodedDynUTI(const QString& identifier);
  // Null only for a dynamic identifier that does not decode.
  static std::optional<QString> standardizeUTI(const QString& identifier);

  static std::optional<QString> ZRNTextFromOPMLData(const QByteArray& data);
  static std::optional<QString> ZRNTextFromITMZData(const QByteArray& data);
  static std::optional<QByteArray> OPMLDataFromZRNText(const QString& text);
  static std::optional<QByteArray> ITMZDataFromZRNText(const QString& text);

  // The file's text, or nothing when it is not a readable text file (by the
  // extension allow list, its MIME type and the type deny list).
  std::optional<QString> readTextFromFileURL(const QString& path);
  // The file's bytes decoded as text whatever the type; sets fileType to 1.
  std::optional<QString> readTextFromFileURL(const QString& path, const QString& type);
  std::uint64_t fileType() const { return m_fileType; }

  // The "title" metadata, else the first line trimmed; nothing when empty.
  static std::optional<QString> guessTitleForString(const std::optional<QString>& text);
  // A title made safe as a file name: no "/", no control characters, no
  // leading dots, at most 200 characters; nothing when nothing is left.
  static std::optional<QString> fileNameForTitle(const QString& title);

  // Tags, each trimmed and composed: the "tags" metadata split at commas, the
  // #hashtags, both together, and the file's tags. The file variants read the
  // file's text and answer nothing when it cannot be read.
  static QSet<QString> zrnTagsForString(const std::optional<QString>& text);
  static QSet<QString> textTagsForString(const std::optional<QString>& text);
  static QSet<QString> combinedTagsForString(const std::optional<QString>& text);
  std::optional<QSet<QString>> zrnTagsForFile(const QString& path);
  std::optional<QSet<QString>> textTagsForFile(const QString& path);
  std::optional<QSet<QString>> combinedTagsForFile(const QString& path);
  static QSet<QString> fileTagsForFile(const QString& path);

  // Which side wins when the metadata tags and the file's tags differ (the
  // user is asked, with "syncTags" on); the losing set becomes the winning
  // one. The results of JNWTextEngine::resolveZarnithTags.
  static short resolveMetaTags(QSet<QString>& metaTags, QSet<QString>& fileTags,
                               platform::UserDefaults* defaults = nullptr);
  // Reconciles the file's tags with the "tags" metadata of the text: on
  // result 1 the file gets the metadata tags, on result 2 the text's metadata
  // gets the file's tags (a block is added when the text has none).
  static short reconcileTags(const QString& path, QString& text,
                             platform::UserDefaults* defaults = nullptr);
  // The same for the text of a storage, which result 2 replaces as one edit.
  short ensureMatchingTagsForFile(const QString& path, editor::QVTextStorage& storage);

 private:
  platform::UserDefaults& defaults() const;
  platform::UserDefaults* m_defaults;
  std::uint64_t m_fileType = none;
};

}  // namespace app

#endif  // APP_QV_TEXT_FILE_MANAGER_H_
