/*
 * Runs the print dialog or an installed replacement, remembers the accepted paper for the next
 * run, and hands PDF files to the "lp" command. The runner and the remembered layout are
 * function-local statics shared by all calls.
 */
#include "platform/widgets/print_panel.h"

#include <QPrintDialog>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <optional>
#include <utility>

namespace platform {

namespace {

PrintPanelRunner& installedRunner() {
  static PrintPanelRunner runner;
  return runner;
}

// The paper and orientation of the last print the user chose.
std::optional<QPageLayout>& lastChosenPaper() {
  static std::optional<QPageLayout> layout;
  return layout;
}

bool runDialog(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

PrintPanelRunner setPrintPanelRunner(PrintPanelRunner runner) {
  return std::exchange(installedRunner(), std::move(runner));
}

bool runPrintPanel(QPrinter& printer, QWidget* parent) {
  const PrintPanelRunner& runner = installedRunner();
  // Applied before the runner, so that the panel opens with these values and may still change
  // them.
  if (const std::optional<QPageLayout>& last = lastChosenPaper()) {
    printer.setPageSize(last->pageSize());
    printer.setPageOrientation(last->orientation());
  }
  if (!(runner ? runner(printer, parent) : runDialog(printer, parent))) return false;
  // Reached only on acceptance, so a cancelled panel leaves the remembered paper alone. It is read
  // before full-page mode is set below.
  lastChosenPaper() = printer.pageLayout();
  // At 72 dots per inch one unit is one point, so A4 is about 595 by 842 units; full page puts the
  // origin at the paper's corner.
  printer.setResolution(72);
  printer.setFullPage(true);
  return true;
}

bool printPdfFile(const QString& path, const QString& printerName, int copies,
                  const QString& title) {
  const QString lp = QStandardPaths::findExecutable(QStringLiteral("lp"));
  if (lp.isEmpty()) return false;
  QStringList arguments;
  if (!printerName.isEmpty()) arguments << QStringLiteral("-d") << printerName;
  // A count of 0 or less is sent as one copy.
  arguments << QStringLiteral("-n") << QString::number(std::max(1, copies));
  if (!title.isEmpty()) arguments << QStringLiteral("-t") << title;
  arguments << path;
  // Blocks until lp exits; a failed start or a crash gives a negative result and so false.
  return QProcess::execute(lp, arguments) == 0;
}

}  // namespace platform
