// print_panel.h: the print dialog. The user picks a printer (a PDF file is
// one of the choices), the pages and the copies; the caller then prints on
// the printer as the dialog left it.
//
// The dialog runs through the installed runner: by default the toolkit's
// print dialog, modal for the parent window; tests install a runner that
// sets the printer up without showing anything (a PDF printer, for
// instance). The paper and orientation of the last print chosen in the
// session are the next panel's, whatever it prints. Main thread only.
#ifndef PLATFORM_WIDGETS_PRINT_PANEL_H_
#define PLATFORM_WIDGETS_PRINT_PANEL_H_

#include <QPrinter>
#include <functional>

class QWidget;

namespace platform {

// Sets the printer up as the user chooses; false when the user cancels.
using PrintPanelRunner = std::function<bool(QPrinter& printer, QWidget* parent)>;

// Installs a runner (empty: the print dialog); answers the previous one.
PrintPanelRunner setPrintPanelRunner(PrintPanelRunner runner);

// Runs the panel for the printer, on the paper and in the orientation chosen
// last in the session when there was a choice; true when the user chose to
// print. The printer then works in points (72 dots per inch) on the chosen
// paper, which the next panel starts from.
bool runPrintPanel(QPrinter& printer, QWidget* parent);

// Hands a PDF file to the print system for the named printer (the "lp"
// command, no shell between); false when it refuses or is missing.
bool printPdfFile(const QString& path, const QString& printerName, int copies,
                  const QString& title);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_PRINT_PANEL_H_
