/*
 * Turns SQLite cells into display text, builds labelled editors for columns, and fills a pop-up
 * from a query. Cells are told apart by SQLite's storage class codes 1 to 5, and the column kind
 * matters for integers alone. cellTitle yields menu text, while cellValue keeps plain numbers
 * numeric. Choosing a menu item leads through the named action to the pop-up's delegate.
 */
#include "appcore/kit/sqlite_formatter.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeZone>
#include <cstdlib>

namespace {

QString offsetText(const QDateTime& moment) {
  const int offset = moment.offsetFromUtc();
  if (offset == 0) return QStringLiteral("Z");
  // Taking the absolute value first keeps both parts positive, with the sign written separately:
  // -12600 seconds is 210 minutes and gives "-03:30".
  const int minutes = std::abs(offset) / 60;
  return QStringLiteral("%1%2:%3")
      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString cellTitle(const sqlite_cell& cell, sqlite_column_kind kind) {
  switch (cell.kind) {
    case 1: {
      const int base = kind & 127;
      // The range test relies on boolean, date, date-time and time having consecutive codes, 10 to
      // 13.
      if (base >= column_kind::boolean && base <= column_kind::time) {
        return JNWSQLiteFormatter::formattedStringForNumber(cell.value.integer, kind);
      }
      return QString::number(cell.value.integer);
    }
    case 2:
      return JNWSQLiteFormatter::formatReal(cell.value.real);
    case 3:
      return QString::fromUtf8(cell.value.text, cell.length);
    case 4:
      return JNWSQLiteFormatter::sizeStringForBlobSize(static_cast<std::uint64_t>(cell.length));
    case 5:
      return QStringLiteral("<NULL>");
    default:
      return QStringLiteral("UNDEFINED TYPE");
  }
}

}  // namespace

QString JNWSQLiteFormatter::formattedStringForNumber(std::int64_t number, sqlite_column_kind kind) {
  // The mask drops the read-only bit, so 139 (128 + 11) is still a date.
  switch (kind & 127) {
    case column_kind::boolean:
      return number != 0 ? QStringLiteral("Y") : QStringLiteral("N");
    case column_kind::date:
      return formatInteger(number, JNWFieldFormat::date);
    case column_kind::date_time:
      return formatInteger(number, JNWFieldFormat::dateTime);
    case column_kind::time:
      return formatInteger(number, JNWFieldFormat::time);
    default:
      return QStringLiteral("<help>");
  }
}

QString JNWSQLiteFormatter::sizeStringForBlobSize(std::uint64_t size) {
  return QStringLiteral("BINARY DATA - %1 bytes").arg(size);
}

QString JNWSQLiteFormatter::formatInteger(std::int64_t value, JNWFieldFormat format) {
  const auto moment = [value] { return QDateTime::fromSecsSinceEpoch(value, Qt::LocalTime); };
  switch (format) {
    case JNWFieldFormat::date:
      return moment().toString(QStringLiteral("yyyy-MM-dd"));
    case JNWFieldFormat::dateTime:
      return moment().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case JNWFieldFormat::time: {
      const QDateTime m = moment();
      // The offset is that of the moment itself, so it follows daylight saving. Value 0 reads
      // "01:00:00+01:00" in a zone one hour ahead of UTC and "00:00:00Z" in UTC.
      return m.toString(QStringLiteral("HH:mm:ss")) + offsetText(m);
    }
    default:
      return QString::number(value);
  }
}

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 reads "0.3", but the text may not
// convert back to the same double. A whole value loses its point: 2.0 reads "2".
QString JNWSQLiteFormatter::formatReal(double value) { return QString::number(value, 'g', 15); }

JNWFieldFormat JNWSQLiteFormatter::formatForKind(sqlite_column_kind kind) {
  switch (kind & 127) {
    case column_kind::integer:
      return JNWFieldFormat::integer;
    case column_kind::real:
      return JNWFieldFormat::real;
    case column_kind::date:
      return JNWFieldFormat::date;
    case column_kind::date_time:
      return JNWFieldFormat::dateTime;
    case column_kind::time:
      return JNWFieldFormat::time;
    default:
      return JNWFieldFormat::none;
  }
}

QVariant JNWSQLiteFormatter::cellValue(const sqlite_cell& cell, sqlite_column_kind kind,
                                       bool showNull) {
  switch (cell.kind) {
    case 1: {
      const int base = kind & 127;
      if (base >= column_kind::boolean && base <= column_kind::time) {
        return formattedStringForNumber(cell.value.integer, kind);
      }
      return QVariant::fromValue<qlonglong>(cell.value.integer);
    }
    case 2:
      return cell.value.real;
    case 3:
      return QString::fromUtf8(cell.value.text, cell.length);
    case 4:
      return sizeStringForBlobSize(static_cast<std::uint64_t>(cell.length));
    case 5:
      // The empty QVariant is invalid, which lets a caller tell NULL from an empty text.
      return showNull ? QVariant(QStringLiteral("<NULL>")) : QVariant();
    default:
      return QStringLiteral("UNDEFINED TYPE");
  }
}

platform::LabelledField* JNWSQLiteFormatter::fieldWithLabel(const QString& label, QWidget* view) {
  return new platform::LabelledField(label, view);
}

platform::LabelledField* JNWSQLiteFormatter::textFieldWithLabel(const QString& label,
                                                                sqlite_column_kind kind) {
  // Compared without the mask, so a read-only long text, 128 + 14 = 142, gets a line edit.
  if (kind == column_kind::long_text) {
    auto* text = new QPlainTextEdit;
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return fieldWithLabel(label, text);
  }
  auto* field = new QLineEdit;
  field->setProperty("format", static_cast<int>(formatForKind(kind)));
  return fieldWithLabel(label, field);
}

// --- JNWSQLitePopupButton -------------------------------------------------------

JNWSQLitePopupButton::JNWSQLitePopupButton(QWidget* parent) : platform::PopUpButton(parent) {
  // The name must match the one given to addItem in populateMenu. The delegate is read when the
  // action fires, so it may be set or changed after construction.
  handleAction(QStringLiteral("SQLitePopupAction:"), [this](QObject*) {
    if (m_delegate) m_delegate->SQLitePopupAction(this);
  });
}

JNWSQLitePopupButton::~JNWSQLitePopupButton() { sqlite_cached_query_free(m_query); }

void JNWSQLitePopupButton::setQuery(sqlite_cached_query* query) {
  if (query != m_query) {  // the query already held is kept, never freed
    sqlite_cached_query_free(m_query);
    m_query = query;
  }
  // Runs for an unchanged query too, so setting the same one again refreshes the menu.
  populateMenu();
}

void JNWSQLitePopupButton::populateMenu() {
  // Keeps the pop-up from emitting signals while it is emptied and refilled; the block ends on
  // whichever return is taken.
  const QSignalBlocker blocker(this);
  removeAllItems();
  // The menu is already empty here, so setting a null query clears it.
  if (!m_query) return;
  const std::int64_t count = sqlite_cached_query_row_count(m_query);
  if (count <= 0) return;
  // The count is read again on each pass, so the loop stops early if the row count shrinks
  // meanwhile.
  for (std::int64_t i = 0; i < sqlite_cached_query_row_count(m_query); ++i) {
    QString title;
    bool readable = false;
    // The lock covers both fetching the cells and reading them. The title is a string of its own,
    // so the item can be added after unlocking.
    sqlite_cached_query_lock();
    if (const sqlite_cell* cells =
            sqlite_cached_query_row(m_query, static_cast<std::uint64_t>(i))) {
      const std::int16_t* kinds = sqlite_cached_query_column_types(m_query);
      // With no column kinds, 0 stands in; it lies outside 10 to 13, so an integer is written as
      // plain digits.
      title = cellTitle(cells[0], kinds ? kinds[0] : 0);
      readable = true;
    }
    sqlite_cached_query_unlock();
    if (!readable) continue;
    // The item carries its row number, not its menu position: if row 1 of three is unreadable, the
    // items carry 0 and 2.
    addItem({title, static_cast<int>(i), QStringLiteral("SQLitePopupAction:"), this});
  }
}
