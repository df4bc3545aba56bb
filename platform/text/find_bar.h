// find_bar.h: the find bar a scroll view shows above its text view: a search
// field, a Match Case box, an optional replace field, and the commands that
// act on the text view's text (find next and previous, replace, replace all).
//
// Matching is literal and ignores case unless Match Case is ticked; every
// command honours it. Searches wrap around the end of the text. Replace all is one change of the
// text view (one undo step in views that keep undo). In a narrow bar the fields keep a usable width
// and the buttons whose commands have keys give way first (Previous, Done and
// Replace, then Next and All, then Match Case). The bar holds its client weakly: with no client,
// or after the client is destroyed, every command finds nothing.
// Main thread only.
#ifndef PLATFORM_TEXT_FIND_BAR_H_
#define PLATFORM_TEXT_FIND_BAR_H_

#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/text/text_values.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;

namespace platform {

class TextView;

// The commands of performFindPanelAction:, read from the sender's tag.
namespace findaction {
inline constexpr int showFindInterface = 1;
inline constexpr int nextMatch = 2;
inline constexpr int previousMatch = 3;
inline constexpr int replaceAll = 4;
inline constexpr int replace = 5;
inline constexpr int replaceAndFind = 6;
inline constexpr int setSearchString = 7;
inline constexpr int hideFindInterface = 11;
inline constexpr int showReplaceInterface = 12;
inline constexpr int hideReplaceInterface = 13;
}  // namespace findaction

class FindBar : public QWidget {
  Q_OBJECT

 public:
  explicit FindBar(QWidget* parent = nullptr);
  ~FindBar() override;

  TextView* client() const { return m_client; }
  void setClient(TextView* view);

  QString findString() const;
  void setFindString(const QString& text);
  QString replaceString() const;
  void setReplaceString(const QString& text);
  // Whether matching ignores case: Match Case unticked.
  bool ignoresCase() const;
  void setIgnoresCase(bool ignores);
  bool isReplaceVisible() const;
  void setReplaceVisible(bool visible);
  QLineEdit* findField() const { return m_findField; }
  QLineEdit* replaceField() const { return m_replaceField; }
  // The narrowest the bar lets its fields become.
  int minimumFieldWidth() const;
  QSize minimumSizeHint() const override;

  // Every match of the find string in the client's text, in order.
  std::vector<TextRange> matches() const;
  // Selects the first match after (before) the selection, wrapping, and
  // scrolls it into view; false when there is none.
  bool findNext();
  bool findPrevious();
  // Replaces the selection when it is a match; false otherwise.
  bool replace();
  // replace, then findNext.
  bool replaceAndFind();
  // Replaces every match as one change; answers how many.
  int replaceAll();

 signals:
  // Escape in a field, or the Done button.
  void closeRequested();

 protected:
  // Return finds the next match (replaces and finds in the replace field),
  // Shift-Return the previous one; Escape asks to close.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void searchIncrementally();
  bool selectMatch(TextRange match);
  bool isMatch(TextRange range) const;
  Qt::CaseSensitivity caseSensitivity() const;
  // Shows the buttons of each row, most needed first, that fit beside the
  // field at its minimum width.
  void fitButtons();

  QPointer<TextView> m_client;
  QLineEdit* m_findField = nullptr;
  QLineEdit* m_replaceField = nullptr;
  QCheckBox* m_matchCase = nullptr;
  QWidget* m_replaceRow = nullptr;
  std::vector<QAbstractButton*> m_findButtons;     // most needed first
  std::vector<QAbstractButton*> m_replaceButtons;  // most needed first
};

}  // namespace platform

#endif  // PLATFORM_TEXT_FIND_BAR_H_
