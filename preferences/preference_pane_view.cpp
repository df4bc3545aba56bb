/*
 * Builds a settings pane row by row and keeps its controls reachable by key and by Tab.
 * beginColumn() opens a grid and resets the row counter, so it has to run before a section or row
 * is added. The add methods then fill that grid downwards through m_grid and m_row, look up their
 * texts with text(), and pass their controls to addControl(), which feeds both the Tab loop and
 * controlForKey(). The help button lies outside the layouts and is positioned by hand. The
 * paneIcon() functions supply a theme icon or draw one.
 */
#include "preferences/preference_pane_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/localization.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/defaults_binding.h"
#include "platform/widgets/workspace.h"

namespace preferences {

PreferencePaneView::PreferencePaneView(const QString& name, QWidget* parent)
    : QWidget(parent), m_name(name), m_columns(new QHBoxLayout) {
  setObjectName(name);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 10, 10, 10);
  m_columns->setContentsMargins(0, 0, 0, 0);
  m_columns->setSpacing(20);
  outer->addLayout(m_columns);
  outer->addStretch(1);
  // A child of the pane but in no layout, so nothing moves it except placeHelpButton(). It takes
  // no keyboard focus and never joins m_keyViews, which leaves the Tab loop to the pane's own
  // controls.
  m_helpButton = new QPushButton(this);
  m_helpButton->setObjectName(QStringLiteral("helpButton"));
  m_helpButton->setIcon(QIcon::fromTheme(QStringLiteral("help-contents")));
  if (m_helpButton->icon().isNull()) m_helpButton->setText(QStringLiteral("?"));
  m_helpButton->setFixedSize(28, 28);
  m_helpButton->setFocusPolicy(Qt::NoFocus);
  m_helpButton->hide();
  connect(m_helpButton, &QPushButton::clicked, this, [this] { showHelp(); });
}

// In the pane "Preview", kind "header" and word "updates" give the key
// "Preview.prefs.header.updates" in the table "PreviewPrefStrings".
QString PreferencePaneView::text(const QString& kind, const QString& word) const {
  const QString key = m_name + ".prefs." + kind + "." + word;
  return platform::localizedString(key, m_name + "PrefStrings", key);
}

// The label has no parent yet; adding it to a layout of the pane hands it over.
QLabel* PreferencePaneView::labelWithString(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLabel* PreferencePaneView::headerWithString(const QString& text) {
  QLabel* label = labelWithString(text);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QLabel* PreferencePaneView::dataBoxWithString(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

void PreferencePaneView::setHelpURL(const QUrl& url) {
  m_helpURL = url;
  m_helpButton->setVisible(url.isValid() && !url.isEmpty());
  m_helpButton->raise();
}

// Public as well as wired to the button, so it checks the address itself instead of relying on the
// button being hidden.
void PreferencePaneView::showHelp() {
  if (m_helpURL.isValid() && !m_helpURL.isEmpty()) platform::openUrl(m_helpURL);
}

QWidget* PreferencePaneView::controlForKey(const QString& key) const {
  // A linear search in the order of adding: if a key was added twice, the first control wins.
  for (const auto& [name, control] : m_controls)
    if (name == key) return control;
  return nullptr;
}

// --- building -------------------------------------------------------------------

void PreferencePaneView::beginColumn() {
  auto* column = new QVBoxLayout;
  column->setContentsMargins(10, 10, 10, 10);
  m_grid = new QGridLayout;
  m_grid->setContentsMargins(5, 5, 5, 5);
  m_grid->setHorizontalSpacing(8);
  m_grid->setVerticalSpacing(6);
  // Columns 0 to 2 hold label, control and third control. The empty column 3 takes the spare
  // width, so the controls stay together on the left.
  m_grid->setColumnStretch(3, 1);
  column->addLayout(m_grid);
  column->addStretch(1);
  m_columns->addLayout(column, 1);
  // Rows and the field-width rule start afresh in each column, while m_keyViews carries on, so Tab
  // runs from the end of one column into the next.
  m_row = 0;
  m_controlChainStarted = false;
}

void PreferencePaneView::beginSection(const QString& word) {
  // Every section but the first in its column gets an empty 12-pixel row above it. With rows 0 to
  // 2 used, the gap is row 3, the header row 4 and the next control row 5.
  if (m_row > 0) m_grid->setRowMinimumHeight(m_row++, 12);
  const QString header = text(QStringLiteral("header"), word);
  m_headers << header;
  m_grid->addWidget(headerWithString(header), m_row++, 0, 1, 4);
}

// An empty key puts the control in the Tab loop only, so controlForKey() cannot find it; push
// buttons are added this way.
void PreferencePaneView::addControl(QWidget* control, const QString& key) {
  addKeyView(control);
  if (!key.isEmpty()) m_controls.emplace_back(key, control);
}

void PreferencePaneView::addKeyView(QWidget* control) {
  // setTabOrder() needs both widgets in the same window. The add methods therefore place a control
  // in the grid, which gives it the pane as parent, before they call addControl().
  if (!m_keyViews.empty()) setTabOrder(m_keyViews.back(), control);
  m_keyViews.push_back(control);
}

QCheckBox* PreferencePaneView::addCheckbox(const QString& key, CheckboxOptions options) {
  auto* box = new QCheckBox(text(QStringLiteral("buttontitle"), key));
  box->setObjectName(key);
  if (options.toolTip) box->setToolTip(text(QStringLiteral("toolTip"), key));
  platform::bindCheckbox(box, key, options.negated);
  if (options.indented) {
    // The indent is the left margin of a nested row; the stretch after the box keeps it at its
    // natural width.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kRefinementIndent, 0, 0, 0);
    row->addWidget(box);
    row->addStretch(1);
    m_grid->addLayout(row, m_row++, 0, 1, 4);
  } else {
    m_grid->addWidget(box, m_row++, 0, 1, 4, Qt::AlignLeft);
  }
  addControl(box, key);
  return box;
}

void PreferencePaneView::addLabelledRow(const QString& label, QWidget* control, QWidget* third) {
  m_grid->addWidget(labelWithString(label), m_row, 0);
  m_grid->addWidget(control, m_row, 1);
  if (third) m_grid->addWidget(third, m_row, 2);
  // A text field that starts the chain of its position sets the width.
  if (!m_controlChainStarted && qobject_cast<QLineEdit*>(control))
    control->setMinimumWidth(kMinimumFieldWidth);
  m_controlChainStarted = true;
  ++m_row;
}

QComboBox* PreferencePaneView::addPopUp(const QString& key, const QStringList& itemWords,
                                        bool toolTip) {
  auto* popUp = new QComboBox;
  popUp->setObjectName(key);
  // The binding works on the item's index, so the order of itemWords is part of the stored
  // setting: reordering or inserting words changes what saved values mean. The words are lookup
  // keys, as in "choice.zrnLanguage.English", not the shown text.
  for (const QString& word : itemWords)
    popUp->addItem(text(QStringLiteral("choice"), key + "." + word));
  const QString label = text(QStringLiteral("label"), key);
  popUp->setAccessibleName(label);
  if (toolTip) popUp->setToolTip(text(QStringLiteral("toolTip"), key));
  platform::bindPopUpIndex(popUp, key);
  addLabelledRow(label, popUp);
  addControl(popUp, key);
  return popUp;
}

QLineEdit* PreferencePaneView::addField(const QString& key, platform::FieldFormat format,
                                        bool toolTip) {
  auto* field = new QLineEdit;
  field->setObjectName(key);
  const QString label = text(QStringLiteral("label"), key);
  field->setAccessibleName(label);
  if (toolTip) field->setToolTip(text(QStringLiteral("toolTip"), key));
  platform::bindField(field, key, format);
  addLabelledRow(label, field);
  addControl(field, key);
  return field;
}

QLineEdit* PreferencePaneView::addNumberField(const QString& key, bool toolTip) {
  return addField(key, platform::FieldFormat::number, toolTip);
}

QLineEdit* PreferencePaneView::addTextField(const QString& key, bool toolTip) {
  return addField(key, platform::FieldFormat::text, toolTip);
}

QPushButton* PreferencePaneView::makePushButton(const QString& title) {
  auto* button = new QPushButton(title);
  // In a dialog, an auto-default button could be triggered by Return, for instance while a field
  // is being edited.
  button->setAutoDefault(false);
  return button;
}

platform::PopUpButton* PreferencePaneView::addResourcePopUp(const QString& key,
                                                            std::function<void()> folderAction,
                                                            QPushButton** folderButton) {
  auto* popUp = new platform::PopUpButton;
  popUp->setObjectName(key);
  const QString label = text(QStringLiteral("resource"), key);
  popUp->setAccessibleName(label);
  // Stays null without a folderAction; the row then has no third control and the caller's
  // folderButton is set to null.
  QPushButton* button = nullptr;
  if (folderAction) {
    button = makePushButton(text(QStringLiteral("resource"), QStringLiteral("folderButton")));
    button->setObjectName(key + QStringLiteral(".folderButton"));
    // The action is moved away here, so it must not be tested or used below this line.
    connect(button, &QPushButton::clicked, this, std::move(folderAction));
  }
  addLabelledRow(label, popUp, button);
  addControl(popUp, key);
  if (button) addControl(button, {});
  if (folderButton) *folderButton = button;
  return popUp;
}

QPushButton* PreferencePaneView::addButton(const QString& word, const QString& toolTipWord,
                                           std::function<void()> action) {
  QPushButton* button = makePushButton(text(QStringLiteral("button"), word));
  button->setObjectName(word);
  if (!toolTipWord.isEmpty()) button->setToolTip(text(QStringLiteral("toolTip"), toolTipWord));
  connect(button, &QPushButton::clicked, this, std::move(action));
  // The button sits in the control column, lined up with fields and pop-ups. It also starts the
  // chain, so a text field added after it gets no minimum width.
  m_grid->addWidget(button, m_row++, 1);
  m_controlChainStarted = true;
  addControl(button, {});
  return button;
}

void PreferencePaneView::addComment(const QString& word) {
  QLabel* comment = dataBoxWithString(text(QStringLiteral("comment"), word));
  comment->setObjectName(QStringLiteral("comment"));
  m_grid->addWidget(comment, m_row++, 0, 1, 3);
}

// Only places the view. If it should take part in the Tab loop, the caller must also call
// addControl() or addKeyView().
void PreferencePaneView::addSpanningView(QWidget* view) {
  m_grid->addWidget(view, m_row++, 0, 1, 3);
}

void PreferencePaneView::finishLayout() {
  adjustSize();
  const QSize fitting = sizeHint();
  setMinimumSize(kMinimumPaneWidth, kMinimumPaneHeight);
  // The larger value counts in each direction: a fitting size of 900 x 200 becomes 900 x 250.
  resize(std::max(fitting.width(), kMinimumPaneWidth),
         std::max(fitting.height(), kMinimumPaneHeight));
  // Called directly because resize() sends no event at once while the pane is hidden, and none
  // when the size stays the same.
  placeHelpButton();
}

bool PreferencePaneView::focusNextPrevChild(bool next) {
  // Close the Tab loop over this pane's controls.
  if (!m_keyViews.empty()) {
    QWidget* focus = focusWidget();
    const auto at = std::find(m_keyViews.begin(), m_keyViews.end(), focus);
    if (at != m_keyViews.end()) {
      const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(m_keyViews.size());
      std::ptrdiff_t index = at - m_keyViews.begin();
      for (std::ptrdiff_t step = 0; step < count; ++step) {
        // Going back adds count - 1 rather than subtracting 1, which keeps the index from turning
        // negative: with 5 controls, 0 becomes (0 + 4) % 5 = 4, and forwards 4 becomes 5 % 5 = 0.
        // Disabled and hidden controls are passed over. After count steps the search is back at
        // the starting control, so the loop always ends.
        index = (index + (next ? 1 : count - 1)) % count;
        QWidget* candidate = m_keyViews[static_cast<std::size_t>(index)];
        if (candidate->isEnabled() && candidate->isVisibleTo(this)) {
          candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
          return true;
        }
      }
    }
  }
  // Reached when the focus is on a widget outside the list or no listed control can take it; Qt's
  // own order then applies.
  return QWidget::focusNextPrevChild(next);
}

void PreferencePaneView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeHelpButton();
}

void PreferencePaneView::placeHelpButton() {
  // Keeps 20 pixels to the right and bottom edges: in an 850 x 250 pane the 28-pixel button goes
  // to (802, 202). Raising it keeps controls created later from covering it.
  m_helpButton->move(width() - 20 - m_helpButton->width(), height() - 20 - m_helpButton->height());
  m_helpButton->raise();
}

QIcon paneIcon(const QString& themeName, const QString& glyph) {
  return paneIcon(themeName, [&glyph](QPainter& painter, const QRectF& box) {
    QFont font = painter.font();
    font.setBold(true);
    // Glyph texts of three or more UTF-16 units get the smaller size to fit the tile: "ZRN" is
    // drawn at 18 pixels, "?" at 28.
    font.setPixelSize(glyph.size() > 2 ? 18 : 28);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, glyph);
  });
}

QIcon paneIcon(const QString& themeName,
               const std::function<void(QPainter& painter, const QRectF& box)>& emblem) {
  QIcon icon = themeName.isEmpty() ? QIcon() : QIcon::fromTheme(themeName);
  if (!icon.isNull()) return icon;
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x55, 0x6b, 0x8d));
  painter.setPen(Qt::NoPen);
  const QRectF box(4, 4, 56, 56);
  painter.drawRoundedRect(box, 12, 12);
  // The emblem is called before this function returns, so it may capture locals by reference. It
  // inherits the tile's brush and no pen, and must set its own.
  emblem(painter, box);
  // The painter has to let go of the pixmap before the icon is made from it.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace preferences
