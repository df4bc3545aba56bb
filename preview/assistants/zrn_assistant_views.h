// zrn_assistant_views.h: the assistant panes' bases and the two lightest
// panes.
//
// A pane lists rows of one table of the document database beside the editor
// and links each row back to the text: a row's rowid maps to a UTF-16 range
// (the table's start and len), Return, Enter and a double click act on the
// selection, and selecting a single row can locate its text (scroll the
// editor to it, then flash it about 200 ms later without moving the
// selection).
//
// The text view is held weakly (assistant_text_view.h); the database is
// shared. Tasks a pane leaves on the main queue do nothing once the pane or
// the text view is gone. Main thread only.
#ifndef PREVIEW_ASSISTANTS_ZRN_ASSISTANT_VIEWS_H_
#define PREVIEW_ASSISTANTS_ZRN_ASSISTANT_VIEWS_H_

#include <QPointer>
#include <cstdint>
#include <memory>

#include "appcore/kit/sqlite_outline_view.h"
#include "appcore/kit/sqlite_table_view.h"
#include "preview/assistants/assistant_text_view.h"
#include "preview/engine/document_database.h"

namespace preview {

// The not-found rowid and range location (the largest signed 64-bit value).
inline constexpr std::uint64_t kAssistantNotFound = INT64_MAX;

// What a table pane and an outline pane share: the link to the text.
class AssistantLink {
 public:
  // Null once the text view's widget is gone.
  AssistantTextView* linkedTextView() const { return m_widget ? m_view : nullptr; }
  void setLinkedTextView(AssistantTextView* view);

  QString tableName;
  std::shared_ptr<DocumentDatabase> db;
  bool scrollToMatchSelectedRow = false;

  // The row's start and len, or {kAssistantNotFound, kAssistantNotFound}.
  Utf16Range rangeForObjectWithPK(std::uint64_t rowid) const;
  // Scrolls the text view to `scroll` (centred when `center` and the view
  // can), then, 200 ms later, flashes `flash`; the late flash is skipped when
  // `guard` or the text view is gone by then.
  void locate(Utf16Range scroll, Utf16Range flash, bool center, QObject* guard) const;

 private:
  AssistantTextView* m_view = nullptr;
  QPointer<QWidget> m_widget;
};

// True for Return (13) and Enter (3), as the key mapping reports them.
bool isActKey(const QKeyEvent& event);

class ZRNAssistantTableView : public JNWSQLiteTableView, public AssistantLink {
  Q_OBJECT
 public:
  explicit ZRNAssistantTableView(QWidget* parent = nullptr);
  ~ZRNAssistantTableView() override;

  virtual void actOnSelectedRow(QObject* sender);
  void selectionDidChange() override;
  // The rowid of a row of the query, or kAssistantNotFound.
  std::uint64_t pkForRow(std::int64_t row);
  virtual void locateObjectWithPK(std::uint64_t rowid);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class ZRNAssistantOutlineView : public JNWSQLiteOutlineView, public AssistantLink {
  Q_OBJECT
 public:
  explicit ZRNAssistantOutlineView(QWidget* parent = nullptr);
  ~ZRNAssistantOutlineView() override;

  virtual void actOnSelectedRow(QObject* sender);
  void selectionDidChange() override;
  virtual void locateObjectWithPK(std::uint64_t rowid);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The document's local files. Choosing one reaches the base action.
class AssetAssistantTableView : public ZRNAssistantTableView {
  Q_OBJECT
 public:
  explicit AssetAssistantTableView(QWidget* parent = nullptr);
};

// The document's labels; choosing one types a reference to it.
class ReferenceAssistantTableView : public ZRNAssistantTableView {
  Q_OBJECT
 public:
  explicit ReferenceAssistantTableView(QWidget* parent = nullptr);
  void actOnSelectedRow(QObject* sender) override;
};

}  // namespace preview

#endif  // PREVIEW_ASSISTANTS_ZRN_ASSISTANT_VIEWS_H_
