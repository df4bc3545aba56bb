// view_themer.h: painting the program's own interface (a window's appearance
// and background, and the lists, text views and search fields inside it) with
// the colours, fonts, row heights and cell spacing of a theme file.
//
// A theme text is parsed into a view_theme, applied once and dropped; the
// themer keeps no state. Colours count as set when their alpha is not 0; an
// unset colour stands for the platform's own, which here is the colour of the
// window's appearance (platform/widgets/appearance.h). Applying a theme
// changes only what the theme governs. Main thread only.
#ifndef APPCORE_KIT_VIEW_THEMER_H_
#define APPCORE_KIT_VIEW_THEMER_H_

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <string_view>

#include "textengine/color.h"

class QAbstractItemView;
class QLineEdit;
class QWidget;
namespace platform {
class TextView;
}

// The style of one interface element. Zero numbers, an empty font name and
// colours with alpha 0 mean "not given".
struct view_attributes {
  float fontSize;
  float fontScale;
  char fontName[150];  // NUL-terminated UTF-8; longer names are cut at a character
  color foregroundColor;
  color backgroundColor;
  color caretColor;
  color selectionForegroundColor;
  color selectionBackgroundColor;
  float horizontalPadding;
  float verticalPadding;
  float rowHeight;
  bool drawBorder;
  bool drawFocusRing;
};

// Slots: 0 the root (defaults of the others), 1 "window", 2 "tableView",
// 3 "tableViewHighlighted", 4 "tableViewInactive", 5 "textView",
// 6 "searchField"; the rest are read by nothing.
namespace view_slot {
inline constexpr int root = 0, window = 1, tableView = 2, tableViewHighlighted = 3,
                     tableViewInactive = 4, textView = 5, searchField = 6;
}

struct view_theme {
  std::uint8_t hasStyle[256];
  view_attributes attributes[256];
  bool lightWindow;
  bool darkWindow;
  bool transparentTitlebar;
};

// The parsed theme (UTF-8 JSON text), or null when the text is not strict JSON.
std::unique_ptr<view_theme> view_theme_from_json(std::string_view text);

// Hooks a search field may offer for the colours a plain line edit lacks.
class JNWCustomSearchFieldColors {
 public:
  virtual ~JNWCustomSearchFieldColors() = default;
  virtual void setCustomBackgroundColor(const QColor& color) = 0;  // invalid: none
  virtual void setCustomSelectionBackgroundColor(const QColor& color) = 0;
  virtual void setCustomSelectionForegroundColor(const QColor& color) = 0;
  virtual void setCustomInsertionPointColor(const QColor& color) = 0;
};

// The delegate that carries a themed list's row height, cell spacing and
// first-column font.
class JNWThemeItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit JNWThemeItemDelegate(QObject* parent = nullptr);
  int rowHeight = 16;
  int horizontalSpacing = 3;
  int verticalSpacing = 2;
  QFont firstColumnFont;  // unset (default QFont resolved nothing): the view's
  bool hasFirstColumnFont = false;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class JNWViewThemer {
 public:
  static JNWViewThemer& sharedThemer();

  // Theme by name, file or text, applied to a window (its appearance and
  // background, then its content) or to one view tree. False, changing
  // nothing, when there is no such theme, the file cannot be read or the text
  // is not strict JSON.
  bool applyThemeNamedToWindow(const QString& name, QWidget* window);
  bool applyThemeFromURLToWindow(const QUrl& url, QWidget* window);
  bool applyThemeFromStringToWindow(const QByteArray& text, QWidget* window);
  bool applyThemeNamedToView(const QString& name, QWidget* view);
  bool applyThemeFromURLToView(const QUrl& url, QWidget* view);
  bool applyThemeFromStringToView(const QByteArray& text, QWidget* view);

  // The theme file of that name (installed copy first); empty when none.
  static QString filePathForTheme(const QString& name);

  void applyThemeToWindow(const view_theme& theme, QWidget* window);
  void applyThemeToView(const view_theme& theme, QWidget* view);
  void applyThemeToTableView(const view_theme& theme, QAbstractItemView* table);
  void applyThemeToTextView(const view_theme& theme, platform::TextView* textView);
  void applyThemeToSearchField(const view_theme& theme, QLineEdit* field);

  static QColor colorFromColor(color c);

 private:
  JNWViewThemer() = default;
  bool applyThemeText(const QByteArray& text, QWidget* target, bool toWindow);
};

#endif  // APPCORE_KIT_VIEW_THEMER_H_
