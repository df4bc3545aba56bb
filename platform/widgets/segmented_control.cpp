/*
 * Lays out a row of tool buttons and turns their clicks into segmentClicked with an index. Each
 * button's handler holds the index it was created with, so segments are added and removed only at
 * the end of the row. clicked() sets the selection before it emits, so that slots can read it.
 */
#include "platform/widgets/segmented_control.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace platform {

SegmentedControl::SegmentedControl(int segmentCount, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Buttons are inserted before this stretch, which keeps them packed at the start of the row.
  layout->addStretch();
  setSegmentCount(segmentCount);
}

void SegmentedControl::setSegmentCount(int count) {
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (segmentCount() > count) {
    delete m_buttons.back();
    m_buttons.pop_back();
  }
  while (segmentCount() < count) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(false);
    button->setCheckable(m_tracking == Tracking::selectOne);
    // The position the button is about to take: growing from two to three segments gives 2.
    const int index = segmentCount();
    connect(button, &QToolButton::clicked, this, [this, index] { clicked(index); });
    row->insertWidget(index, button);
    m_buttons.push_back(button);
  }
  // Drops a selection whose segment was just removed.
  if (m_selected >= count) m_selected = -1;
}

void SegmentedControl::setImage(int segment, const QIcon& image) {
  // at() throws std::out_of_range for a bad index, negative ones included; the label and tool tip
  // setters do the same.
  m_buttons.at(segment)->setIcon(image);
}
void SegmentedControl::setLabel(int segment, const QString& label) {
  m_buttons.at(segment)->setText(label);
}
void SegmentedControl::setToolTip(int segment, const QString& toolTip) {
  m_buttons.at(segment)->setToolTip(toolTip);
}

void SegmentedControl::setTracking(Tracking tracking) {
  m_tracking = tracking;
  for (QToolButton* button : m_buttons) button->setCheckable(tracking == Tracking::selectOne);
  if (tracking == Tracking::momentary) m_selected = -1;
}

void SegmentedControl::setSelectedSegment(int segment) {
  // An index outside the row means no selection and unchecks every button.
  m_selected = segment >= 0 && segment < segmentCount() ? segment : -1;
  for (int i = 0; i < segmentCount(); ++i)
    m_buttons[static_cast<std::size_t>(i)]->setChecked(m_tracking == Tracking::selectOne &&
                                                       i == m_selected);
}

void SegmentedControl::clicked(int segment) {
  if (m_tracking == Tracking::selectOne) {
    // Clicking the chosen segment again makes Qt uncheck its button; this checks it again.
    setSelectedSegment(segment);
    emit segmentClicked(segment);
    return;
  }
  // Held only during the emit: a directly connected slot reads the segment, a queued one runs
  // later and reads -1.
  m_selected = segment;
  emit segmentClicked(segment);
  m_selected = -1;
}

}  // namespace platform
