// ruler_view.h: the base of a vertical ruler beside a text view (line
// numbers and the like).
//
// A ruler has a client text view, a thickness (its width) and a scale that
// follows the client's zoom when the owner applies it. It repaints when its
// client scrolls, changes its frame or its text (subclasses that follow the
// client's edits themselves may draw less); subclasses draw in
// drawHashMarksAndLabels(). Main thread only.
#ifndef PLATFORM_TEXT_RULER_VIEW_H_
#define PLATFORM_TEXT_RULER_VIEW_H_

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace platform {

class TextView;

class RulerView : public QWidget {
  Q_OBJECT

 public:
  explicit RulerView(QWidget* parent = nullptr);
  ~RulerView() override;

  TextView* clientView() const { return m_client; }
  virtual void setClientView(TextView* client);
  double ruleThickness() const { return m_thickness; }
  void setRuleThickness(double thickness);
  double scale() const { return m_scale; }
  // Multiplies the ruler's scale (as a view's unit square is scaled).
  virtual void scaleUnitSquare(double factor);
  void resetScale();
  // A point of the client's bounds in the ruler's coordinates (y only moves).
  QPointF convertFromClient(QPointF boundsPoint) const;

 protected:
  // Draws the marks and labels of rect (ruler coordinates), the part to
  // repaint; the base draws nothing.
  virtual void drawHashMarksAndLabels(QPainter& painter, const QRectF& rect);
  // The client's text changed; the default repaints the whole ruler.
  virtual void clientTextChanged() { update(); }
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<TextView> m_client;
  QMetaObject::Connection m_scrolled, m_changed, m_framed;
  double m_thickness = 24;
  double m_scale = 1;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_RULER_VIEW_H_
