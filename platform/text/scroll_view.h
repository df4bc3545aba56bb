// scroll_view.h: a text view with a slot for a vertical ruler at its side.
//
// The scroll view owns its document view and its ruler (as Qt children). The
// ruler shows only while the view has a vertical ruler and rulers are visible.
// Main thread only.
#ifndef PLATFORM_TEXT_SCROLL_VIEW_H_
#define PLATFORM_TEXT_SCROLL_VIEW_H_

#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

namespace platform {

class RulerView;
class TextView;

class ScrollView : public QWidget {
  Q_OBJECT

 public:
  explicit ScrollView(QWidget* parent = nullptr);
  ~ScrollView() override;

  TextView* documentView() const { return m_document; }
  // Takes the view (the old one is deleted).
  void setDocumentView(TextView* view);
  RulerView* verticalRuler() const { return m_ruler; }
  // Takes the ruler (the old one is deleted) and makes the document view its client.
  void setVerticalRuler(RulerView* ruler);
  bool hasVerticalRuler() const { return m_hasRuler; }
  void setHasVerticalRuler(bool has);
  bool rulersVisible() const { return m_rulersVisible; }
  void setRulersVisible(bool visible);
  // The visible size of the document view.
  QSize contentSize() const;

 signals:
  void rulersVisibilityChanged(bool visible);

 private:
  void placeRuler();

  QHBoxLayout* m_layout = nullptr;
  QPointer<TextView> m_document;
  QPointer<RulerView> m_ruler;
  bool m_hasRuler = false;
  bool m_rulersVisible = false;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_SCROLL_VIEW_H_
