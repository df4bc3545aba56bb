// split_view.h: a split view controller on QSplitter whose panes are split
// view items: holding priority, can-collapse, an observable `collapsed`, any
// number of minimum and maximum lengths, divider position, thickness and
// colour, and collapse or expand with an eased animation and a completion.
//
// Vertical (the default) means vertical dividers: panes side by side, lengths
// are widths. A collapsed pane's view is hidden, so the splitter gives its
// space to the other panes. Setting `collapsed` directly changes it (and runs
// its observers) before the setter returns; setCollapsed(..., animated) moves
// the divider with an eased animation first and changes `collapsed` at the end,
// then calls the completion. A completion never runs after its controller is
// gone. Main thread only.
#ifndef PLATFORM_WIDGETS_SPLIT_VIEW_H_
#define PLATFORM_WIDGETS_SPLIT_VIEW_H_

#include <QColor>
#include <QPointer>
#include <QSplitter>
#include <functional>
#include <vector>

#include "platform/widgets/window.h"

class QVariantAnimation;

namespace platform {

class SplitViewController;

class SplitView : public QSplitter {
  Q_OBJECT
 public:
  explicit SplitView(QWidget* parent = nullptr);
  // Moves divider `index` (between pane index and index + 1) to a position.
  void setPosition(double position, int divider);
  int dividerThickness() const { return handleWidth(); }
  void setDividerThickness(int thickness) { setHandleWidth(thickness); }
  void setDividerColor(const QColor& color);
  QColor dividerColor() const { return m_dividerColor; }
  bool isVertical() const { return orientation() == Qt::Horizontal; }
  void setVertical(bool vertical) { setOrientation(vertical ? Qt::Horizontal : Qt::Vertical); }

 private:
  QColor m_dividerColor;
};

class SplitViewItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool collapsed READ isCollapsed WRITE setCollapsed NOTIFY collapsedChanged)
 public:
  // Holding priority of a pane that keeps its length when the window resizes.
  static constexpr double kFixedHoldingPriority = 260;
  static constexpr double kDefaultHoldingPriority = 250;

  explicit SplitViewItem(ViewController* controller, QObject* parent = nullptr);

  ViewController* viewController() const { return m_controller; }
  QWidget* view() const;

  double holdingPriority() const { return m_holdingPriority; }
  void setHoldingPriority(double priority);
  bool canCollapse() const { return m_canCollapse; }
  void setCanCollapse(bool can) { m_canCollapse = can; }
  bool isCollapsed() const { return m_collapsed; }
  void setCollapsed(bool collapsed);

  // Each call adds one more limit; the strictest applies.
  void addMinimumLength(double length);
  void addMaximumLength(double length);
  const std::vector<double>& minimumLengths() const { return m_minimumLengths; }
  const std::vector<double>& maximumLengths() const { return m_maximumLengths; }

 signals:
  void collapsedChanged();

 private:
  friend class SplitViewController;
  void applyLimits();
  QPointer<ViewController> m_controller;
  QPointer<SplitViewController> m_owner;
  double m_holdingPriority = kDefaultHoldingPriority;
  bool m_canCollapse = false;
  bool m_collapsed = false;
  std::vector<double> m_minimumLengths;
  std::vector<double> m_maximumLengths;
};

class SplitViewController : public ViewController {
  Q_OBJECT
 public:
  explicit SplitViewController(QObject* parent = nullptr);
  ~SplitViewController() override;

  SplitView* splitView();
  // Items in pane order; the controller owns them.
  const std::vector<SplitViewItem*>& splitViewItems() const { return m_items; }
  void addSplitViewItem(SplitViewItem* item);
  void insertSplitViewItem(SplitViewItem* item, int index);
  // Takes the item out; the caller owns it afterwards.
  void removeSplitViewItem(SplitViewItem* item);

  // The pane's length along the split, and the split's total length.
  double lengthOfPane(int index);
  double totalLength();

  // Sets `collapsed`, animated over `duration` seconds with an ease-in-ease-out
  // curve, or at once; the completion runs when the change is done (later,
  // from the event loop, also without animation).
  void setItemCollapsed(SplitViewItem* item, bool collapsed, bool animated, double duration,
                        std::function<void()> completion);

 protected:
  QWidget* loadView() override;

 private:
  friend class SplitViewItem;
  void itemCollapsedChanged(SplitViewItem* item);
  void placeItems();
  std::vector<SplitViewItem*> m_items;
  QPointer<SplitView> m_splitView;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_SPLIT_VIEW_H_
