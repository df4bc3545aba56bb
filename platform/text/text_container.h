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

  QSizeF size() const { return m_size; }
  // A new width relays the text out.
  void setSize(QSizeF size);
  double lineFragmentPadding() const { return m_lineFragmentPadding; }
  void setLineFragmentPadding(double padding);
  bool widthTracksTextView() const { return m_widthTracksTextView; }
  void setWidthTracksTextView(bool tracks) { m_widthTracksTextView = tracks; }
  bool heightTracksTextView() const { return m_heightTracksTextView; }
  void setHeightTracksTextView(bool tracks) { m_heightTracksTextView = tracks; }

  LayoutManager* layoutManager() const { return m_layoutManager; }
  TextView* textView() const { return m_textView; }
  void setTextView(TextView* view) { m_textView = view; }

 private:
  friend class LayoutManager;
  QSizeF m_size;
  double m_lineFragmentPadding = 5;
  bool m_widthTracksTextView = true;
  bool m_heightTracksTextView = false;
  LayoutManager* m_layoutManager = nullptr;
  TextView* m_textView = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_TEXT_CONTAINER_H_
