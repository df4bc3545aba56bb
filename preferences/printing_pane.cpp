/*
 * Builds the printing pane, with the header and footer settings in the first column and a
 * description of the templates in the second. It also draws the pane's icon for themes without one
 * and registers the initial templates.
 */
#include "preferences/printing_pane.h"

#include <QLineEdit>

#include "platform/user_defaults.h"

namespace preferences {

namespace {
constexpr int kHeaderTemplateMinimumWidth = 250;
}

PrintingPreferencesView::PrintingPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Printing"), parent) {
  beginColumn();
  beginSection(QStringLiteral("layout"));
  addCheckbox(QStringLiteral("NSPrintHeaderAndFooter"));
  // This field starts the chain and has already been given the 150 minimum; the call replaces it
  // with 250. The footer field below shares the grid column and so its width.
  addTextField(QStringLiteral("QV_PRINT_HEADER_TEMPLATE"))
      ->setMinimumWidth(kHeaderTemplateMinimumWidth);
  addTextField(QStringLiteral("QV_PRINT_FOOTER_TEMPLATE"));
  beginColumn();
  beginSection(QStringLiteral("template"));
  addComment(QStringLiteral("Print template description"));
  finishLayout();
}

// A printer drawn in lines: the installed fonts have no printer symbol.
QIcon PrintingPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("printer"), [](QPainter& painter, const QRectF& box) {
    // The same colour as the tile in paneIcon(), so lines drawn in it look cut out of the white
    // body; change both together.
    const QColor tile(0x55, 0x6b, 0x8d);
    const QPointF c = box.center();
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(c.x() - 11, c.y() - 20, 22, 12));  // the paper going in
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(c.x() - 21, c.y() - 9, 42, 20), 4, 4);  // the body
    painter.setPen(QPen(tile, 2));
    // The brush is still white here, so the sheet covers the body's lower edge and only its
    // outline sets it apart.
    painter.drawRect(QRectF(c.x() - 13, c.y() + 3, 26, 18));  // the sheet coming out
    painter.drawLine(QPointF(c.x() - 8, c.y() + 10), QPointF(c.x() + 8, c.y() + 10));
    painter.drawLine(QPointF(c.x() - 8, c.y() + 15), QPointF(c.x() + 8, c.y() + 15));
  });
}

void PrintingPreferencesView::registerPrintingDefaults() {
  // The templates hold the two characters backslash and t, not a tab.
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("NSPrintHeaderAndFooter"), true},
      {QStringLiteral("QV_PRINT_HEADER_TEMPLATE"), QStringLiteral("%author\\t%%TITLE\\t%%DATE")},
      {QStringLiteral("QV_PRINT_FOOTER_TEMPLATE"), QStringLiteral("\\t\\t%%PAGE of %%PAGES")},
  });
}

}  // namespace preferences
