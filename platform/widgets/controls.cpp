/*
 * Builds small controls from Qt widgets and their layouts. The pop-up button keeps its own item
 * list beside the rows of QComboBox, and both must have the same order and length, so items go in
 * and out through its own methods. The search field passes navigation keys to another widget, and
 * the remaining classes arrange the widgets given to them, which become their children through the
 * layout.
 */
#include "platform/widgets/controls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>

#include "platform/widgets/responder.h"

namespace platform {

// --- StackView ------------------------------------------------------------------

StackView::StackView(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent),
      m_orientation(orientation),
      m_layout(new QBoxLayout(
          orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(8);
}

void StackView::addArrangedSubview(QWidget* view) { m_layout->addWidget(view); }

void StackView::removeAllArrangedSubviews() {
  // takeAt only detaches the item from the layout, so widget and item are deleted separately. A
  // spacer has no widget, and deleting null does nothing; an empty layout gives null and ends the
  // loop.
  while (QLayoutItem* item = m_layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

std::vector<QWidget*> StackView::arrangedSubviews() const {
  std::vector<QWidget*> views;
  for (int i = 0; i < m_layout->count(); ++i) {
    if (QWidget* w = m_layout->itemAt(i)->widget()) views.push_back(w);
  }
  return views;
}

void StackView::setEdgeInsets(int top, int left, int bottom, int right) {
  // Qt takes left, top, right, bottom, so the arguments change places: insets 1, 2, 3, 4 become
  // left 2, top 1, right 4, bottom 3.
  m_layout->setContentsMargins(left, top, right, bottom);
}

QMargins StackView::edgeInsets() const { return m_layout->contentsMargins(); }

void StackView::setSpacing(int spacing) { m_layout->setSpacing(spacing); }

// --- SearchField ----------------------------------------------------------------

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) { setClearButtonEnabled(true); }

void SearchField::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // The list moves its selection; the key goes no further, whatever the
      // list does with it, so field and list never pass a key back and forth.
      if (m_keyTarget) {
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
        QApplication::sendEvent(m_keyTarget, &copy);
      }
      event->accept();
      return;
    default:
      QLineEdit::keyPressEvent(event);
  }
}

// --- PopUpButton ----------------------------------------------------------------

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent) {
  // QComboBox emits activated for the user's choice and not for setCurrentIndex, so the call
  // inside chooseItem does not come back here.
  connect(this, qOverload<int>(&QComboBox::activated), this, &PopUpButton::chooseItem);
}

void PopUpButton::removeAllItems() {
  // Emptied first: a listener told of the index change during clear() then gets null from
  // selectedItem.
  m_items.clear();
  clear();
}

void PopUpButton::addItem(const Item& item) {
  // The item goes in before the row, because the first row added becomes current at once and a
  // listener may ask for selectedItem.
  m_items.push_back(item);
  QComboBox::addItem(item.title, item.tag);
}

const PopUpButton::Item* PopUpButton::selectedItem() const {
  const int index = currentIndex();
  // The pointer leads into the vector, so adding or removing items may invalidate it.
  return index >= 0 && index < numberOfItems() ? &m_items[index] : nullptr;
}

void PopUpButton::chooseItem(int index) {
  if (index < 0 || index >= numberOfItems()) return;
  setCurrentIndex(index);
  const Item item = m_items[index];  // the action may refill the items
  if (item.action.isEmpty()) return;
  if (item.target) {
    item.target->performAction(item.action, this);
  } else {
    sendAction(item.action, this, this);
  }
}

// --- LabelledField --------------------------------------------------------------

LabelledField::LabelledField(const QString& label, QWidget* view, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label, this)), m_view(view) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_label->setMinimumWidth(120);
  layout->addWidget(m_label);
  // The stretch of 1 gives the view the extra width, while the label keeps its own.
  layout->addWidget(view, 1);
}

// --- BorderedContainer ----------------------------------------------------------

BorderedContainer::BorderedContainer(QWidget* content, QWidget* parent)
    : QFrame(parent), m_content(content) {
  setObjectName(QStringLiteral("BorderedContainer"));
  // The selector by object name keeps the border off other frames inside the content.
  setStyleSheet(QStringLiteral("#BorderedContainer { border: 1px solid lightgray; }"));
  auto* layout = new QVBoxLayout(this);
  // This margin stays when the border is switched off.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(content);
}

void BorderedContainer::setDrawsBorder(bool draws) {
  if (draws == m_drawsBorder) return;  // a new style sheet re-polishes every child
  m_drawsBorder = draws;
  setStyleSheet(draws ? QStringLiteral("#BorderedContainer { border: 1px solid lightgray; }")
                      : QStringLiteral("#BorderedContainer { border: none; }"));
}

}  // namespace platform
