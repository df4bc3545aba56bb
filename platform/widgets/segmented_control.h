// segmented_control.h: a row of segments, each with an image or a label.
//
// With momentary tracking a segment is selected only while its click is
// reported; with select-one one segment stays selected. A click emits
// segmentClicked with the segment's index, selectedSegment() answering it.
// Main thread only.
#ifndef PLATFORM_WIDGETS_SEGMENTED_CONTROL_H_
#define PLATFORM_WIDGETS_SEGMENTED_CONTROL_H_

#include <QIcon>
#include <QString>
#include <QWidget>
#include <vector>

class QToolButton;

namespace platform {

class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  enum class Tracking { momentary, selectOne };
  explicit SegmentedControl(int segmentCount = 0, QWidget* parent = nullptr);

  void setSegmentCount(int count);
  int segmentCount() const { return static_cast<int>(m_buttons.size()); }
  void setImage(int segment, const QIcon& image);
  void setLabel(int segment, const QString& label);
  void setToolTip(int segment, const QString& toolTip);
  void setTracking(Tracking tracking);
  Tracking tracking() const { return m_tracking; }
  // The clicked segment during segmentClicked; with select-one the chosen
  // one; -1 for none.
  int selectedSegment() const { return m_selected; }
  void setSelectedSegment(int segment);
  QToolButton* segmentButton(int segment) const { return m_buttons.at(segment); }

 signals:
  void segmentClicked(int segment);

 private:
  void clicked(int segment);
  std::vector<QToolButton*> m_buttons;
  Tracking m_tracking = Tracking::momentary;
  int m_selected = -1;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_SEGMENTED_CONTROL_H_
