/*
 * Puts a text view and a recording ruler into a scroll view and checks that the ruler follows its
 * client. While it paints, the ruler notes where two lines of the client fall in its own
 * coordinates, and the test compares those notes before and after a scroll. The notes are only as
 * fresh as the last paint, so the test grabs the ruler before it reads them.
 */
#include "platform/text/scroll_view.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "platform/text/ruler_view.h"
#include "platform/text/text_view.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/text_test_support.h"

namespace platform {
namespace {

// A ruler that records where the client's first lines fall.
class LineRuler : public RulerView {
 public:
  int draws = 0;
  std::vector<double> tops;

 protected:
  // Each paint starts the list afresh, so tops holds the positions of the latest paint, or nothing
  // when there is no client.
  void drawHashMarksAndLabels(QPainter&, const QRectF&) override {
    ++draws;
    tops.clear();
    TextView* client = clientView();
    if (client == nullptr) return;
    // The test's text repeats "line\n", five characters, so offset 0 is in the first line and
    // offset 6 in the second, which covers 5 to 9.
    for (qsizetype start : {qsizetype(0), qsizetype(6)}) {
      const QRectF line = client->layoutManager().lineFragmentForCharacter(start).rect;
      tops.push_back(convertFromClient(line.topLeft() + client->textContainerOrigin()).y());
    }
  }
};

TEST(ScrollView, RulerSlotFollowsItsClient) {
  QString text;
  for (int i = 0; i < 200; ++i) text += QStringLiteral("line\n");
  BasicTextStorage storage(text, text_test::monoAttributes());
  ScrollView scroll;
  auto* view = new TextView(&storage);
  auto* ruler = new LineRuler;
  scroll.setDocumentView(view);
  scroll.setVerticalRuler(ruler);
  ruler->setRuleThickness(30.5);
  // A widget's width is a whole number, so a thickness of 30.5 takes 31 pixels.
  EXPECT_EQ(ruler->width(), 31);
  EXPECT_EQ(ruler->clientView(), view);
  scroll.resize(400, 300);
  scroll.show();
  qt_test_support::spinFor(std::chrono::milliseconds(20));
  // Showing the scroll view is not enough: neither ruler switch has been set yet.
  EXPECT_FALSE(ruler->isVisible());
  scroll.setHasVerticalRuler(true);
  scroll.setRulersVisible(true);
  ASSERT_TRUE(ruler->isVisible());
  EXPECT_EQ(scroll.contentSize().width(), view->viewport()->width());
  ruler->grab();
  ASSERT_EQ(ruler->tops.size(), 2u);
  const double lineHeight = ruler->tops[1] - ruler->tops[0];
  EXPECT_GT(lineHeight, 5);
  // Scrolling the client moves the numbers with the lines and repaints the ruler.
  const int before = ruler->draws;
  const double firstTop = ruler->tops[0];
  // Cut to a whole number because a scroll bar holds integers; the first line must then have moved
  // up by the same integer.
  const int scrolled = int(lineHeight * 10);
  view->verticalScrollBar()->setValue(scrolled);
  qt_test_support::spinUntil([&] { return ruler->draws > before; });
  EXPECT_GT(ruler->draws, before);
  ruler->grab();
  EXPECT_NEAR(ruler->tops[0], firstTop - scrolled, 0.5);
  EXPECT_NEAR(ruler->tops[1] - ruler->tops[0], lineHeight, 0.01);
  ruler->scaleUnitSquare(2);
  EXPECT_DOUBLE_EQ(ruler->scale(), 2);
  scroll.setRulersVisible(false);
  EXPECT_FALSE(ruler->isVisible());
}

}  // namespace
}  // namespace platform
