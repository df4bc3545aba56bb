// scroll_view.h: a text view with a slot for a vertical ruler at its side and
// a find bar above it.
//
// The scroll view owns its document view, its ruler and its find bar (as Qt
// children). The ruler shows only while the view has a vertical ruler and
// rulers are visible. The find bar serves a document view that uses it
// (TextView::usesFindBar): the scroll view answers "performFindPanelAction:"
// along the responder chain for it, reading the command from the sender's
// "platform.tag" property (a findaction code; none shows the bar).
// Main thread only.
#ifndef PLATFORM_TEXT_SCROLL_VIEW_H_
#define PLATFORM_TEXT_SCROLL_VIEW_H_

#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

#include "platform/widgets/responder.h"

namespace platform {

class FindBar;
class RulerView;
class TextView;

class ScrollView : public QWidget, public Responder {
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

  // The find bar, made on first use.
  FindBar* findBar();
  bool isFindBarVisible() const;
  // Showing puts the keyboard focus in the search field; hiding leaves the
  // focus to the findBarVisibilityChanged observers.
  void setFindBarVisible(bool visible);
  // One find-panel command (a findaction code) for the document view; false
  // when the view does not use the find bar or the command found nothing.
  bool performFindPanelAction(int tag);

 signals:
  void rulersVisibilityChanged(bool visible);
  void findBarVisibilityChanged(bool visible);

 private:
  void placeRuler();

  QHBoxLayout* m_layout = nullptr;
  QPointer<FindBar> m_findBar;
  QPointer<TextView> m_document;
  QPointer<RulerView> m_ruler;
  bool m_hasRuler = false;
  bool m_rulersVisible = false;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_SCROLL_VIEW_H_
