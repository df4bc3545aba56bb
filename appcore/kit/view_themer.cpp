/*
 * Turns a theme's JSON text into a view_theme and paints a window or widget tree with it. Calls by
 * name resolve a path, calls by URL read the file as UTF-8, and both end, like the string calls,
 * in applyThemeText(), which parses and applies. Parsing copies the root style into the element
 * slots, so the painting methods never look back at the root. applyThemeToView() descends through
 * containers until it meets a list, text view or search field. A window's appearance is set before
 * its content, because unset list colours fall back to that appearance's palette.
 */
#include "appcore/kit/view_themer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QScrollArea>
#include <QStringConverter>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cstring>

#include "appcore/kit/resource_manager.h"
#include "appcore/kit/sqlite_outline_view.h"
#include "appcore/kit/sqlite_table_view.h"
#include "platform/support_files.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/storage_colors.h"
#include "platform/text/text_view.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/split_view.h"
#include "textengine/json_strict_internal.h"
#include "textengine/theme.h"

namespace {

using json = nlohmann::json;

// Order matters: the key at index i fills slot i + 1, so "textView" at index 4 goes to slot 5,
// view_slot::textView. Adding or moving a key also means changing view_slot and the loop bound in
// view_theme_from_json().
constexpr const char* kElementKeys[] = {
    "window", "tableView", "tableViewHighlighted", "tableViewInactive", "textView", "searchField"};

// Alpha alone decides, so opaque black counts as given although its other channels are zero.
bool isSet(color c) { return c.alpha != 0; }

// Copies at most sizeof(fontName) - 1 bytes, never splitting a UTF-8 sequence.
void copyFontName(char (&field)[150], const std::string& name) {
  // The field is a reference to the array, not a pointer, so sizeof yields 150 and one byte stays
  // free for the terminator.
  std::size_t n = std::min(name.size(), sizeof field - 1);
  // A cut at n is clean when name[n] starts a character. With 148 ASCII bytes followed by a
  // three-byte character, n starts at 149 on a continuation byte and drops to 148, leaving the
  // partial character out.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, name.data(), n);
  field[n] = '\0';
}

// Reads the style keys present with the right type; answers whether any key
// other than the two booleans was taken.
bool readStyle(const json& object, view_attributes& a) {
  // A key that is missing or of another type leaves its field as it was, which is how an element
  // keeps the values copied from the root.
  bool took = false;
  auto number = [&](const char* key, float& field) {
    if (textengine::json_float_member(object, key, field)) took = true;
  };
  auto colour = [&](const char* key, color& field) {
    const json* m = textengine::json_member(object, key);
    if (m && m->is_string()) {
      field = color_from_hex_string(m->get_ref<const std::string&>().c_str());
      took = true;
    }
  };
  // Leaves `took` alone: an element that gives just drawBorder has the value stored but still
  // reports no style.
  auto boolean = [&](const char* key, bool& field) {
    const json* m = textengine::json_member(object, key);
    if (m && m->is_boolean()) field = m->get<bool>();
  };
  if (const json* m = textengine::json_member(object, "fontName"); m && m->is_string()) {
    copyFontName(a.fontName, m->get_ref<const std::string&>());
    took = true;
  }
  number("fontSize", a.fontSize);
  number("fontScale", a.fontScale);
  colour("foregroundColor", a.foregroundColor);
  colour("backgroundColor", a.backgroundColor);
  colour("selectionForegroundColor", a.selectionForegroundColor);
  colour("selectionBackgroundColor", a.selectionBackgroundColor);
  colour("caretColor", a.caretColor);
  number("horizontalPadding", a.horizontalPadding);
  number("verticalPadding", a.verticalPadding);
  number("rowHeight", a.rowHeight);
  boolean("drawBorder", a.drawBorder);
  boolean("drawFocusRing", a.drawFocusRing);
  return took;
}

// Whole pixels of a size from a theme, or the fallback when it is not given
// (0, negative or NaN). Sizes are capped so that sums of them stay in range.
int pixels(float size, int fallback) {
  // The cap comes before the conversion because turning a float beyond int's range into an int is
  // undefined. The fraction is dropped: 22.9 gives 22, and 0.5 gives 0 rather than the fallback.
  constexpr float kMaxPixels = 100000;
  return size > 0 ? int(std::min(size, kMaxPixels)) : fallback;
}

QColor colorOr(color c, const QColor& fallback) {
  return isSet(c) ? JNWViewThemer::colorFromColor(c) : fallback;
}

// Passes "not given" on as an invalid QColor, for receivers that handle a missing colour
// themselves.
QColor colorOrNone(color c) { return isSet(c) ? JNWViewThemer::colorFromColor(c) : QColor(); }

// Qt acts on this attribute on macOS only; on other platforms drawFocusRing has no visible effect.
void setFocusRing(QWidget* widget, bool draw) {
  widget->setAttribute(Qt::WA_MacShowFocusRect, draw);
}

// Failure is a null array, which is what applyThemeText() tests for. A URL that is not a local
// file is refused, not fetched.
QByteArray readThemeText(const QUrl& url) {
  if (!url.isValid() || !url.isLocalFile()) return {};
  const std::optional<QByteArray> read = platform::readSupportFile(
      url.toLocalFile(), static_cast<std::int64_t>(kThemeFileLimit), "theme");
  if (!read) return {};
  const QByteArray& bytes = *read;
  // A byte-order mark names another encoding; anything else is read as UTF-8.
  const auto encoding = QStringConverter::encodingForData(bytes);
  if (!encoding || *encoding == QStringConverter::Utf8) return bytes;
  QStringDecoder decode(*encoding);
  const QString text = decode(bytes);
  // Text that does not decode fully is refused, so replacement characters never reach the parser.
  if (decode.hasError()) return {};
  return text.toUtf8();
}

}  // namespace

// Works in a fixed order: clear everything, default and read the root, copy it to the elements,
// then read each element's keys over its copy. A parsed text whose top level is not an object
// still gives a theme, made of the defaults alone.
std::unique_ptr<view_theme> view_theme_from_json(std::string_view text) {
  const std::optional<json> parsed = textengine::parse_strict_json(text);
  if (!parsed) return nullptr;
  auto theme = std::make_unique<view_theme>();
  // Zero is the "not given" value throughout view_attributes, so the slots start unset. Clearing
  // bytes like this needs view_theme to stay a plain struct; a QString member, for instance, would
  // be corrupted by it.
  std::memset(theme.get(), 0, sizeof(view_theme));
  view_attributes& root = theme->attributes[view_slot::root];
  root.foregroundColor = color_black();
  root.backgroundColor = color_white();
  if (parsed->is_object()) {
    readStyle(*parsed, root);
    auto flag = [&](const char* key, bool& field) {
      const json* m = textengine::json_member(*parsed, key);
      if (m && m->is_boolean()) field = m->get<bool>();
    };
    flag("lightWindow", theme->lightWindow);
    flag("darkWindow", theme->darkWindow);
    flag("transparentTitlebar", theme->transparentTitlebar);
  }
  // These defaults must come before the root's keys are read on the next line, so that a theme can
  // switch either off with false. Assigned later, they would overwrite the theme's choice.
  root.drawBorder = true;
  root.drawFocusRing = true;
  if (parsed->is_object()) readStyle(*parsed, root);
  // The two selection slots stay cleared. If they inherited the root's background, the highlighted
  // background would count as set whenever the root's is, and a kit table would draw its selection
  // in the list's own background colour.
  for (int slot = 1; slot < 256; ++slot) {
    if (slot != view_slot::tableViewHighlighted && slot != view_slot::tableViewInactive)
      theme->attributes[slot] = root;
  }
  for (int i = 0; i < 6; ++i) {
    const int slot = i + 1;
    const json* m =
        parsed->is_object() ? textengine::json_member(*parsed, kElementKeys[i]) : nullptr;
    // Reads over the inherited copy: with a root fontSize of 12 and a "tableView" giving just
    // rowHeight 20, slot 2 ends up with both values.
    theme->hasStyle[slot] =
        (m && m->is_object()) ? std::uint8_t(readStyle(*m, theme->attributes[slot])) : 0;
  }
  return theme;
}

// --- item delegate -----------------------------------------------------------

JNWThemeItemDelegate::JNWThemeItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The height is fixed by the theme whatever the item asks for, while the width grows by the
// spacing that paint() takes away again. With the defaults the height is 16 + 2 = 18, and an item
// 97 wide asks for 100.
QSize JNWThemeItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(rowHeight + verticalSpacing);
  size.setWidth(size.width() + horizontalSpacing);
  return size;
}

// Draws in two passes, panel then content, instead of calling the base class, because one call
// could not give the background and the content different rectangles.
void JNWThemeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  // The row's background and selection fill the whole cell; the spacing
  // insets only its content.
  QStyleOptionViewItem full = option;
  // Goes through the override below, so the first-column font is already in the option when the
  // content is drawn.
  initStyleOption(&full, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &full, painter, widget);
  QStyleOptionViewItem inset = full;
  // An odd spacing puts the extra pixel on the right: 3 becomes 1 on the left and 2 on the right.
  inset.rect.adjust(horizontalSpacing / 2, 0, -(horizontalSpacing - horizontalSpacing / 2), 0);
  // The panel has already painted the item's brush. Drawing the item control would paint it again
  // inside the inset rectangle.
  inset.backgroundBrush = Qt::NoBrush;
  if (inset.state & QStyle::State_Selected) {
    // Selected text colours without a second highlight over the first.
    const QPalette::ColorGroup group =
        (inset.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    inset.palette.setColor(group, QPalette::Text,
                           inset.palette.color(group, QPalette::HighlightedText));
    inset.state &= ~QStyle::State_Selected;
  }
  style->drawControl(QStyle::CE_ItemViewItem, &inset, painter, widget);
}

void JNWThemeItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                           const QModelIndex& index) const {
  // The base call fills the option from the model, so the theme's font has to be set after it and
  // wins over a font the model supplies for column 0.
  QStyledItemDelegate::initStyleOption(option, index);
  if (hasFirstColumnFont && index.column() == 0) option->font = firstColumnFont;
}

// --- themer ------------------------------------------------------------------

JNWViewThemer& JNWViewThemer::sharedThemer() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static JNWViewThemer* shared = new JNWViewThemer;
  return *shared;
}

// Scales channels from 0 to 255 down to Qt's 0 to 1; a channel of 51 becomes 0.2.
QColor JNWViewThemer::colorFromColor(color c) {
  return QColor::fromRgbF(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

QString JNWViewThemer::filePathForTheme(const QString& name) {
  return JNWResourceManager::filePathForResourceNamed(name, QStringLiteral("theme"),
                                                      QStringLiteral("Zarnith Software/Themes v2"));
}

// True means that the text parsed, not that a widget changed: a null target still gives true. For
// a main window the walk starts at the central widget, so tool bars and docks outside it are left
// alone.
bool JNWViewThemer::applyThemeText(const QByteArray& text, QWidget* target, bool toWindow) {
  if (text.isNull()) return false;
  const auto theme = view_theme_from_json({text.constData(), std::size_t(text.size())});
  if (!theme) return false;
  if (toWindow) {
    applyThemeToWindow(*theme, target);
    auto* main = qobject_cast<QMainWindow*>(target);
    if (target != nullptr) applyThemeToView(*theme, main ? main->centralWidget() : target);
  } else {
    applyThemeToView(*theme, target);
  }
  return true;
}

bool JNWViewThemer::applyThemeNamedToWindow(const QString& name, QWidget* window) {
  // An empty path makes an invalid URL, which readThemeText() turns into a null array, so an
  // unknown name ends as false without a check here.
  return applyThemeFromURLToWindow(QUrl::fromLocalFile(filePathForTheme(name)), window);
}
bool JNWViewThemer::applyThemeFromURLToWindow(const QUrl& url, QWidget* window) {
  return applyThemeText(readThemeText(url), window, true);
}
bool JNWViewThemer::applyThemeFromStringToWindow(const QByteArray& text, QWidget* window) {
  return applyThemeText(text, window, true);
}
bool JNWViewThemer::applyThemeNamedToView(const QString& name, QWidget* view) {
  return applyThemeFromURLToView(QUrl::fromLocalFile(filePathForTheme(name)), view);
}
bool JNWViewThemer::applyThemeFromURLToView(const QUrl& url, QWidget* view) {
  return applyThemeText(readThemeText(url), view, false);
}
bool JNWViewThemer::applyThemeFromStringToView(const QByteArray& text, QWidget* view) {
  return applyThemeText(text, view, false);
}

// A widget that is not a top-level window is skipped here, though applyThemeText() still themes it
// as a view.
void JNWViewThemer::applyThemeToWindow(const view_theme& theme, QWidget* window) {
  if (window == nullptr || !window->isWindow()) return;
  // Light wins over dark; neither follows the system. The transparent title
  // bar has no counterpart here.
  const platform::Appearance appearance = theme.lightWindow  ? platform::Appearance::light
                                          : theme.darkWindow ? platform::Appearance::dark
                                                             : platform::Appearance::system;
  platform::setWindowAppearance(window, appearance);
  const color background = theme.attributes[view_slot::window].backgroundColor;
  if (isSet(background)) {
    // Starts from the window's present palette so that the other roles survive.
    QPalette p = window->palette();
    p.setColor(QPalette::Window, colorFromColor(background));
    window->setPalette(p);
  }
}

// Dispatches on the widget's type, and the first match ends the search. Containers are tested
// first and recursed into, and their children may be null, which the check at the top absorbs. A
// widget of no known type, a plain QLineEdit among them, is not painted itself; the walk just
// continues into its direct children.
void JNWViewThemer::applyThemeToView(const view_theme& theme, QWidget* view) {
  if (view == nullptr) return;
  if (auto* stack = qobject_cast<platform::StackView*>(view)) {
    for (QWidget* child : stack->arrangedSubviews()) applyThemeToView(theme, child);
    return;
  }
  if (auto* split = qobject_cast<platform::SplitView*>(view)) {
    // Only a split view run by a split view controller is entered.
    auto* controller =
        dynamic_cast<platform::SplitViewController*>(platform::ViewController::forView(split));
    if (controller == nullptr) return;
    for (platform::SplitViewItem* item : controller->splitViewItems())
      applyThemeToView(theme, item->view());
    return;
  }
  if (auto* scroll = qobject_cast<QScrollArea*>(view)) {
    applyThemeToView(theme, scroll->widget());
    return;
  }
  if (auto* scroll = qobject_cast<platform::ScrollView*>(view)) {
    applyThemeToView(theme, scroll->documentView());
    return;
  }
  if (qobject_cast<QTableView*>(view) || qobject_cast<QTreeView*>(view)) {
    applyThemeToTableView(theme, static_cast<QAbstractItemView*>(view));
    return;
  }
  if (auto* text = qobject_cast<platform::TextView*>(view)) {
    applyThemeToTextView(theme, text);
    return;
  }
  if (auto* field = qobject_cast<platform::SearchField*>(view)) {
    applyThemeToSearchField(theme, field);
    return;
  }
  for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    applyThemeToView(theme, child);
}

// Unset colours are written as the appearance's own instead of being skipped, so colours left by
// an earlier theme do not linger. The highlighted and inactive slots reach kit tables alone; other
// lists keep the appearance's selection colours.
void JNWViewThemer::applyThemeToTableView(const view_theme& theme, QAbstractItemView* table) {
  if (table == nullptr) return;
  const view_attributes& a = theme.attributes[view_slot::tableView];
  const view_attributes& highlighted = theme.attributes[view_slot::tableViewHighlighted];
  const view_attributes& inactive = theme.attributes[view_slot::tableViewInactive];
  const QPalette own = platform::appearancePalette(table);

  QPalette p = table->palette();
  p.setColor(QPalette::Base, colorOr(a.backgroundColor, own.color(QPalette::Base)));
  p.setColor(QPalette::Text, colorOr(a.foregroundColor, own.color(QPalette::Text)));
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Highlight, own.color(group, QPalette::Highlight));
    p.setColor(group, QPalette::HighlightedText, own.color(group, QPalette::HighlightedText));
  }
  table->setPalette(p);

  // The kit's table base takes the selection colours; it then draws its own
  // selection when the highlighted background is given.
  QString highlightStyle = QStringLiteral("regular");
  if (auto* kitTable = qobject_cast<JNWAppCoreTableView*>(table)) {
    kitTable->textColor = colorOrNone(a.foregroundColor);
    kitTable->highlightedTextColor = colorOrNone(highlighted.foregroundColor);
    kitTable->highlightedBackgroundColor = colorOrNone(highlighted.backgroundColor);
    kitTable->inactiveHighlightedTextColor = colorOrNone(inactive.foregroundColor);
    kitTable->inactiveHighlightedBackgroundColor = colorOrNone(inactive.backgroundColor);
    // Called once the five colour fields are filled. It also has to precede the copy of the
    // palette to the viewport below, so that a palette change made there is carried over.
    kitTable->applyColors();
    if (isSet(highlighted.backgroundColor)) highlightStyle = QStringLiteral("none");
  }
  table->setProperty("selectionHighlightStyle", highlightStyle);
  // Below a style sheet (the bordered container's) a widget inherits no
  // palette from its parent: the viewport, which paints the list's
  // background, takes the list's own.
  table->viewport()->setPalette(table->palette());

  // A second theme updates the delegate installed by the first. A new one gets the table as its
  // parent because setItemDelegate() does not take ownership.
  auto* delegate = qobject_cast<JNWThemeItemDelegate*>(table->itemDelegate());
  if (delegate == nullptr) {
    delegate = new JNWThemeItemDelegate(table);
    table->setItemDelegate(delegate);
  }
  if (table->model() != nullptr && table->model()->columnCount() > 0) {
    const QFont system = QApplication::font();
    const QString family = a.fontName[0] != '\0' ? QString::fromUtf8(a.fontName) : system.family();
    // pointSizeF() is -1 for a font sized in pixels, hence the fixed 13. An explicit fontSize
    // beats fontScale: with a system size of 10, a fontScale of 1.5 alone gives 15 points.
    const double systemSize = system.pointSizeF() > 0 ? system.pointSizeF() : 13;
    const double size = a.fontSize > 0    ? a.fontSize
                        : a.fontScale > 0 ? a.fontScale * systemSize
                                          : systemSize;
    // A family that is not installed leaves the delegate's font untouched, rather than letting Qt
    // substitute another one.
    if (family == system.family() || QFontDatabase::families().contains(family)) {
      QFont font(family);
      font.setPointSizeF(size);
      delegate->firstColumnFont = font;
      delegate->hasFirstColumnFont = true;
    }
  }
  delegate->rowHeight = pixels(a.rowHeight, 16);
  delegate->horizontalSpacing = pixels(a.horizontalPadding, 3);
  delegate->verticalSpacing = pixels(a.verticalPadding, 2);
  if (auto* grid = qobject_cast<QTableView*>(table)) {
    // A QTableView takes row heights from its header, not from sizeHint(), so the same sum is set
    // here: rowHeight 20 and verticalPadding 4 give 24. The minimum is lowered first, since it
    // would otherwise hold small rows up.
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->verticalHeader()->setDefaultSectionSize(delegate->rowHeight + delegate->verticalSpacing);
  }
  // The delegate's fields are plain members whose change emits no signal, so the view must be told
  // to measure and draw its rows again.
  table->doItemsLayout();
  table->viewport()->update();

  // The kit's lists sit in a bordered container inside their stack.
  if (auto* border = qobject_cast<platform::BorderedContainer*>(table->parentWidget()))
    border->setDrawsBorder(a.drawBorder);
  setFocusRing(table, a.drawFocusRing);
}

// Unlike in a list, an unset background or foreground leaves the present colour in place. Both are
// also given to the text storage when it implements StorageColors, keeping it in step with the
// view.
void JNWViewThemer::applyThemeToTextView(const view_theme& theme, platform::TextView* textView) {
  if (textView == nullptr) return;
  const view_attributes& a = theme.attributes[view_slot::textView];
  auto* storage = dynamic_cast<platform::StorageColors*>(textView->textStorage());
  if (isSet(a.backgroundColor)) {
    const QColor background = colorFromColor(a.backgroundColor);
    textView->setBackgroundColor(background);
    if (storage) storage->setBackgroundColor(platform::Color::fromQColor(background));
  }
  if (isSet(a.foregroundColor)) {
    const QColor foreground = colorFromColor(a.foregroundColor);
    textView->setTextColor(foreground);
    if (storage) storage->setForegroundColor(platform::Color::fromQColor(foreground));
  }
  textView->setInsertionPointColor(colorOr(a.caretColor, Qt::black));
  textView->setSelectionColor(
      colorOr(a.selectionBackgroundColor, platform::TextView::defaultSelectionColor()));
  textView->setSelectedTextColor(colorOrNone(a.selectionForegroundColor));
}

// Works on a bare QLineEdit too, which then gets its text colour and focus ring setting but no
// background, selection or caret colour.
void JNWViewThemer::applyThemeToSearchField(const view_theme& theme, QLineEdit* field) {
  if (field == nullptr) return;
  const view_attributes& a = theme.attributes[view_slot::searchField];
  // The hooks class is unrelated to QLineEdit, so this casts across to a second base of the actual
  // object and gives null when there is none.
  auto* hooks = dynamic_cast<JNWCustomSearchFieldColors*>(field);
  if (hooks) hooks->setCustomBackgroundColor(colorOrNone(a.backgroundColor));
  QPalette p = field->palette();
  p.setColor(QPalette::Text,
             colorOr(a.foregroundColor, platform::appearancePalette(field).color(QPalette::Text)));
  field->setPalette(p);
  if (hooks) {
    hooks->setCustomSelectionBackgroundColor(colorOrNone(a.selectionBackgroundColor));
    hooks->setCustomSelectionForegroundColor(colorOrNone(a.selectionForegroundColor));
    hooks->setCustomInsertionPointColor(colorOrNone(a.caretColor));
  }
  setFocusRing(field, a.drawFocusRing);
}
