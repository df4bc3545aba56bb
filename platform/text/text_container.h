// text_container.h: the region a layout manager fills with lines: a width (and
// a height that is normally unbounded) and the padding at both ends of every
// line fragment.
//
// A container belongs to at most one layout manager and one text view; neither
// owns it. Main thread only.
#ifndef PLATFORM_TEXT_TEXT_CONTAINER_H_
#define PLATFORM_TEXT_TEXT_CONTAINER_H_

#include <QSizeF>

namespace platform {

class LayoutManager;
class TextView;

class TextContainer {
 public:
  // The height of a container that grows with its text.
  static constexpr double kUnboundedHeight = 3.4028234663852886e38;

  explicit TextContainer(QSizeF size = {1.0e7, kUnboundedHeight});
  ~TextContainer();
  TextContainer(const TextContainer&) = delete;
  TextContainer& operator=(const TextContainer&) = delete;

  QSizeF size() const { return size_; }
  // A new width relays the text out.
  void setSize(QSizeF size);
  double lineFragmentPadding() const { return lineFragmentPadding_; }
  void setLineFragmentPadding(double padding);
  bool widthTracksTextView() const { return widthTracksTextView_; }
  void setWidthTracksTextView(bool tracks) { widthTracksTextView_ = tracks; }
  bool heightTracksTextView() const { return heightTracksTextView_; }
  void setHeightTracksTextView(bool tracks) { heightTracksTextView_ = tracks; }

  LayoutManager* layoutManager() const { return layoutManager_; }
  TextView* textView() const { return textView_; }
  void setTextView(TextView* view) { textView_ = view; }

 private:
  friend class LayoutManager;
  QSizeF size_;
  double lineFragmentPadding_ = 5;
  bool widthTracksTextView_ = true;
  bool heightTracksTextView_ = false;
  LayoutManager* layoutManager_ = nullptr;
  TextView* textView_ = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_TEXT_CONTAINER_H_
