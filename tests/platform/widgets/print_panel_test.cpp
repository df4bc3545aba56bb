// The print panel's paper: the paper and orientation of the last print chosen
// are where the next panel starts, whatever it prints; a cancelled panel
// changes nothing.
#include "platform/widgets/print_panel.h"

#include <gtest/gtest.h>

#include <QPrinter>
#include <optional>

using namespace platform;

TEST(PrintPanel, TheNextPanelStartsOnThePaperChosenLast) {
  struct Seen {
    QPageSize::PageSizeId paper;
    QPageLayout::Orientation orientation;
  };
  // Runs a panel on a fresh printer that chooses the paper (or cancels when
  // none); answers what the panel was shown.
  const auto panel = [](std::optional<Seen> choice) {
    Seen shown{};
    const PrintPanelRunner previous = setPrintPanelRunner([&](QPrinter& printer, QWidget*) {
      shown = {printer.pageLayout().pageSize().id(), printer.pageLayout().orientation()};
      if (!choice) return false;
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setPageSize(QPageSize(choice->paper));
      printer.setPageOrientation(choice->orientation);
      return true;
    });
    QPrinter printer(QPrinter::HighResolution);
    const bool chosen = runPrintPanel(printer, nullptr);
    setPrintPanelRunner(previous);
    EXPECT_EQ(chosen, choice.has_value());
    return shown;
  };
  const QPageSize::PageSizeId start =
      QPrinter(QPrinter::HighResolution).pageLayout().pageSize().id();
  EXPECT_EQ(panel(Seen{QPageSize::A5, QPageLayout::Landscape}).paper, start) << "first panel";
  const struct {
    const char* name;
    std::optional<Seen> choice;
    Seen shown;
  } steps[] = {
      {"after A5 landscape",
       Seen{QPageSize::Letter, QPageLayout::Portrait},
       {QPageSize::A5, QPageLayout::Landscape}},
      {"after Letter portrait, cancelled",
       std::nullopt,
       {QPageSize::Letter, QPageLayout::Portrait}},
      {"the cancel changed nothing",
       Seen{QPageSize::A4, QPageLayout::Portrait},
       {QPageSize::Letter, QPageLayout::Portrait}},
      {"after A4", std::nullopt, {QPageSize::A4, QPageLayout::Portrait}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const Seen shown = panel(step.choice);
    EXPECT_EQ(shown.paper, step.shown.paper);
    EXPECT_EQ(shown.orientation, step.shown.orientation);
  }
}
