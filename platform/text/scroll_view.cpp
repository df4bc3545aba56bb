/*
 * Stacks a find bar above a row that holds a vertical ruler and a text view. A change of document
 * view is passed on to the ruler and the find bar, and either of them, when it comes later, is
 * given the present document. Find commands arrive through the action registered in the
 * constructor and go to a bar that is built on first need. The children are held in QPointers, so
 * one deleted elsewhere reads as null here.
 */
#include "platform/text/scroll_view.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/text_view.h"

namespace platform {

ScrollView::ScrollView(QWidget* parent) : QWidget(parent), m_layout(new QHBoxLayout) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(m_layout, 1);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  handleAction(
      QStringLiteral("performFindPanelAction:"),
      [this](QObject* sender) {
        // A sender without the property yields 0 from toInt(), the same as no sender at all, and 0
        // is taken as a request to show the bar.
        const int tag = sender != nullptr ? sender->property("platform.tag").toInt() : 0;
        performFindPanelAction(tag != 0 ? tag : findaction::showFindInterface);
      },
      [this](ItemState& item) {
        item.enabled = m_document != nullptr && m_document->usesFindBar();
      });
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
  // A null view is passed on too, so the ruler and the bar let go of the deleted one.
  if (m_ruler != nullptr) m_ruler->setClientView(view);
  if (m_findBar != nullptr) m_findBar->setClient(view);
  placeRuler();
}

void ScrollView::setVerticalRuler(RulerView* ruler) {
  if (ruler == m_ruler) return;
  if (m_ruler != nullptr) delete m_ruler.data();
  m_ruler = ruler;
  if (ruler != nullptr) {
    ruler->setParent(this);
    // Index 0 puts the ruler before the document whichever of the two was set first.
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

FindBar* ScrollView::findBar() {
  if (m_findBar == nullptr) {
    m_findBar = new FindBar;
    // The explicit hide keeps the layout from showing the bar when it is inserted into a visible
    // parent below.
    m_findBar->hide();
    m_findBar->setClient(m_document);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_findBar);
    connect(m_findBar, &FindBar::closeRequested, this, [this] { setFindBarVisible(false); });
  }
  return m_findBar;
}

// isHidden() reads the bar's own state; isVisible() would also be false while the window around it
// is not shown.
bool ScrollView::isFindBarVisible() const { return m_findBar != nullptr && !m_findBar->isHidden(); }

void ScrollView::setFindBarVisible(bool visible) {
  // Hiding a bar that was never made ends here without making one. A repeated show only moves the
  // focus and sends no signal.
  if (visible == isFindBarVisible()) {
    if (visible) m_findBar->findField()->setFocus(Qt::ShortcutFocusReason);
    return;
  }
  FindBar* bar = findBar();
  bar->setVisible(visible);
  if (visible) {
    bar->findField()->setFocus(Qt::ShortcutFocusReason);
    bar->findField()->selectAll();
  }
  emit findBarVisibilityChanged(visible);
}

bool ScrollView::performFindPanelAction(int tag) {
  if (m_document == nullptr || !m_document->usesFindBar()) return false;
  FindBar* bar = findBar();
  switch (tag) {
    case findaction::showFindInterface:
      bar->setReplaceVisible(false);
      setFindBarVisible(true);
      return true;
    case findaction::showReplaceInterface:
      bar->setReplaceVisible(true);
      setFindBarVisible(true);
      return true;
    case findaction::hideReplaceInterface:
      bar->setReplaceVisible(false);
      return true;
    case findaction::hideFindInterface:
      setFindBarVisible(false);
      return true;
    case findaction::nextMatch:
      return bar->findNext();
    case findaction::previousMatch:
      return bar->findPrevious();
    case findaction::replace:
      return bar->replace();
    case findaction::replaceAndFind:
      return bar->replaceAndFind();
    case findaction::replaceAll:
      return bar->replaceAll() > 0;
    case findaction::setSearchString: {
      const TextRange selected = m_document->selectedRange();
      // An empty selection leaves the search string as it was. A selection of {4, 3} in "the cat"
      // passes on "cat".
      if (selected.length == 0) return false;
      bar->setFindString(m_document->string().mid(selected.location, selected.length));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace platform
