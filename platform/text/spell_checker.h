// spell_checker.h: spelling through Hunspell dictionaries.
//
// The shared checker uses the user's language when its dictionary is
// installed, else American English; without any dictionary it finds nothing.
// Words are Unicode word segments holding a letter; words with digits,
// underscores or inner capitals (identifiers) and single letters are left
// alone.
#ifndef PLATFORM_TEXT_SPELL_CHECKER_H_
#define PLATFORM_TEXT_SPELL_CHECKER_H_

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text/text_values.h"

class Hunspell;

namespace platform {

class SpellChecker {
 public:
  // The largest .aff or .dic file read: some five times the largest
  // dictionary Debian ships (Korean, about 14 MB for both files).
  static constexpr std::int64_t kDictionaryFileLimit = std::int64_t{64} << 20;

  // A checker over one dictionary (the .aff and .dic paths); not available
  // when either is missing, is no regular file (a FIFO, a device, a link to
  // one, a folder), cannot be read or is larger than kDictionaryFileLimit:
  // such a file is not waited on or read, and is named in the system log.
  SpellChecker(const QString& affixPath, const QString& dictionaryPath);
  ~SpellChecker();
  SpellChecker(const SpellChecker&) = delete;
  SpellChecker& operator=(const SpellChecker&) = delete;

  static SpellChecker& shared();
  // The checker of the first of the languages with a usable dictionary in
  // the dictionary folders (searched in order for each language); one that
  // is not available when there is none.
  static std::unique_ptr<SpellChecker> forLanguages(const QStringList& languages);
  // The dictionary folders searched, in order.
  static QStringList dictionaryFolders();

  bool isAvailable() const { return m_hunspell != nullptr; }
  // The dictionary's language, such as "en_US"; empty when none.
  QString language() const { return m_language; }

  bool isCorrect(QStringView word) const;
  // Misspelt words of text, as ranges within it.
  std::vector<TextRange> misspelledRanges(QStringView text) const;
  // Suggestions, best first.
  QStringList guesses(QStringView word) const;

 private:
  std::string encode(QStringView word) const;
  QString decode(const std::string& bytes) const;

  std::unique_ptr<Hunspell> m_hunspell;
  QString m_language;
  bool m_utf8 = true;
  mutable std::mutex m_mutex;  // Hunspell is not reentrant
};

}  // namespace platform

#endif  // PLATFORM_TEXT_SPELL_CHECKER_H_
