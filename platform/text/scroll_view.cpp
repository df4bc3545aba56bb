#include "platform/text/scroll_view.h"

#include "platform/text/ruler_view.h"
#include "platform/text/text_view.h"

namespace platform {

ScrollView::ScrollView(QWidget* parent) : QWidget(parent), m_layout(new QHBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
}

ScrollView::~ScrollView() = default;

void ScrollView::setDocumentView(TextView* view) {
  if (view == m_document) return;
  if (m_document != nullptr) delete m_document.data();
  m_document = view;
  if (view != nullptr) {
    view->setParent(this);
    m_layout->addWidget(view, 1);
    view->show();
  }
  if (m_ruler != nullptr) m_ruler->setClientView(view);
  placeRuler();
}

void ScrollView::setVerticalRuler(RulerView* ruler) {
  if (ruler == m_ruler) return;
  if (m_ruler != nullptr) delete m_ruler.data();
  m_ruler = ruler;
  if (ruler != nullptr) {
    ruler->setParent(this);
    m_layout->insertWidget(0, ruler);
    ruler->setClientView(m_document);
  }
  placeRuler();
}

void ScrollView::setHasVerticalRuler(bool has) {
  m_hasRuler = has;
  placeRuler();
}

void ScrollView::setRulersVisible(bool visible) {
  if (visible == m_rulersVisible) return;
  m_rulersVisible = visible;
  placeRuler();
  emit rulersVisibilityChanged(visible);
}

void ScrollView::placeRuler() {
  if (m_ruler != nullptr) m_ruler->setVisible(m_hasRuler && m_rulersVisible);
}

QSize ScrollView::contentSize() const {
  return m_document != nullptr ? m_document->viewport()->size() : QSize();
}

}  // namespace platform
