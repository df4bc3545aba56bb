// preference_pane_view.h: the shape every preference pane shares: columns of
// sections of rows, each control bound to a user-defaults key, texts from the
// pane's localisation table, a help button and a closed Tab loop.
//
// A pane builds itself in its constructor: beginColumn(), beginSection(),
// the rows, and finishLayout() last. Texts are looked up in the table
// "<Name>PrefStrings" by keys "<Name>.prefs.<kind>.<word>"; a missing entry
// shows the key. Each column is one grid (label, control, third control), so
// the controls of one position share their width and right edge; a text
// field that starts its position's chain is at least 150 wide. Checkboxes and
// pop-ups store at once, fields when editing ends. The pane is at least
// 850 x 250. The help button in the bottom-right corner stays hidden until a
// help address is set, and opens it through the workspace. Main thread only.
#ifndef PREFERENCES_PREFERENCE_PANE_VIEW_H_
#define PREFERENCES_PREFERENCE_PANE_VIEW_H_

#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {
class PopUpButton;
enum class FieldFormat;
}  // namespace platform

namespace preferences {

inline constexpr int kMinimumPaneWidth = 850;
inline constexpr int kMinimumPaneHeight = 250;
inline constexpr int kMinimumFieldWidth = 150;
inline constexpr int kRefinementIndent = 20;

class PreferencePaneView : public QWidget {
  Q_OBJECT
 public:
  // name: the pane's name without the suffix ("Advanced").
  explicit PreferencePaneView(const QString& name, QWidget* parent = nullptr);

  QString paneName() const { return m_name; }
  // The text of "<Name>.prefs.<kind>.<word>" in the pane's table.
  QString text(const QString& kind, const QString& word) const;

  static QLabel* labelWithString(const QString& text);
  static QLabel* headerWithString(const QString& text);
  static QLabel* dataBoxWithString(const QString& text);

  void setHelpURL(const QUrl& url);
  QUrl helpURL() const { return m_helpURL; }
  void showHelp();
  QPushButton* helpButton() const { return m_helpButton; }

  // The controls in Tab order (the last is followed by the first).
  const std::vector<QWidget*>& keyViews() const { return m_keyViews; }
  // The control for a defaults key, or null.
  QWidget* controlForKey(const QString& key) const;
  // The section headers in order.
  QStringList sectionHeaders() const { return m_headers; }

 protected:
  struct CheckboxOptions {
    bool toolTip = false;
    bool negated = false;   // ticked while the key is off
    bool indented = false;  // refines the checkbox above: 20 to the right
  };
  void beginColumn();
  void beginSection(const QString& word);
  QCheckBox* addCheckbox(const QString& key, CheckboxOptions options);
  QCheckBox* addCheckbox(const QString& key) { return addCheckbox(key, CheckboxOptions{}); }
  QComboBox* addPopUp(const QString& key, const QStringList& itemWords, bool toolTip = false);
  QLineEdit* addNumberField(const QString& key, bool toolTip = false);
  QLineEdit* addTextField(const QString& key, bool toolTip = false);
  // A pop-up filled by the resource manager, unbound, with the resource label;
  // with a folder button as third control when folderAction is given.
  platform::PopUpButton* addResourcePopUp(const QString& key, std::function<void()> folderAction,
                                          QPushButton** folderButton = nullptr);
  // A push button on its own row, titled by "<Name>.prefs.button.<word>".
  QPushButton* addButton(const QString& word, const QString& toolTipWord,
                         std::function<void()> action);
  void addComment(const QString& word);
  // A row of label and control (and third control), placed as the others.
  void addLabelledRow(const QString& label, QWidget* control, QWidget* third = nullptr);
  // A view spanning the section (the extension table).
  void addSpanningView(QWidget* view);
  // Adds a control to the Tab loop (the add... operations do it themselves).
  void addKeyView(QWidget* control);
  // Adds the control to the Tab loop and, with a key, to controlForKey().
  void addControl(QWidget* control, const QString& key);
  void finishLayout();

  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* addField(const QString& key, platform::FieldFormat format, bool toolTip);
  void placeHelpButton();
  QPushButton* makePushButton(const QString& title);

  QString m_name;
  QHBoxLayout* m_columns;
  QGridLayout* m_grid = nullptr;
  int m_row = 0;
  bool m_controlChainStarted = false;
  std::vector<QWidget*> m_keyViews;
  std::vector<std::pair<QString, QWidget*>> m_controls;
  QStringList m_headers;
  QPushButton* m_helpButton;
  QUrl m_helpURL;
};

// An icon from the desktop theme, else one drawn from the glyph text.
QIcon paneIcon(const QString& themeName, const QString& glyph);
// An icon from the desktop theme, else the emblem drawn in white on the
// panes' tile: the painter draws into a 64-point square, the emblem's box
// inside it.
QIcon paneIcon(const QString& themeName,
               const std::function<void(QPainter& painter, const QRectF& box)>& emblem);

}  // namespace preferences

#endif  // PREFERENCES_PREFERENCE_PANE_VIEW_H_
