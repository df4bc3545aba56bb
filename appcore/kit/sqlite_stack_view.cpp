/*
 * Shows one row of a query as a form with a labelled field per visible column. configureFields
 * builds the fields from the column names and applySQLiteQuery fills them by position, so a
 * rebuild must be followed by a fill. A trigger object can drive the form: a change of its table
 * sets the query's table and rebuilds, while a change of its selected row sets the where clause
 * and refills. Values appear only when the query has exactly one row.
 */
#include "appcore/kit/sqlite_stack_view.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cstdlib>

#include "appcore/kit/sqlite_formatter.h"
#include "platform/property_observer.h"

namespace {

void noChange(void*) {}  // commits only refresh the form's cache

// Building and filling both use this test. If they skipped different columns, values would land in
// the wrong fields.
bool hidden(const JNWSQLiteStackView& form, const QString& name) {
  return (form.hideRowID && name == QLatin1String("rowid")) ||
         (form.hideRowPK && name == QLatin1String("pk"));
}

void setFieldText(QWidget* field, const QString& text) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->setText(text);
  } else if (auto* editor = qobject_cast<QPlainTextEdit*>(field)) {
    editor->setPlainText(text);
  }
}

}  // namespace

JNWSQLiteStackView::JNWSQLiteStackView(QWidget* parent)
    : platform::StackView(Qt::Vertical, parent) {}

JNWSQLiteStackView::~JNWSQLiteStackView() {
  // The observers capture this and use the query, so they are dropped before it is freed.
  m_fromObservation.reset();
  m_selectionObservation.reset();
  sqlite_cached_query_free(m_query);
}

void JNWSQLiteStackView::setIsEditable(bool editable) {
  if (editable == m_editable) return;
  m_editable = editable;
  // Read-only state is set while fields are built, so they are made anew. New fields are empty and
  // need the fill that follows.
  configureFields();
  applySQLiteQuery();
}

void JNWSQLiteStackView::setQuery(sqlite_cached_query* query) {
  if (query != m_query) {  // the query already held is kept
    sqlite_cached_query_free(m_query);
    m_query = query;
    if (query) sqlite_cached_query_set_callback(query, &noChange, nullptr);
  }
  // A null query leaves the fields already on screen as they are.
  if (!m_query) return;
  configureFields();
  applySQLiteQuery();
}

void JNWSQLiteStackView::setSQLiteTriggerObject(QObject* trigger) {
  m_fromObservation.reset();
  m_selectionObservation.reset();
  m_trigger = trigger;
  if (!trigger) return;
  m_fromObservation =
      platform::observeProperty(trigger, "SQLiteFrom", [this] { triggerFromChanged(); });
  m_selectionObservation = platform::observeProperty(trigger, "SQLiteSelectedRowQuery",
                                                     [this] { triggerSelectionChanged(); });
}

void JNWSQLiteStackView::triggerFromChanged() {
  if (!m_trigger) return;
  m_from = m_trigger->property("SQLiteFrom").toString();
  // An empty name keeps the query's present table, though the fields are still rebuilt.
  if (!m_from.isEmpty()) sqlite_cached_query_set_from(m_query, m_from.toUtf8().constData());
  configureFields();
  applySQLiteQuery();
}

void JNWSQLiteStackView::triggerSelectionChanged() {
  if (!m_trigger) return;
  m_selectedRow = m_trigger->property("SQLiteSelectedRow").toLongLong();
  m_selectedRowQuery = m_trigger->property("SQLiteSelectedRowQuery").toString();
  // When the outline has several rows selected this text is empty, and the form then shows values
  // only if the query has a single row.
  sqlite_cached_query_set_where(m_query, m_selectedRowQuery.toUtf8().constData(), 0);
  applySQLiteQuery();
}

void JNWSQLiteStackView::configureFields() {
  removeAllArrangedSubviews();
  m_hasHeader = !header.isEmpty();
  if (m_hasHeader) {
    auto* label = new QLabel(header);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    addArrangedSubview(label);
  }
  std::int32_t count = 0;
  char** names = sqlite_cached_query_column_names(m_query, &count);
  if (!names) return;
  const std::int16_t* kinds = sqlite_cached_query_column_types(m_query);
  for (std::int32_t i = 0; i < count; ++i) {
    const QString name = QString::fromUtf8(names[i]);
    std::free(names[i]);
    if (hidden(*this, name)) continue;
    // Without type information the kind is 0, so no read_only bit is set and m_editable alone
    // decides.
    const sqlite_column_kind kind = kinds ? kinds[i] : 0;
    platform::LabelledField* row = JNWSQLiteFormatter::textFieldWithLabel(name, kind);
    const bool editable = m_editable && !(kind & column_kind::read_only);
    if (auto* line = qobject_cast<QLineEdit*>(row->view())) line->setReadOnly(!editable);
    if (auto* editor = qobject_cast<QPlainTextEdit*>(row->view())) editor->setReadOnly(!editable);
    row->view()->setMinimumWidth(200);
    // fieldForColumn finds the row by this name.
    row->setObjectName(name);
    addArrangedSubview(row);
  }
  std::free(names);
}

void JNWSQLiteStackView::applySQLiteQuery() {
  const std::vector<QWidget*> rows = arrangedSubviews();
  // Counts shown rows, while i counts the query's columns. With a header and rowid hidden, column
  // 1 goes to subview 1; without the header, to subview 0.
  size_t index = m_hasHeader ? 1 : 0;
  const std::int32_t columns = sqlite_cached_query_column_count(m_query);
  sqlite_cell* cells = columns > 0 ? sqlite_cached_query_copy_row(m_query, 0) : nullptr;
  const bool single = cells && sqlite_cached_query_row_count(m_query) == 1;
  std::int32_t count = 0;
  char** names = sqlite_cached_query_column_names(m_query, &count);
  for (std::int32_t i = 0; i < count && names; ++i) {
    const QString name = QString::fromUtf8(names[i]);
    std::free(names[i]);
    if (hidden(*this, name)) continue;
    // Continues instead of leaving the loop, so the remaining names are still freed.
    if (index >= rows.size()) continue;
    auto* row = qobject_cast<platform::LabelledField*>(rows[index++]);
    if (!row) continue;
    QString text;
    if (single && i < columns) {
      const sqlite_cell& cell = cells[i];
      const auto format = static_cast<JNWFieldFormat>(row->view()->property("format").toInt());
      switch (cell.kind) {
        case 1:
          text = JNWSQLiteFormatter::formatInteger(cell.value.integer, format);
          break;
        case 2:
          text = JNWSQLiteFormatter::formatReal(cell.value.real);
          break;
        case 3:
          // The length is passed so that text holding a zero byte is not cut short there.
          text = QString::fromUtf8(cell.value.text, cell.length);
          break;
        case 4:
          // A blob is shown by its size, not its bytes.
          text = JNWSQLiteFormatter::sizeStringForBlobSize(static_cast<std::uint64_t>(cell.length));
          break;
        case 5:
          text = (options & 1) ? QStringLiteral("<NULL>") : QString();
          break;
        default:
          text = QStringLiteral("UNDEFINED TYPE");
      }
    }
    // Runs without a single row too, with empty text, so the values of the row shown before are
    // cleared.
    setFieldText(row->view(), text);
  }
  std::free(names);
  if (cells) {
    // What the cells hold is released first, then the array itself.
    sqlite_cells_free(cells, static_cast<std::uint64_t>(columns));
    std::free(cells);
  }
}

// Returns the widget inside the labelled row, or null for a hidden or unknown column. The header
// label is not a LabelledField and is passed over.
QWidget* JNWSQLiteStackView::fieldForColumn(const QString& name) const {
  for (QWidget* row : arrangedSubviews()) {
    if (auto* field = qobject_cast<platform::LabelledField*>(row);
        field && row->objectName() == name) {
      return field->view();
    }
  }
  return nullptr;
}
