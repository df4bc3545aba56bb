#include "platform/text/ruler_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "platform/text/text_view.h"

namespace platform {

RulerView::RulerView(QWidget* parent) : QWidget(parent) {
  setFixedWidth(int(std::ceil(thickness_)));
}

RulerView::~RulerView() = default;

void RulerView::setClientView(TextView* client) {
  disconnect(scrolled_);
  disconnect(changed_);
  disconnect(framed_);
  client_ = client;
  if (client != nullptr) {
    scrolled_ =
        connect(client->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    changed_ = connect(client, &TextView::textDidChange, this, [this] { update(); });
    framed_ = connect(client, &TextView::frameDidChange, this, [this] { update(); });
  }
  update();
}

void RulerView::setRuleThickness(double thickness) {
  thickness_ = std::max(0.0, thickness);
  setFixedWidth(int(std::ceil(thickness_)));
  update();
}

void RulerView::scaleUnitSquare(double factor) {
  if (factor > 0) scale_ *= factor;
  update();
}

void RulerView::resetScale() {
  scale_ = 1;
  update();
}

QPointF RulerView::convertFromClient(QPointF boundsPoint) const {
  if (client_ == nullptr) return boundsPoint;
  const QPointF inViewport = client_->boundsToViewport(boundsPoint);
  const QPoint offset =
      client_->viewport()->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0));
  return {boundsPoint.x(), inViewport.y() + offset.y()};
}

void RulerView::drawHashMarksAndLabels(QPainter&, const QRectF&) {}

void RulerView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  drawHashMarksAndLabels(painter, QRectF(rect()));
  (void)event;
}

}  // namespace platform
