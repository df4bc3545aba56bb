// editor_geometry.h: what the preview and scroll synchronisation read of the
// editor text view. Rectangles are in the text view's coordinates, in points
// of the unzoomed text. Where the view lays its text out lazily, answers for
// text not yet laid out are estimates; nothing here forces a layout of the
// whole text. Main thread only.
#ifndef PREVIEW_EDITOR_GEOMETRY_H_
#define PREVIEW_EDITOR_GEOMETRY_H_

#include <QPoint>
#include <QRectF>
#include <QString>

namespace preview {

class EditorGeometry {
 public:
  virtual ~EditorGeometry() = default;
  // False for a view that is not the editor's own text view: the pane then
  // takes the caret fraction as 0.
  virtual bool isEditorTextView() const { return true; }
  // The text, UTF-16.
  virtual QString text() const = 0;
  // The bounding rectangle of the glyphs of the UTF-16 range; empty when
  // there are none.
  virtual QRectF rectForRange(qsizetype start, qsizetype length) const = 0;
  // The selected range's rectangle (the caret's line for an empty range).
  virtual QRectF caretRect() const = 0;
  // The visible part of the text view (the scroll position is its y).
  virtual QRectF visibleRect() const = 0;
  // The height of the text container's inset above the text.
  virtual double textInsetHeight() const = 0;
  // The text view's full height (its bounds) and its zoom factor.
  virtual double documentHeight() const = 0;
  virtual double zoomFactor() const { return 1.0; }
  // The height of the scroll view that shows the text view.
  virtual double viewportHeight() const = 0;
  // Scrolls so that the y (text view coordinates) is at the top.
  virtual void scrollToY(double y) = 0;
  // Whether the screen point lies inside the scroll view showing the text.
  virtual bool containsGlobalPoint(const QPoint& point) const = 0;
};

}  // namespace preview

#endif  // PREVIEW_EDITOR_GEOMETRY_H_
