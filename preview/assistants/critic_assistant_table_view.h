// critic_assistant_table_view.h: the CriticMarkup change pane.
//
// Lists the `change` table in text order and accepts or rejects any selection
// of changes, from the last in the text to the first, as one undo step. The
// Accept and Reject buttons take no focus and send their actions along the
// responder chain, so they reach the pane while its list or its search field
// has the focus. Main thread only.
#ifndef PREVIEW_ASSISTANTS_CRITIC_ASSISTANT_TABLE_VIEW_H_
#define PREVIEW_ASSISTANTS_CRITIC_ASSISTANT_TABLE_VIEW_H_

#include <QPointer>
#include <QPushButton>
#include <set>

#include "platform/widgets/controls.h"
#include "platform/widgets/responder.h"
#include "preview/assistants/zrn_assistant_views.h"

namespace preview {

class CriticAssistantTableView : public ZRNAssistantTableView, public platform::Responder {
  Q_OBJECT
 public:
  explicit CriticAssistantTableView(QWidget* parent = nullptr);

  // The search field (option 1), the bordered list and the button row, made
  // once; the caller places and owns it.
  platform::StackView* enclosingStackView();

  void acceptChange(Utf16Range range);
  void acceptRow(std::int64_t row);
  void acceptRows(const std::set<std::int64_t>& rows);
  void acceptAction(QObject* sender);
  void rejectChange(Utf16Range range);
  void rejectRow(std::int64_t row);
  void rejectRows(const std::set<std::int64_t>& rows);
  void rejectAction(QObject* sender);
  void actOnSelectedRow(QObject* sender) override;

  QPushButton* acceptButton() const { return m_acceptButton; }
  void setAcceptButton(QPushButton* button) { m_acceptButton = button; }
  QPushButton* rejectButton() const { return m_rejectButton; }
  void setRejectButton(QPushButton* button) { m_rejectButton = button; }

 private:
  void applyRows(const std::set<std::int64_t>& rows, bool accept);
  void applyChange(Utf16Range range, bool accept);
  std::set<std::int64_t> selectedRowSet() const;

  QPointer<platform::StackView> m_stack;
  QPointer<QPushButton> m_acceptButton;
  QPointer<QPushButton> m_rejectButton;
};

}  // namespace preview

#endif  // PREVIEW_ASSISTANTS_CRITIC_ASSISTANT_TABLE_VIEW_H_
