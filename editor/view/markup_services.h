// markup_services.h: what the text view asks of the markup engine wrapper:
// heading positions around a range, the reference labels offered in label
// completion and the metadata values of a print header or footer. The
// application hands the view an implementation over a wrapper of the view's
// own; TextMarkupServices is the stand-in of a view that has none: it reads
// headings, reference definitions and "Key: value" lines off the text.
// Main thread only.
#ifndef EDITOR_VIEW_MARKUP_SERVICES_H_
#define EDITOR_VIEW_MARKUP_SERVICES_H_

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/text/text_values.h"

namespace editor {

class QVTextView;

class MarkupServices {
 public:
  virtual ~MarkupServices() = default;
  // (start of the nearest heading before or after range, 0) in the view's
  // text, or not found.
  virtual platform::TextRange headerRangeBeforeRange(platform::TextRange range,
                                                     QVTextView& view) = 0;
  virtual platform::TextRange headerRangeAfterRange(platform::TextRange range,
                                                    QVTextView& view) = 0;
  // The starts of all the headings of the view's text, in order.
  virtual std::vector<qsizetype> headingLocations(QVTextView& view);
  // Re-reads the references of text; true when the list changed.
  virtual bool extractReferencesForAutocompletionFromString(const QString& text) = 0;
  // Reference labels, then each heading's text (and label), in text order.
  virtual QStringList autocompletionReferences() const = 0;
  // The value of the metadata key in text; nothing when it has none.
  virtual std::optional<QString> metadataForKey(const QString& key, const QString& text) = 0;
};

class TextMarkupServices : public MarkupServices {
 public:
  platform::TextRange headerRangeBeforeRange(platform::TextRange range, QVTextView& view) override;
  platform::TextRange headerRangeAfterRange(platform::TextRange range, QVTextView& view) override;
  std::vector<qsizetype> headingLocations(QVTextView& view) override;
  bool extractReferencesForAutocompletionFromString(const QString& text) override;
  QStringList autocompletionReferences() const override { return m_references; }
  // The metadata block: "Key: value" lines at the top of the text up to the
  // first blank line; keys match without case or blanks.
  std::optional<QString> metadataForKey(const QString& key, const QString& text) override;

  // Starts of the ATX and setext headings of text, in order.
  static std::vector<qsizetype> headingStarts(const QString& text);

 private:
  QStringList m_references;
};

}  // namespace editor

#endif  // EDITOR_VIEW_MARKUP_SERVICES_H_
