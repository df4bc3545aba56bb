/*
 * A fixed-width strip that follows a text view, repainting when the view scrolls or its frame
 * changes and passing text changes to a handler. Painting goes through a drawing hook that draws
 * nothing here.
 */
#include "platform/text/ruler_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "platform/text/text_view.h"

namespace platform {

RulerView::RulerView(QWidget* parent) : QWidget(parent) {
  setFixedWidth(int(std::ceil(m_thickness)));
}

RulerView::~RulerView() = default;

// The former client's connections are cut first, so it no longer triggers repaints. Null leaves
// the ruler without a client.
void RulerView::setClientView(TextView* client) {
  disconnect(m_scrolled);
  disconnect(m_changed);
  disconnect(m_framed);
  m_client = client;
  if (client != nullptr) {
    m_scrolled =
        connect(client->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    m_changed = connect(client, &TextView::textChanged, this, [this] { clientTextChanged(); });
    m_framed = connect(client, &TextView::frameChanged, this, [this] { update(); });
  }
  update();
}

void RulerView::setRuleThickness(double thickness) {
  m_thickness = std::max(0.0, thickness);
  setFixedWidth(int(std::ceil(m_thickness)));
  update();
}

void RulerView::scaleUnitSquare(double factor) {
  // Factors multiply: 2 then 1.5 scales by 3. Zero and negative ones are ignored.
  if (factor > 0) m_scale *= factor;
  update();
}

void RulerView::resetScale() {
  m_scale = 1;
  update();
}

QPointF RulerView::convertFromClient(QPointF boundsPoint) const {
  if (m_client == nullptr) return boundsPoint;
  // Only y is converted. With the viewport at 40 in the window and the ruler at 30, viewport y 5
  // becomes 15. Both must share a window.
  const QPointF inViewport = m_client->boundsToViewport(boundsPoint);
  const QPoint offset =
      m_client->viewport()->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0));
  return {boundsPoint.x(), inViewport.y() + offset.y()};
}

void RulerView::drawHashMarksAndLabels(QPainter&, const QRectF&) {}

void RulerView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  drawHashMarksAndLabels(painter, QRectF(event->rect()));
}

}  // namespace platform
