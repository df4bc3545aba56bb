// controls.h: small controls of the shell: a stack view, a search field, a
// pop-up button whose items carry title, tag, action and target, a labelled
// field and a bordered container. Main thread only.
#ifndef PLATFORM_WIDGETS_CONTROLS_H_
#define PLATFORM_WIDGETS_CONTROLS_H_

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QBoxLayout;

namespace platform {

class Responder;

// Arranged subviews in a row or column with edge insets and spacing.
class StackView : public QWidget {
  Q_OBJECT
 public:
  explicit StackView(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

  Qt::Orientation orientation() const { return m_orientation; }
  void addArrangedSubview(QWidget* view);
  // Removes and deletes every arranged subview.
  void removeAllArrangedSubviews();
  std::vector<QWidget*> arrangedSubviews() const;
  // The insets in the order top, left, bottom, right.
  void setEdgeInsets(int top, int left, int bottom, int right);
  QMargins edgeInsets() const;
  void setSpacing(int spacing);

 private:
  Qt::Orientation m_orientation;
  QBoxLayout* m_layout;
};

// A single-line search field. textChanged comes from QLineEdit. Arrow and page
// keys go to the key target (a list that follows the field) and stop there.
class SearchField : public QLineEdit {
  Q_OBJECT
 public:
  explicit SearchField(QWidget* parent = nullptr);
  void setKeyTarget(QWidget* target) { m_keyTarget = target; }
  QWidget* keyTarget() const { return m_keyTarget; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<QWidget> m_keyTarget;
};

// A pop-up button of items with a title, a tag, an action and a target.
// Choosing an item calls the target's action with the button as sender, or
// sends the action along the responder chain when the item has no target.
class PopUpButton : public QComboBox {
  Q_OBJECT
 public:
  explicit PopUpButton(QWidget* parent = nullptr);

  struct Item {
    QString title;
    int tag = 0;
    QString action;
    Responder* target = nullptr;  // not owned; null: the responder chain
  };
  void removeAllItems();
  void addItem(const Item& item);
  int numberOfItems() const { return static_cast<int>(m_items.size()); }
  const Item& itemAt(int index) const { return m_items.at(index); }
  // The chosen item, or null.
  const Item* selectedItem() const;
  // Chooses the item at index and performs its action.
  void chooseItem(int index);

 private:
  std::vector<Item> m_items;
};

// A label, right-aligned, followed by a view in a row.
class LabelledField : public QWidget {
  Q_OBJECT
 public:
  LabelledField(const QString& label, QWidget* view, QWidget* parent = nullptr);
  QLabel* label() const { return m_label; }
  // The field: the row's last subview.
  QWidget* view() const { return m_view; }

 private:
  QLabel* m_label;
  QWidget* m_view;
};

// A container drawing a 1-pixel border (light grey by default) around one view.
class BorderedContainer : public QFrame {
  Q_OBJECT
 public:
  explicit BorderedContainer(QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return m_content; }
  // Whether the border is drawn (it is by default).
  bool drawsBorder() const { return m_drawsBorder; }
  void setDrawsBorder(bool draws);

 private:
  QWidget* m_content;
  bool m_drawsBorder = true;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_CONTROLS_H_
