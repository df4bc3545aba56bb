// qv_text_info_view.h: the editor's column in a document window: the scroll
// view with the text view over the info bar, a one-line status of counts,
// caret or selection and change tracking, with a short form when the long one
// does not fit. Refreshes are queued on the main thread and are dropped when
// the bar or its text view is gone before they run. Main thread only.
#ifndef EDITOR_INFO_QV_TEXT_INFO_VIEW_H_
#define EDITOR_INFO_QV_TEXT_INFO_VIEW_H_

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/widgets/responder.h"

namespace platform {
class UserDefaults;
class ScrollView;
}  // namespace platform

namespace editor {

class QVTextView;
class JNWTextScrollView;

class QVInfoBar : public QWidget {
  Q_OBJECT

 public:
  // The line's font follows the defaults "QVInfoBarFontName" and
  // "QVInfoBarFontSize" when either is set (the standard defaults when none
  // are given).
  explicit QVInfoBar(QWidget* parent = nullptr, platform::UserDefaults* defaults = nullptr);
  ~QVInfoBar() override;

  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
  }
  QString longInfoFormat() const { return m_longInfoFormat; }
  QString shortInfoFormat() const { return m_shortInfoFormat; }
  // The line shown now.
  QString text() const { return m_textField->text(); }
  QLabel* textField() const { return m_textField; }

  void matchColorsWithTextView(QVTextView* view);
  void observeTextView(QVTextView* view);
  void stopObservingTextView(QVTextView* view);
  // Queues a refresh from the text view (one for a burst of calls).
  void updateData();
  // The two forms for the text view's state now: {long, short}.
  static std::pair<QString, QString> formsForTextView(QVTextView& view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  double m_margins = 10;
  QString m_shortInfoFormat;
  QString m_longInfoFormat;
  QLabel* m_textField = nullptr;
  QColor m_backgroundColor;
  QPointer<QVTextView> m_textView;
  std::vector<QMetaObject::Connection> m_connections;
  bool m_refreshQueued = false;
};

class QVTextInfoView : public QWidget, public platform::Responder {
  Q_OBJECT

 public:
  // Makes its own text view (on the given defaults, the standard ones when none).
  explicit QVTextInfoView(platform::UserDefaults* defaults = nullptr, QWidget* parent = nullptr);
  ~QVTextInfoView() override;

  QVTextView* textView() const { return m_textView; }
  // Shows view (taken, with a scroll view of its own) in place of the current one.
  void setTextView(QVTextView* view);
  QVInfoBar* infoBar() const { return m_infoBar; }
  void toggleInfo();
  static JNWTextScrollView* scrollViewForTextView(QVTextView* view);

 private:
  platform::UserDefaults* m_defaults;
  QVBoxLayout* m_layout = nullptr;
  QVInfoBar* m_infoBar = nullptr;
  QPointer<QVTextView> m_textView;
  QPointer<JNWTextScrollView> m_scrollView;
};

}  // namespace editor

#endif  // EDITOR_INFO_QV_TEXT_INFO_VIEW_H_
