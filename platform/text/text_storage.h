// text_storage.h: the attributed text that layout managers and text views
// show, and the edit cycle that tells them about every change.
//
// TextStorage is the base class: a subclass supplies the characters and
// attributes through four primitives (string, attributesAt, replaceCharacters,
// setAttributes) and reports each change with edited(). Changes made between
// beginEditing() and endEditing() are gathered into one edited range; when the
// outermost endEditing() (or an edit made outside any bracket) ends, the
// storage runs processEditing() once. The base processEditing() brings the
// paragraph index up to date, fixes the attributes of the edited range and
// tells every layout manager. Attribute changes made while processEditing()
// runs do not start a pass of their own (a subclass that makes them tells the
// layout managers itself); a character change made then is processed in a
// second pass right after.
//
// BasicTextStorage keeps its text in an AttributedString. A storage does not
// own its layout managers. Main thread only.
#ifndef PLATFORM_TEXT_TEXT_STORAGE_H_
#define PLATFORM_TEXT_TEXT_STORAGE_H_

#include <QString>
#include <functional>
#include <vector>

#include "platform/observation.h"
#include "platform/text/attributed_string.h"
#include "platform/text/paragraph_index.h"
#include "platform/text/text_values.h"

namespace platform {

class LayoutManager;

namespace editmask {
inline constexpr unsigned attributes = 1;
inline constexpr unsigned characters = 2;
}  // namespace editmask

class TextStorage {
 public:
  TextStorage();
  virtual ~TextStorage();
  TextStorage(const TextStorage&) = delete;
  TextStorage& operator=(const TextStorage&) = delete;

  // --- primitives -------------------------------------------------------------
  virtual const QString& string() const = 0;
  // The attributes at index and the range of the run holding it; for an index
  // at or past the end, a subclass chooses (BasicTextStorage: empty, (index, 0)).
  virtual Attributes attributesAt(qsizetype index, TextRange* effectiveRange) const = 0;
  // Replaces characters and calls edited() with the characters mask.
  virtual void replaceCharacters(TextRange range, const QString& text) = 0;
  // Sets attributes and calls edited() with the attributes mask.
  virtual void setAttributes(const Attributes& attributes, TextRange range) = 0;

  // Reads that need not the whole string: a subclass whose characters keep a
  // gap at the last edit answers them without closing it (BasicTextStorage).
  virtual qsizetype length() const { return string().size(); }
  virtual QChar characterAt(qsizetype index) const { return string().at(index); }
  // The characters of range (clamped) in one view, valid until the next edit
  // or read of the characters.
  virtual QStringView characters(TextRange range) const;
  QString substring(TextRange range) const { return characters(range).toString(); }

  // --- built on the primitives ------------------------------------------------
  // The longest range around index, within limit, over which the attributes
  // stay equal.
  Attributes attributesAt(qsizetype index, TextRange* longestEffectiveRange, TextRange limit) const;
  // One attribute at index, and the range within limit where it keeps its value.
  QVariant attribute(const QString& key, qsizetype index,
                     TextRange* longestEffectiveRange = nullptr,
                     TextRange limit = {0, kNotFound}) const;
  void addAttribute(const QString& key, const QVariant& value, TextRange range);
  void addAttributes(const Attributes& attributes, TextRange range);
  void removeAttribute(const QString& key, TextRange range);
  // Calls fn for each run that meets range, cut to it, in order (fn sets its
  // last argument to stop); built on attributesAt, or on a subclass's own runs.
  virtual void enumerateAttributes(
      TextRange range, const std::function<void(const Attributes&, TextRange, bool&)>& fn) const;
  // Calls fn for each stretch of range over which key keeps one value.
  virtual void enumerateAttribute(
      const QString& key, TextRange range,
      const std::function<void(const QVariant&, TextRange, bool&)>& fn) const;
  AttributedString attributedSubstring(TextRange range) const;
  // Replaces the whole text and its attributes in one edit.
  virtual void setAttributedString(const AttributedString& text);

  // --- the edit cycle ---------------------------------------------------------
  void beginEditing();
  void endEditing();
  // Records a change: mask of editmask bits, the changed range in the text as
  // it is now, and the change in length.
  void edited(unsigned mask, TextRange range, qsizetype changeInLength);
  // The end-of-editing pass; subclasses extend it and call the base first.
  virtual void processEditing();
  // Makes each paragraph of range carry one paragraph style (that of its first
  // character). Fonts need no fixing: missing glyphs fall back when drawn.
  virtual void fixAttributes(TextRange range);

  unsigned editedMask() const { return m_editedMask; }
  TextRange editedRange() const { return m_editedRange; }
  qsizetype changeInLength() const { return m_changeInLength; }
  bool isEditing() const { return m_editingDepth > 0; }
  bool isProcessingEditing() const { return m_processing; }

  // Observers called by the base processEditing(): before it fixes attributes
  // and after it has (before the layout managers are told).
  ObservationToken addWillProcessEditingObserver(std::function<void(TextStorage&)> fn);
  ObservationToken addDidProcessEditingObserver(std::function<void(TextStorage&)> fn);

  // --- paragraphs and layout managers -----------------------------------------
  // The paragraphs of the text as of the last processing pass.
  const ParagraphIndex& paragraphs() const;
  // The paragraph range (break included) holding index.
  TextRange paragraphRange(qsizetype index) const;

  void addLayoutManager(LayoutManager* layoutManager);
  void removeLayoutManager(LayoutManager* layoutManager);
  const std::vector<LayoutManager*>& layoutManagers() const { return m_layoutManagers; }

 private:
  void runProcessing();

  std::vector<LayoutManager*> m_layoutManagers;
  mutable ParagraphIndex m_paragraphs;
  mutable bool m_paragraphsBuilt = false;
  unsigned m_editedMask = 0;
  TextRange m_editedRange = kNotFoundRange;
  qsizetype m_changeInLength = 0;
  int m_editingDepth = 0;
  bool m_processing = false;
  // A character change reported during processing, run in a pass of its own.
  unsigned m_laterMask = 0;
  TextRange m_laterRange = kNotFoundRange;
  qsizetype m_laterDelta = 0;
  ObserverList<int, TextStorage&> m_willProcess;
  ObserverList<int, TextStorage&> m_didProcess;
};

// A storage that keeps its text in an AttributedString.
class BasicTextStorage : public TextStorage {
 public:
  BasicTextStorage() = default;
  explicit BasicTextStorage(const QString& text, const Attributes& attributes = {});
  explicit BasicTextStorage(AttributedString text);

  const QString& string() const override { return m_text.string(); }
  qsizetype length() const override { return m_text.length(); }
  QChar characterAt(qsizetype index) const override { return m_text.characterAt(index); }
  QStringView characters(TextRange range) const override { return m_text.view(range); }
  Attributes attributesAt(qsizetype index, TextRange* effectiveRange) const override;
  void replaceCharacters(TextRange range, const QString& text) override;
  void setAttributes(const Attributes& attributes, TextRange range) override;
  void setAttributedString(const AttributedString& text) override;
  void enumerateAttributes(
      TextRange range,
      const std::function<void(const Attributes&, TextRange, bool&)>& fn) const override;
  void enumerateAttribute(
      const QString& key, TextRange range,
      const std::function<void(const QVariant&, TextRange, bool&)>& fn) const override;
  using TextStorage::attributesAt;

  const AttributedString& attributedString() const { return m_text; }

 private:
  AttributedString m_text;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_TEXT_STORAGE_H_
