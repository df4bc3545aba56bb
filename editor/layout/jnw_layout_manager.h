// jnw_layout_manager.h: the editor's layout manager. It tells its listeners
// about every edit of its storage (the line-number ruler follows the line
// starts with it), breaks no line by word before a character of a link, gives
// every line fragment at least the editor's fixed line height with its text
// raised by 60% of the extra spacing, gives the extra line fragment that
// height, and draws a tab arrow at every tab while invisible characters are
// shown.
// Main thread only.
#ifndef EDITOR_LAYOUT_JNW_LAYOUT_MANAGER_H_
#define EDITOR_LAYOUT_JNW_LAYOUT_MANAGER_H_

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "editor/storage/view_hooks.h"
#include "platform/text/layout_manager.h"
#include "platform/text/text_view.h"

namespace editor {

class JNWLayoutManager : public platform::LayoutManager, public LineHeightLayout {
 public:
  // mask: platform::editmask bits; range: the edited characters in the new
  // text; delta: the change in length.
  using EditListener =
      std::function<void(unsigned mask, platform::TextRange range, qsizetype delta)>;

  // Adds a listener; it stays until the returned handle is destroyed.
  std::shared_ptr<void> addEditListener(EditListener listener);

  // The theme's line-height multiple (1 at first). Setting it neither lays
  // out again nor redraws.
  double lineHeight() const { return m_lineHeight; }
  void setLineHeight(double multiple) override { m_lineHeight = multiple; }
  // The view whose font sets the extra line fragment's height (held weakly;
  // without one the layout's default font serves).
  void setTextView(platform::TextView* view) { m_textView = view; }
  // The editor's line height for a font: floor(lineHeight x its default line
  // height), in single precision.
  double fixedLineHeightForFont(const QFont& font) const;

  void processEditingForTextStorage(platform::TextStorage& storage, unsigned mask,
                                    platform::TextRange range, qsizetype changeInLength,
                                    platform::TextRange invalidatedRange) override;
  // The platform's background, then the tab arrows of range while invisible
  // characters are shown.
  void drawBackgroundForCharacterRange(QPainter& painter, platform::TextRange range,
                                       QPointF origin) override;

 protected:
  // False before a character that carries a link; else the platform's answer.
  bool shouldBreakLineByWordBeforeCharacter(qsizetype index) override;
  // At least the fixed line height of the font of the line's first character
  // (f for a default height d); the baseline moves up by floor((f - d) x 0.6),
  // so 60% of the spacing the multiple adds lies under the text. Then the
  // delegate's say.
  void adjustLineFragment(platform::LineFragment& line) override;
  void adjustExtraLineFragment(QRectF& rect, QRectF& usedRect) override;

 private:
  void drawTabArrows(QPainter& painter, platform::TextRange range, QPointF origin);

  std::vector<std::weak_ptr<EditListener>> m_listeners;
  // The default line height of the font at a character: d of the line
  // fragment rule.
  double defaultLineHeightAt(qsizetype index);
  // The font of the extra line fragment: the view's, else the default font.
  QFont extraLineFont() const;

  double m_lineHeight = 1.0;
  QPointer<platform::TextView> m_textView;
  // The last font asked about, the device it was measured for, and its
  // default line height (lines of one font follow each other).
  std::optional<platform::Font> m_lastFont;
  const QPaintDevice* m_lastFontDevice = nullptr;
  double m_lastFontLineHeight = 0;
};

}  // namespace editor

#endif  // EDITOR_LAYOUT_JNW_LAYOUT_MANAGER_H_
