/*
 * Builds and drives a split view whose panes are reached by index or by the widget they show. The
 * view forms look the widget up with indexForSubView; an unknown widget becomes kNotFound, which
 * itemAt rejects as out of range. Collapsing a pane stores its share of the split in
 * m_toggleProportions, and expanding it reads that share back to place the divider, which works
 * for splits of exactly two panes. Both raise animationsInProgress before the change and lower it
 * once the change has finished and the caller's completion has run.
 */
#include "appcore/kit/split_view_controller.h"

#include <QDebug>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/text_container.h"
#include "platform/text/text_view.h"

using platform::SplitViewItem;
using platform::ViewController;

JNWSplitViewController::JNWSplitViewController(QObject* parent)
    : platform::SplitViewController(parent) {
  // Reserving leaves the size at 0, so proportionForSubViewAtIndex answers 0 until a proportion is
  // remembered.
  m_toggleProportions.reserve(3);
}

QScrollArea* JNWSplitViewController::scrollViewforView(QWidget* view) {
  auto* scroll = new QScrollArea;
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The area resizes the view to its viewport. Without this the view would keep its own width, and
  // with the horizontal bar off a wide one would be cut off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setBackgroundRole(QPalette::Base);
  scroll->setAutoFillBackground(true);
  scroll->setWidget(view);
  return scroll;
}

platform::ScrollView* JNWSplitViewController::scrollViewForTextView(platform::TextView* view) {
  return configureScrollViewForTextView(new platform::ScrollView, view);
}

platform::ScrollView* JNWSplitViewController::configureScrollViewForTextView(
    platform::ScrollView* scroll, platform::TextView* view) {
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  scroll->setDocumentView(view);
  // A null view is still handed to setDocumentView; just the settings on the view itself are
  // skipped.
  if (view != nullptr) {
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no horizontal bar, the container has to follow the view's width so that lines wrap
    // inside it.
    view->textContainer().setWidthTracksTextView(true);
  }
  return scroll;
}

void JNWSplitViewController::viewDidLoad() {
  // The float widened to double is about 0.3000000119, so a later comparison with 0.3 fails. A
  // duration set before the view loads is overwritten here.
  animationDuration = static_cast<double>(0.3f);
  splitView()->setDividerColor(Qt::gray);
  animationsInProgress = 0;
}

// The one bounds check the index methods lean on. kNotFound is the largest 64-bit value, so it can
// never be below the item count and yields null.
SplitViewItem* JNWSplitViewController::itemAt(std::uint64_t index) const {
  const auto& items = splitViewItems();
  return index < items.size() ? items[index] : nullptr;
}

// An index out of range counts as not fixed. Collapse and expand use this to leave fixed panes out
// of the proportion bookkeeping.
bool JNWSplitViewController::isFixed(std::uint64_t index) const {
  const SplitViewItem* item = itemAt(index);
  return item && item->holdingPriority() == SplitViewItem::kFixedHoldingPriority;
}

void JNWSplitViewController::addSplitViewItemForView(QWidget* view) {
  auto* controller = new ViewController(this);
  controller->setView(view);
  addSplitViewItemForViewController(controller);
}

void JNWSplitViewController::addSplitViewItemForViewController(ViewController* controller) {
  // A controller that already has a parent keeps it, and with it its owner; just an orphan is
  // adopted.
  if (!controller->parent()) controller->setParent(this);
  addSplitViewItem(new SplitViewItem(controller));
}

void JNWSplitViewController::addFixedSplitViewItemForView(QWidget* view) {
  addSplitViewItemForView(view);
  // The index of the pane just added, which counts on addSplitViewItem putting new items last.
  fixSubViewAtIndex(splitViewItems().size() - 1);
}

void JNWSplitViewController::addCollapsibleSplitViewItemForView(QWidget* view) {
  addSplitViewItemForView(view);
  setSubViewAtIndex(splitViewItems().size() - 1, true);
}

void JNWSplitViewController::addCollapsibleSplitViewItemForViewController(
    ViewController* controller) {
  addSplitViewItemForViewController(controller);
  setSubViewAtIndex(splitViewItems().size() - 1, true);
}

void JNWSplitViewController::addFixedCollapsibleSplitViewItemForView(QWidget* view) {
  addFixedSplitViewItemForView(view);
  // No item is added in between, so the last index is still the pane that was just fixed.
  setSubViewAtIndex(splitViewItems().size() - 1, true);
}

std::uint64_t JNWSplitViewController::indexForSubView(const QWidget* view) const {
  const auto& items = splitViewItems();
  for (size_t i = 0; i < items.size(); ++i) {
    // isViewLoaded is asked before view(), so a search does not request the view of a controller
    // that has not loaded it. A null widget matches nothing.
    if (view && items[i]->viewController() && items[i]->viewController()->isViewLoaded() &&
        items[i]->view() == view) {
      return i;
    }
  }
  return kNotFound;
}

double JNWSplitViewController::holdingPriorityAtIndex(std::uint64_t index) const {
  const SplitViewItem* item = itemAt(index);
  return item ? item->holdingPriority() : 0;
}

void JNWSplitViewController::fixSubViewAtIndex(std::uint64_t index) {
  if (SplitViewItem* item = itemAt(index)) {
    item->setHoldingPriority(SplitViewItem::kFixedHoldingPriority);
  }
}

void JNWSplitViewController::setMinimumLength(double length, std::uint64_t index) {
  if (SplitViewItem* item = itemAt(index)) item->addMinimumLength(length);
}
// A bare literal 0 as the second argument converts equally well to an index and to a null pointer,
// so such a call is ambiguous and does not compile; pass a typed index.
void JNWSplitViewController::setMinimumLength(double length, const QWidget* view) {
  setMinimumLength(length, indexForSubView(view));
}
void JNWSplitViewController::setMaximumLength(double length, std::uint64_t index) {
  if (SplitViewItem* item = itemAt(index)) item->addMaximumLength(length);
}
void JNWSplitViewController::setMaximumLength(double length, const QWidget* view) {
  setMaximumLength(length, indexForSubView(view));
}

double JNWSplitViewController::lengthOfSubViewAtIndex(std::uint64_t index) {
  return itemAt(index) ? lengthOfPane(static_cast<int>(index)) : 0;
}

double JNWSplitViewController::lengthOfSubView(const QWidget* view) {
  return lengthOfSubViewAtIndex(indexForSubView(view));
}

// Gives the pane its new length and lets one neighbour absorb the change: the next pane, or the
// previous one for the last pane. With sizes 200, 300, 100, setting pane 0 to 250 gives 250, 250,
// 100, and setting pane 2 to 150 gives 200, 250, 150.
void JNWSplitViewController::setLength(double length, std::uint64_t index) {
  SplitViewItem* item = itemAt(index);
  // lround has no meaningful result for NaN or infinity, so those are turned away first.
  if (!item || !std::isfinite(length)) return;
  QList<int> sizes = splitView()->sizes();
  if (index >= static_cast<std::uint64_t>(sizes.size())) return;
  const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
  const int wanted = std::clamp(static_cast<int>(std::lround(length)), 0, std::max(total, 0));
  const int delta = wanted - sizes[index];
  sizes[index] = wanted;
  // The neighbour gives or takes the difference.
  const qsizetype other =
      index + 1 < static_cast<std::uint64_t>(sizes.size()) ? index + 1 : index - 1;
  // For a sole pane, index - 1 wraps to the largest unsigned value and turns into -1 as qsizetype,
  // so no neighbour is touched.
  if (other >= 0 && other < sizes.size() && other != static_cast<qsizetype>(index)) {
    sizes[other] = std::max(0, sizes[other] - delta);
  }
  splitView()->setSizes(sizes);
}

void JNWSplitViewController::setSubViewAtIndex(std::uint64_t index, bool canCollapse) {
  if (SplitViewItem* item = itemAt(index)) item->setCanCollapse(canCollapse);
}

bool JNWSplitViewController::subViewAtIndexIsCollapsed(std::uint64_t index) const {
  const SplitViewItem* item = itemAt(index);
  return item && item->isCollapsed();
}

bool JNWSplitViewController::subViewIsCollapsed(const QWidget* view) const {
  return subViewAtIndexIsCollapsed(indexForSubView(view));
}

void JNWSplitViewController::rememberProportionForSubViewAtIndex(std::uint64_t index) {
  if (!itemAt(index)) return;
  // Lower slots that were never filled become 0, which the restoring code reads as nothing
  // remembered.
  if (m_toggleProportions.size() < index + 1) m_toggleProportions.resize(index + 1, 0.0f);
  const double total = totalLength();
  // An empty split has no proportion to remember: 0, never NaN.
  m_toggleProportions[index] =
      total > 0 ? static_cast<float>(lengthOfSubViewAtIndex(index) / total) : 0.0f;
}

double JNWSplitViewController::proportionForSubViewAtIndex(std::uint64_t index) const {
  return index < m_toggleProportions.size() ? m_toggleProportions[index] : 0;
}

void JNWSplitViewController::setLengthFromProportionForSubViewAtIndex(std::uint64_t index) {
  const size_t count = splitViewItems().size();
  if (count != 2 || index >= count) return;
  const double p0 = proportionForSubViewAtIndex(index);
  double p = p0;
  if (p0 == 0) {
    // With nothing remembered for this pane, the other pane's share is used: 0.25 there means 0.75
    // here. If that gives 0 or 1, as when neither pane has a memory, the split is halved.
    const double q = index <= 1 ? 1 - proportionForSubViewAtIndex(1 - index) : p0;
    p = (q == 0 || q == 1) ? 1.0 / static_cast<double>(count) : q;
  }
  const double total = totalLength();
  double position = index == 0 ? p * total : (1 - p) * total;
  if (index != 0 && p0 == 0) position -= splitView()->dividerThickness();
  splitView()->setPosition(position, 0);
}

bool JNWSplitViewController::collapseSubViewAtIndex(std::uint64_t index, bool animate,
                                                    Completion completion) {
  SplitViewItem* item = itemAt(index);
  if (!item || !item->canCollapse()) return false;
  ++animationsInProgress;
  // Must come before the collapse, while the pane still has the length to be restored.
  if (!isFixed(index)) rememberProportionForSubViewAtIndex(index);
  // The QPointer turns null if the controller is destroyed before the animation ends or by the
  // completion itself, which is why it is tested after the completion has run.
  QPointer<JNWSplitViewController> self = this;
  setItemCollapsed(item, true, animate, animationDuration, [self, completion] {
    if (completion) completion();
    if (self) --self->animationsInProgress;
  });
  return true;
}

bool JNWSplitViewController::collapseSubView(const QWidget* view, bool animate,
                                             Completion completion) {
  return collapseSubViewAtIndex(indexForSubView(view), animate, std::move(completion));
}

bool JNWSplitViewController::expandSubViewAtIndex(std::uint64_t index, bool animate,
                                                  Completion completion) {
  SplitViewItem* item = itemAt(index);
  if (!item) return false;
  ++animationsInProgress;
  QPointer<JNWSplitViewController> self = this;
  setItemCollapsed(item, false, animate, animationDuration, [self, completion] {
    if (completion) completion();
    if (self) --self->animationsInProgress;
  });
  // The divider is set for the pane and then for its partner, so the second call decides. With a
  // total of 600, pane 0 remembered at 0.25 and pane 1 at nothing, the first call gives 150 and
  // the second 150 less the divider's thickness.
  if (!isFixed(index)) {
    setLengthFromProportionForSubViewAtIndex(index);
    if (splitViewItems().size() == 2 && index <= 1)
      setLengthFromProportionForSubViewAtIndex(1 - index);
  }
  return true;
}

bool JNWSplitViewController::expandSubView(const QWidget* view, bool animate,
                                           Completion completion) {
  return expandSubViewAtIndex(indexForSubView(view), animate, std::move(completion));
}

// Answers false for an open pane that may not collapse, because collapseSubViewAtIndex refuses it;
// the completion is then not called.
bool JNWSplitViewController::toggleSubViewAtIndex(std::uint64_t index, bool animate,
                                                  Completion completion) {
  SplitViewItem* item = itemAt(index);
  if (!item) return false;
  return item->isCollapsed() ? expandSubViewAtIndex(index, animate, std::move(completion))
                             : collapseSubViewAtIndex(index, animate, std::move(completion));
}

bool JNWSplitViewController::toggleSubView(const QWidget* view, bool animate,
                                           Completion completion) {
  return toggleSubViewAtIndex(indexForSubView(view), animate, std::move(completion));
}

bool JNWSplitViewController::swapSubViewAtIndex(std::uint64_t a, std::uint64_t b) {
  if (a == b || !itemAt(a) || !itemAt(b)) return false;
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  SplitViewItem* low = itemAt(lo);
  SplitViewItem* high = itemAt(hi);
  // Both pointers are used again after removal, so this relies on removeSplitViewItem leaving the
  // items alive.
  removeSplitViewItem(high);
  removeSplitViewItem(low);
  // The lower position has to be filled first. Swapping 1 and 3 in A, B, C, D leaves A, C;
  // inserting D at 1 gives A, D, C, and now position 3 exists for B.
  insertSplitViewItem(high, static_cast<int>(lo));
  insertSplitViewItem(low, static_cast<int>(hi));
  return true;
}

namespace {

// A view as the log shows it: its class, address and name.
QString describe(const QWidget* view) {
  QString text;
  // The temporary QDebug is destroyed at the end of this statement, which flushes its output into
  // the string before it is returned.
  QDebug(&text).noquote().nospace() << view;
  return text;
}

}  // namespace

bool JNWSplitViewController::swapSubView(const QWidget* a, const QWidget* b) {
  const std::uint64_t ia = indexForSubView(a), ib = indexForSubView(b);
  if (ia == kNotFound)
    qWarning("ERROR: Attempted to swap non-existent view: %s", qUtf8Printable(describe(a)));
  if (ib == kNotFound)
    qWarning("ERROR: Attempted to swap non-existent view: %s", qUtf8Printable(describe(b)));
  // Tested after both lookups, so that two missing views are both logged.
  if (ia == kNotFound || ib == kNotFound) return false;
  return swapSubViewAtIndex(ia, ib);
}

bool JNWSplitViewController::moveSubViewAtIndex(std::uint64_t from, std::uint64_t to) {
  SplitViewItem* item = itemAt(from);
  if (!item) return false;
  removeSplitViewItem(item);
  // The target counts positions after the removal: moving 0 to 2 in A, B, C gives B, C, A.
  // Clamping in 64 bits before the cast keeps a huge target from being cut down to a wrong int.
  insertSplitViewItem(item, static_cast<int>(std::min<std::uint64_t>(to, splitViewItems().size())));
  return true;
}

bool JNWSplitViewController::moveSubView(const QWidget* view, std::uint64_t to) {
  const std::uint64_t index = indexForSubView(view);
  // moveSubViewAtIndex would refuse kNotFound as well; the test here exists for the log line.
  if (index == kNotFound) {
    qWarning("ERROR: Attempted to move non-existent view: %s", qUtf8Printable(describe(view)));
    return false;
  }
  return moveSubViewAtIndex(index, to);
}
