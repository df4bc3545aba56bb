/*
 * Arranges panes in a splitter, with size limits, resize priorities and collapsing per item.
 * SplitViewController keeps its items in the same order as the splitter's widgets, and uses an
 * item's index for both. An item changes its own state and then calls its owner, which applies it
 * to the splitter. setItemCollapsed() animates sizes when it can and ends in the item's
 * setCollapsed().
 */
#include "platform/widgets/split_view.h"

#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace platform {

// --- SplitView ------------------------------------------------------------------

SplitView::SplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  // A user dragging a divider cannot shrink a pane to nothing; collapsing goes through the item's
  // state instead.
  setChildrenCollapsible(false);
}

void SplitView::setPosition(double position, int divider) {
  if (divider < 0 || divider + 1 >= count() || !std::isfinite(position)) return;
  // Qt's handle 0 lies before the first pane and is not shown, so divider 0 is handle 1. Three
  // panes have dividers 0 and 1; the check above rejects 2.
  moveSplitter(static_cast<int>(std::lround(position)), divider + 1);
}

void SplitView::setDividerColor(const QColor& color) {
  m_dividerColor = color;
  setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }").arg(color.name()));
}

// --- SplitViewItem --------------------------------------------------------------

SplitViewItem::SplitViewItem(ViewController* controller, QObject* parent)
    : QObject(parent), m_controller(controller) {}

QWidget* SplitViewItem::view() const { return m_controller ? m_controller->view() : nullptr; }

void SplitViewItem::setHoldingPriority(double priority) {
  m_holdingPriority = priority;
  if (m_owner) m_owner->placeItems();
}

void SplitViewItem::setCollapsed(bool collapsed) {
  // Keeps repeated calls from emitting the signal again; setItemCollapsed() relies on this, as it
  // may set the same state twice.
  if (collapsed == m_collapsed) return;
  m_collapsed = collapsed;
  // The flag is already set here, because the owner reads it back to show or hide the view.
  if (m_owner) m_owner->itemCollapsedChanged(this);
  emit collapsedChanged();
}

void SplitViewItem::addMinimumLength(double length) {
  m_minimumLengths.push_back(length);
  applyLimits();
}

void SplitViewItem::addMaximumLength(double length) {
  m_maximumLengths.push_back(length);
  applyLimits();
}

// Combines all limits into one range along the splitter's axis: the largest minimum and the
// smallest maximum hold. Without an owner or splitter, lengths are taken as widths.
void SplitViewItem::applyLimits() {
  QWidget* v = view();
  if (!v) return;
  const bool vertical = !m_owner || !m_owner->m_splitView || m_owner->m_splitView->isVertical();
  double minimum = 0;
  for (double length : m_minimumLengths) minimum = std::max(minimum, length);
  double maximum = QWIDGETSIZE_MAX;
  for (double length : m_maximumLengths) maximum = std::min(maximum, length);
  const int lo = static_cast<int>(std::ceil(minimum));
  // The minimum wins a conflict. Minimums of 100 and 150.5 with a maximum of 150 give lo = 151 and
  // hi = 151.
  const int hi = std::max(lo, static_cast<int>(std::floor(maximum)));
  if (vertical) {
    v->setMinimumWidth(lo);
    v->setMaximumWidth(hi);
  } else {
    v->setMinimumHeight(lo);
    v->setMaximumHeight(hi);
  }
}

// --- SplitViewController --------------------------------------------------------

SplitViewController::SplitViewController(QObject* parent) : ViewController(parent) {}

SplitViewController::~SplitViewController() {
  // Deletes the items still in the list; one taken out by removeSplitViewItem() is left to the
  // caller.
  for (SplitViewItem* item : m_items) delete item;
}

QWidget* SplitViewController::loadView() {
  auto* split = new SplitView;
  m_splitView = split;
  return split;
}

SplitView* SplitViewController::splitView() {
  // Called for its effect: loadView() is what sets m_splitView.
  view();
  return m_splitView;
}

void SplitViewController::addSplitViewItem(SplitViewItem* item) {
  insertSplitViewItem(item, static_cast<int>(m_items.size()));
}

void SplitViewController::insertSplitViewItem(SplitViewItem* item, int index) {
  index = std::clamp(index, 0, static_cast<int>(m_items.size()));
  // Must come before applyLimits(), which asks the owner for the orientation.
  item->m_owner = this;
  m_items.insert(m_items.begin() + index, item);
  // Same index as in m_items, since placeItems() addresses the splitter's widgets by item index.
  splitView()->insertWidget(index, item->view());
  item->applyLimits();
  placeItems();
}

void SplitViewController::removeSplitViewItem(SplitViewItem* item) {
  const auto it = std::find(m_items.begin(), m_items.end(), item);
  if (it == m_items.end()) return;
  m_items.erase(it);
  item->m_owner = nullptr;
  // Taking away the parent removes the view from the splitter and hides it; the view is not
  // deleted.
  if (QWidget* v = item->view()) v->setParent(nullptr);
  placeItems();
}

void SplitViewController::placeItems() {
  SplitView* split = splitView();
  for (size_t i = 0; i < m_items.size(); ++i) {
    SplitViewItem* item = m_items[i];
    // Items above the default priority get stretch 0 and keep their length when the splitter is
    // resized; the others share the change.
    const bool fixed = item->holdingPriority() > SplitViewItem::kDefaultHoldingPriority;
    split->setStretchFactor(static_cast<int>(i), fixed ? 0 : 1);
    if (QWidget* v = item->view()) v->setVisible(!item->isCollapsed());
  }
}

void SplitViewController::itemCollapsedChanged(SplitViewItem* item) {
  if (QWidget* v = item->view()) v->setVisible(!item->isCollapsed());
}

double SplitViewController::lengthOfPane(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
  QWidget* v = m_items[index]->view();
  // isHidden() is true only for an explicitly hidden view, so a pane in a window not yet shown
  // still reports its length.
  if (!v || v->isHidden()) return 0;
  return splitView()->isVertical() ? v->width() : v->height();
}

double SplitViewController::totalLength() {
  // Spans the whole splitter, dividers included, so it can exceed the sum of the panes.
  return splitView()->isVertical() ? splitView()->width() : splitView()->height();
}

void SplitViewController::setItemCollapsed(SplitViewItem* item, bool collapsed, bool animated,
                                           double duration, std::function<void()> completion) {
  QPointer<SplitViewController> self = this;
  QPointer<SplitViewItem> target = item;
  auto finish = [self, target, collapsed, completion = std::move(completion)] {
    if (!self) return;  // the controller is gone: nothing runs
    // The item may have been deleted during the animation; the completion still runs then.
    if (target) target->setCollapsed(collapsed);
    if (completion) completion();
  };
  const auto index = std::find(m_items.begin(), m_items.end(), item) - m_items.begin();
  SplitView* split = splitView();
  // Without animation, or with fewer than two panes to share the space, the state changes at once.
  if (!animated || duration <= 0 || !split->isVisible() || m_items.size() < 2) {
    item->setCollapsed(collapsed);
    // The completion still waits for the event loop, so it never runs inside this call. finish()
    // sets the state again, which does nothing unless it changed meanwhile.
    QTimer::singleShot(0, this, [finish] { finish(); });
    return;
  }
  // Animate the pane's length towards 0 (collapse) or from 0 (expand); the
  // other panes share the difference through the splitter.
  if (!collapsed) {
    item->setCollapsed(false);
  }
  const QList<int> start = split->sizes();
  QList<int> end = start;
  if (collapsed && index < end.size()) {
    const int freed = end[index];
    end[index] = 0;
    // The freed length goes to the next pane, or to the previous one for the last pane: collapsing
    // the first of 200, 500, 300 ends at 0, 700, 300, collapsing the last at 200, 800, 0.
    const int other =
        index + 1 < end.size() ? static_cast<int>(index + 1) : static_cast<int>(index - 1);
    if (other >= 0) end[other] += freed;
  }
  auto* animation = new QVariantAnimation(this);
  // The duration is in seconds and Qt wants milliseconds: 0.25 becomes 250.
  animation->setDuration(static_cast<int>(duration * 1000));
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QPointer<SplitView> splitPointer = split;
  connect(animation, &QVariantAnimation::valueChanged, this,
          [splitPointer, start, end](const QVariant& value) {
            // The sizes belong to positions, so once a pane was added or removed they no longer
            // fit and the step is skipped.
            if (!splitPointer || start.size() != splitPointer->count()) return;
            const double t = value.toDouble();
            QList<int> sizes;
            for (qsizetype i = 0; i < start.size(); ++i) {
              // At t = 0.5 a pane going from 200 to 0 is asked for 100, and its neighbour going
              // from 500 to 700 for 600, so the total stays the same.
              sizes.push_back(static_cast<int>(std::lround(start[i] + (end[i] - start[i]) * t)));
            }
            splitPointer->setSizes(sizes);
          });
  // When collapsing, the view is hidden and collapsedChanged emitted only here, after the last
  // step.
  connect(animation, &QVariantAnimation::finished, this, finish);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace platform
