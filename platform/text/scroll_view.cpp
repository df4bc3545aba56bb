#include "platform/text/scroll_view.h"

#include "platform/text/ruler_view.h"
#include "platform/text/text_view.h"

namespace platform {

ScrollView::ScrollView(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

ScrollView::~ScrollView() = default;

void ScrollView::setDocumentView(TextView* view) {
  if (view == document_) return;
  if (document_ != nullptr) delete document_.data();
  document_ = view;
  if (view != nullptr) {
    view->setParent(this);
    layout_->addWidget(view, 1);
    view->show();
  }
  if (ruler_ != nullptr) ruler_->setClientView(view);
  placeRuler();
}

void ScrollView::setVerticalRuler(RulerView* ruler) {
  if (ruler == ruler_) return;
  if (ruler_ != nullptr) delete ruler_.data();
  ruler_ = ruler;
  if (ruler != nullptr) {
    ruler->setParent(this);
    layout_->insertWidget(0, ruler);
    ruler->setClientView(document_);
  }
  placeRuler();
}

void ScrollView::setHasVerticalRuler(bool has) {
  hasRuler_ = has;
  placeRuler();
}

void ScrollView::setRulersVisible(bool visible) {
  if (visible == rulersVisible_) return;
  rulersVisible_ = visible;
  placeRuler();
  emit rulersVisibilityChanged(visible);
}

void ScrollView::placeRuler() {
  if (ruler_ != nullptr) ruler_->setVisible(hasRuler_ && rulersVisible_);
}

QSize ScrollView::contentSize() const {
  return document_ != nullptr ? document_->viewport()->size() : QSize();
}

}  // namespace platform
