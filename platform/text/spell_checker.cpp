#include "platform/text/spell_checker.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <hunspell.hxx>

#include "platform/widgets/support_files.h"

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
    if (c.isUpper() && lowerSeen) return false;  // camelCase
    if (c.isLower()) lowerSeen = true;
  }
  return letter;
}

}  // namespace

SpellChecker::SpellChecker(const QString& affixPath, const QString& dictionaryPath) {
  if (!QFileInfo(affixPath).isReadable() || !QFileInfo(dictionaryPath).isReadable()) return;
  for (const QString& path : {affixPath, dictionaryPath}) {
    if (supportFileTooLarge(path, kDictionaryFileLimit, "spelling dictionary")) return;
  }
  m_hunspell = std::make_unique<Hunspell>(QFile::encodeName(affixPath).constData(),
                                          QFile::encodeName(dictionaryPath).constData());
  const std::string encoding = m_hunspell->get_dict_encoding();
  m_utf8 = encoding == "UTF-8" || encoding == "utf-8" || encoding.empty();
  m_language = QFileInfo(dictionaryPath).completeBaseName();
}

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
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    const QStringView word = text.mid(start, end - start);
    if (!isCorrect(word)) ranges.push_back({start, end - start});
    start = end;
  }
  return ranges;
}

QStringList SpellChecker::guesses(QStringView word) const {
  QStringList out;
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
