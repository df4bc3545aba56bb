// sqlite_formatter.h: display texts of stored values by column kind, the
// labelled fields of the detail form, and the pop-up filled from a query.
//
// Numbers are written in the C locale; dates are local time. Main thread
// only (the formatters themselves are pure functions).
#ifndef APPCORE_KIT_SQLITE_FORMATTER_H_
#define APPCORE_KIT_SQLITE_FORMATTER_H_

#include <QString>
#include <QVariant>
#include <cstdint>

#include "appcore/query/query.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/responder.h"

class QWidget;

// The formatter a detail field carries, by column kind.
enum class JNWFieldFormat { none, integer, real, date, dateTime, time };

class JNWSQLiteFormatter {
 public:
  // Kind without its read-only bit: 10 "Y"/"N", 11 date, 12 date-time,
  // 13 time of the moment `number` seconds after 1970 (UTC); else "<help>".
  static QString formattedStringForNumber(std::int64_t number, sqlite_column_kind kind);
  static QString sizeStringForBlobSize(std::uint64_t size);
  // The text of a number or moment through a field format.
  static QString formatInteger(std::int64_t value, JNWFieldFormat format);
  static QString formatReal(double value);
  static JNWFieldFormat formatForKind(sqlite_column_kind kind);
  // A list cell's value by storage class: integers of kinds 10 to 13 as
  // texts, other numbers as numbers, text, blob size text, "<NULL>" (when
  // showNull) or no value, "UNDEFINED TYPE".
  static QVariant cellValue(const sqlite_cell& cell, sqlite_column_kind kind, bool showNull);

  // A row of a label (right-aligned) and the view.
  static platform::LabelledField* fieldWithLabel(const QString& label, QWidget* view);
  // The labelled field of one column: kind 14 exactly (editable long text) a
  // multi-line text editor; every other kind a line edit carrying the kind's
  // format (property "format", a JNWFieldFormat as int).
  static platform::LabelledField* textFieldWithLabel(const QString& label, sqlite_column_kind kind);
};

// The pop-up's target: the table and outline views.
class JNWSQLiteTarget {
 public:
  virtual ~JNWSQLiteTarget() = default;
  virtual void SQLitePopupAction(platform::PopUpButton* sender) = 0;
};

// A pop-up filled from the first column of a query it owns.
class JNWSQLitePopupButton : public platform::PopUpButton, public platform::Responder {
  Q_OBJECT
 public:
  explicit JNWSQLitePopupButton(QWidget* parent = nullptr);
  ~JNWSQLitePopupButton() override;

  sqlite_cached_query* query() const { return m_query; }
  // Takes the query (frees the one held before, unless it is the same one)
  // and refills the menu.
  void setQuery(sqlite_cached_query* query);
  void populateMenu();

  JNWSQLiteTarget* delegate() const { return m_delegate; }
  void setDelegate(JNWSQLiteTarget* delegate) { m_delegate = delegate; }

 private:
  sqlite_cached_query* m_query = nullptr;
  JNWSQLiteTarget* m_delegate = nullptr;
};

#endif  // APPCORE_KIT_SQLITE_FORMATTER_H_
