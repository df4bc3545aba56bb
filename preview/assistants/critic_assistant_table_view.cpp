#include "preview/assistants/critic_assistant_table_view.h"

#include <QHBoxLayout>
#include <algorithm>
#include <vector>

namespace preview {

namespace {

const QString kAcceptAction = QStringLiteral("acceptAction:");
const QString kRejectAction = QStringLiteral("rejectAction:");

// The pane's whole view. It answers no action itself: its next responder is
// the list, so actions sent while the search field has the focus reach it.
class CriticPaneStack : public platform::StackView, public platform::Responder {
 public:
  CriticPaneStack() : platform::StackView(Qt::Vertical) {}
};

QPushButton* makeButton(const QString& title, const QString& action) {
  auto* button = new QPushButton(title);
  button->setFocusPolicy(Qt::NoFocus);  // the focus stays in the list
  button->setAutoDefault(false);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  policy.setHorizontalStretch(1);  // both stretch alike: equal widths
  button->setSizePolicy(policy);
  QObject::connect(button, &QPushButton::clicked, button,
                   [button, action] { platform::sendAction(action, button); });
  return button;
}

}  // namespace

CriticAssistantTableView::CriticAssistantTableView(QWidget* parent)
    : ZRNAssistantTableView(parent) {
  useBaseOffset = true;
  handleAction(kAcceptAction, [this](QObject* sender) { acceptAction(sender); });
  handleAction(kRejectAction, [this](QObject* sender) { rejectAction(sender); });
}

platform::StackView* CriticAssistantTableView::enclosingStackView() {
  if (m_stack) return m_stack;
  platform::StackView* list = JNWSQLiteTableView::enclosingStackView();
  list->setEdgeInsets(0, 0, 0, 0);
  auto* pane = new CriticPaneStack;
  pane->setNextResponder(this);
  pane->setEdgeInsets(8, 8, 8, 8);
  pane->addArrangedSubview(list);
  if (platform::SearchField* field = searchField()) QWidget::setTabOrder(field, this);

  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  m_acceptButton = makeButton(QStringLiteral("Accept"), kAcceptAction);
  m_rejectButton = makeButton(QStringLiteral("Reject"), kRejectAction);
  layout->addWidget(m_acceptButton, 1);
  layout->addWidget(m_rejectButton, 1);
  pane->addArrangedSubview(row);
  m_stack = pane;
  return pane;
}

std::set<std::int64_t> CriticAssistantTableView::selectedRowSet() const {
  const std::vector<std::int64_t> rows = selectedRowIndexes();
  return {rows.begin(), rows.end()};
}

void CriticAssistantTableView::acceptAction(QObject*) { acceptRows(selectedRowSet()); }
void CriticAssistantTableView::rejectAction(QObject*) { rejectRows(selectedRowSet()); }
void CriticAssistantTableView::actOnSelectedRow(QObject*) { acceptRows(selectedRowSet()); }
void CriticAssistantTableView::acceptRows(const std::set<std::int64_t>& rows) {
  applyRows(rows, true);
}
void CriticAssistantTableView::rejectRows(const std::set<std::int64_t>& rows) {
  applyRows(rows, false);
}
void CriticAssistantTableView::acceptChange(Utf16Range range) { applyChange(range, true); }
void CriticAssistantTableView::rejectChange(Utf16Range range) { applyChange(range, false); }
void CriticAssistantTableView::acceptRow(std::int64_t row) {
  acceptChange(rangeForObjectWithPK(pkForRow(row)));
}
void CriticAssistantTableView::rejectRow(std::int64_t row) {
  rejectChange(rangeForObjectWithPK(pkForRow(row)));
}

// Every range is read before the text changes; the changes are then made from
// the last in the text to the first (rows sorted by a header are in another
// order), so the ranges still to come stay valid.
void CriticAssistantTableView::applyRows(const std::set<std::int64_t>& rows, bool accept) {
  std::vector<Utf16Range> ranges;
  for (const std::int64_t row : rows) ranges.push_back(rangeForObjectWithPK(pkForRow(row)));
  std::sort(ranges.begin(), ranges.end(),
            [](const Utf16Range& a, const Utf16Range& b) { return a.location < b.location; });
  AssistantTextView* view = linkedTextView();
  if (!view) return;
  const void* undoPosition = view->undoStackPointer();
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) applyChange(*it, accept);
  // An accepted change may have removed the text view (its window closed).
  if ((view = linkedTextView()) == nullptr) return;
  view->collapseUndoStack(undoPosition);
  view->didChangeText();
}

void CriticAssistantTableView::applyChange(Utf16Range range, bool accept) {
  if (range.location == kAssistantNotFound) return;
  AssistantTextView* view = linkedTextView();
  if (!view || !view->respondsToCriticMarkupChanges()) return;
  view->setSelectedRange(range);
  if (accept) {
    view->acceptCriticMarkupChange();
  } else {
    view->rejectCriticMarkupChange();
  }
}

}  // namespace preview
