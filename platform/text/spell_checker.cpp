/*
 * Loads one Hunspell dictionary pair and answers spelling questions with it. The constructor reads
 * both files into checked copies and hands Hunspell their paths; if either read fails, m_hunspell
 * stays null, words count as correct and there are no guesses. Words are converted to the form
 * chosen at load before a query, and suggestions are converted back. Calls to spell() and
 * suggest() run under m_mutex, while the conversions stay outside it.
 */
#include "platform/text/spell_checker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <hunspell.hxx>
#include <optional>
#include <string>
#include <utility>

#include "platform/support_files.h"

namespace platform {

namespace {

// Identifiers, addresses and numbers are not words to check.
bool isCheckedWord(QStringView word) {
  if (word.size() < 2) return false;
  bool letter = false;
  bool lowerSeen = false;
  for (const QChar c : word) {
    if (c.isDigit() || c == u'_' || c == u'.' || c == u'@' || c == u'/') return false;
    if (c.isLetter()) letter = true;
    // "Hello" and "HTML" pass, as no capital follows a small letter in them; "getName" is skipped
    // at its N.
    if (c.isUpper() && lowerSeen) return false;  // camelCase
    if (c.isLower()) lowerSeen = true;
  }
  // Word segmentation also yields runs of spaces and punctuation, which end up here without a
  // letter.
  return letter;
}

// A dictionary file's bytes, read through the bounded read of support files,
// in a memory file of this process that Hunspell opens by its /proc path.
// Where memory files or /proc are missing, the path of the file just checked
// stands in.
class CheckedCopy {
 public:
  static std::optional<CheckedCopy> of(const QString& path) {
    const std::optional<QByteArray> bytes =
        readSupportFile(path, SpellChecker::kDictionaryFileLimit, "spelling dictionary");
    if (!bytes) return std::nullopt;
    CheckedCopy copy;
    // The real path is the fallback; it is replaced only once the memory file is completely
    // written and can be reached through /proc.
    copy.m_path = QFile::encodeName(path).toStdString();
    const int fd = ::memfd_create("dictionary", MFD_CLOEXEC);
    if (fd < 0) return copy;
    copy.m_fd = fd;
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (writeAll(fd, *bytes) && ::access(own.c_str(), R_OK) == 0) copy.m_path = own;
    return copy;
  }
  // Leaving -1 in the source makes sure that one object alone closes the descriptor when the copy
  // is moved into the returned optional.
  CheckedCopy(CheckedCopy&& other) noexcept
      : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}
  CheckedCopy& operator=(CheckedCopy&&) = delete;
  ~CheckedCopy() {
    if (m_fd >= 0) ::close(m_fd);
  }
  const std::string& path() const { return m_path; }

 private:
  CheckedCopy() = default;
  static bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      // A write may take fewer bytes than asked, so the loop goes on from done; a result of 0
      // counts as failure, or the loop could spin forever.
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  int m_fd = -1;
  std::string m_path;
};

}  // namespace

SpellChecker::SpellChecker(const QString& affixPath, const QString& dictionaryPath) {
  // Hunspell opens files by path: it gets checked copies, which nothing can
  // swap for a FIFO or a device between the check and its open.
  std::optional<CheckedCopy> affix = CheckedCopy::of(affixPath);
  if (!affix) return;
  std::optional<CheckedCopy> dictionary = CheckedCopy::of(dictionaryPath);
  if (!dictionary) return;
  // Hunspell reads both files within its constructor. The copies must live until then, because a
  // /proc path is good only while its descriptor is open.
  m_hunspell = std::make_unique<Hunspell>(affix->path().c_str(), dictionary->path().c_str());
  const std::string encoding = m_hunspell->get_dict_encoding();
  m_utf8 = encoding == "UTF-8" || encoding == "utf-8" || encoding.empty();
  m_language = QFileInfo(dictionaryPath).completeBaseName();
}

// Defined here because the header only declares Hunspell, and unique_ptr needs the complete type
// to delete it.
SpellChecker::~SpellChecker() = default;

QStringList SpellChecker::dictionaryFolders() {
  QStringList folders;
  for (const QString& folder : qEnvironmentVariable("DICPATH").split(u':', Qt::SkipEmptyParts))
    folders << folder;
  folders << QStringLiteral("/usr/share/hunspell") << QStringLiteral("/usr/share/myspell/dicts")
          << QStringLiteral("/usr/share/myspell");
  return folders;
}

std::unique_ptr<SpellChecker> SpellChecker::forLanguages(const QStringList& languages) {
  for (const QString& language : languages) {
    // Language outranks folder: the first language is sought in all folders before the second is
    // tried. A pair that exists but does not load is passed over for the next folder.
    for (const QString& folder : dictionaryFolders()) {
      const QString base = QDir(folder).filePath(language);
      if (!QFileInfo::exists(base + ".aff") || !QFileInfo::exists(base + ".dic")) continue;
      auto checker = std::make_unique<SpellChecker>(base + ".aff", base + ".dic");
      if (checker->isAvailable()) return checker;
    }
  }
  return std::make_unique<SpellChecker>(QString(), QString());
}

SpellChecker& SpellChecker::shared() {
  // For "de_DE" this tries "de_DE", "de" and then "en_US". The checker is released and not
  // deleted, so it can still be used while other statics are destroyed.
  static SpellChecker* checker = [] {
    const QString system = QLocale::system().name();  // such as "de_DE"
    return forLanguages({system, system.section(u'_', 0, 0), QStringLiteral("en_US")}).release();
  }();
  return *checker;
}

std::string SpellChecker::encode(QStringView word) const {
  const QByteArray bytes = m_utf8 ? word.toUtf8() : word.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString SpellChecker::decode(const std::string& bytes) const {
  const auto size = static_cast<qsizetype>(bytes.size());
  return m_utf8 ? QString::fromUtf8(bytes.data(), size) : QString::fromLatin1(bytes.data(), size);
}

bool SpellChecker::isCorrect(QStringView word) const {
  if (!m_hunspell || !isCheckedWord(word)) return true;
  const std::string encoded = encode(word);
  std::lock_guard lock(m_mutex);
  return m_hunspell->spell(encoded);
}

std::vector<TextRange> SpellChecker::misspelledRanges(QStringView text) const {
  std::vector<TextRange> ranges;
  if (!m_hunspell || text.isEmpty()) return ranges;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text.data(), text.size());
  qsizetype start = 0;
  // The segments adjoin: "helo world" is cut into [0, 4), [4, 5) and [5, 10), and a misspelt
  // "helo" is reported as {0, 4}. isCorrect() takes the mutex for each word, so this loop must not
  // hold it.
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    const QStringView word = text.mid(start, end - start);
    if (!isCorrect(word)) ranges.push_back({start, end - start});
    start = end;
  }
  return ranges;
}

QStringList SpellChecker::guesses(QStringView word) const {
  QStringList out;
  // isCheckedWord() is not applied here, so a word that isCorrect() leaves alone can still get
  // suggestions.
  if (!m_hunspell || word.isEmpty()) return out;
  const std::string encoded = encode(word);
  std::vector<std::string> suggestions;
  {
    std::lock_guard lock(m_mutex);
    suggestions = m_hunspell->suggest(encoded);
  }
  for (const std::string& s : suggestions) out << decode(s);
  return out;
}

}  // namespace platform
