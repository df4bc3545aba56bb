// split_view_controller.h: the kit's split view controller: panes addressed
// by index or by the view they show, fixed panes (holding priority 260),
// minimum and maximum lengths, and collapse, expand and toggle with a
// completion, remembering each pane's proportion of the split on collapse and
// restoring it on expand. Panes can be swapped and moved; the divider is grey.
// Its class helpers make the scroll views that panes put their views in.
//
// Index forms given an index past the end do nothing and answer 0 or false;
// view forms of a view that no pane shows likewise. A proportion taken while
// the split's length is 0 is 0. Main thread only.
#ifndef APPCORE_KIT_SPLIT_VIEW_CONTROLLER_H_
#define APPCORE_KIT_SPLIT_VIEW_CONTROLLER_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/widgets/split_view.h"

class QScrollArea;

namespace platform {
class ScrollView;
class TextView;
}  // namespace platform

class JNWSplitViewController : public platform::SplitViewController {
  Q_OBJECT
 public:
  using Completion = std::function<void()>;
  static constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

  explicit JNWSplitViewController(QObject* parent = nullptr);

  // A new scroll area around view (which it takes): the view fills the
  // area's width and scrolls vertically only; the area draws its background.
  static QScrollArea* scrollViewforView(QWidget* view);
  // A new scroll view around a text view (which it takes): no horizontal
  // scrolling, the text container following the view's width.
  static platform::ScrollView* scrollViewForTextView(platform::TextView* view);
  // Puts the text view into a scroll view made by the caller, as
  // scrollViewForTextView does; answers the scroll view.
  static platform::ScrollView* configureScrollViewForTextView(platform::ScrollView* scroll,
                                                              platform::TextView* view);

  double animationDuration = 0.3;
  std::uint64_t animationsInProgress = 0;

  void addSplitViewItemForView(QWidget* view);
  void addSplitViewItemForViewController(platform::ViewController* controller);
  void addFixedSplitViewItemForView(QWidget* view);
  void addCollapsibleSplitViewItemForView(QWidget* view);
  void addCollapsibleSplitViewItemForViewController(platform::ViewController* controller);
  void addFixedCollapsibleSplitViewItemForView(QWidget* view);

  std::uint64_t indexForSubView(const QWidget* view) const;
  double holdingPriorityAtIndex(std::uint64_t index) const;
  void fixSubViewAtIndex(std::uint64_t index);
  void fixSubView(const QWidget* view) { fixSubViewAtIndex(indexForSubView(view)); }
  void setMinimumLength(double length, std::uint64_t index);
  void setMinimumLength(double length, const QWidget* view);
  void setMaximumLength(double length, std::uint64_t index);
  void setMaximumLength(double length, const QWidget* view);
  double lengthOfSubViewAtIndex(std::uint64_t index);
  double lengthOfSubView(const QWidget* view);
  void setLength(double length, std::uint64_t index);
  void setSubViewAtIndex(std::uint64_t index, bool canCollapse);
  bool subViewAtIndexIsCollapsed(std::uint64_t index) const;
  bool subViewIsCollapsed(const QWidget* view) const;

  void rememberProportionForSubViewAtIndex(std::uint64_t index);
  double proportionForSubViewAtIndex(std::uint64_t index) const;
  void setLengthFromProportionForSubViewAtIndex(std::uint64_t index);

  bool collapseSubViewAtIndex(std::uint64_t index, bool animate, Completion completion = {});
  bool collapseSubView(const QWidget* view, bool animate, Completion completion = {});
  bool expandSubViewAtIndex(std::uint64_t index, bool animate, Completion completion = {});
  bool expandSubView(const QWidget* view, bool animate, Completion completion = {});
  bool toggleSubViewAtIndex(std::uint64_t index, bool animate, Completion completion = {});
  bool toggleSubView(const QWidget* view, bool animate, Completion completion = {});
  bool swapSubViewAtIndex(std::uint64_t a, std::uint64_t b);
  bool swapSubView(const QWidget* a, const QWidget* b);
  bool moveSubViewAtIndex(std::uint64_t from, std::uint64_t to);
  bool moveSubView(const QWidget* view, std::uint64_t to);

  platform::SplitViewItem* itemAt(std::uint64_t index) const;

 protected:
  void viewDidLoad() override;

 private:
  bool isFixed(std::uint64_t index) const;
  std::vector<float> m_toggleProportions;
};

#endif  // APPCORE_KIT_SPLIT_VIEW_CONTROLLER_H_
