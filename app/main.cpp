// The program a user starts: "quivera [file ...]".
#include <malloc.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/address_space_check.h"
#include "app/display_check.h"
#include "app/process_limit_check.h"
#include "app/program.h"
#include "platform/alert.h"
#include "platform/memory_budget.h"
#include "platform/process_room.h"
#include "platform/web/web_view.h"
#include "platform/widgets/application.h"

namespace {

// The malloc arenas under an address-space limit: as many as the threads
// that parse a text at once.
constexpr int kLimitedArenas = 4;

// The address space the alert takes beyond what is used before it: below it,
// the message goes to standard error only.
constexpr std::int64_t kAlertAddressSpace = std::int64_t{256} << 20;

// Under an address-space limit too small to work in, the program would end
// or hang later, with text in its windows: it says so and stops first.
bool addressSpaceSuffices(int& argc, char** argv) {
  const std::optional<std::int64_t> limit = app::addressSpaceLimit();
  const QString shortfall = app::addressSpaceShortfall(limit);
  if (shortfall.isEmpty()) return true;
  std::fprintf(stderr, "quivera: %s\n", qPrintable(shortfall));
  const std::optional<std::int64_t> used = platform::currentMemoryFigures().addressUsed;
  if (used && *limit - *used >= kAlertAddressSpace) {
    platform::Application application(argc, argv);
    platform::runAlert({QStringLiteral("Quivera cannot run under this address-space limit."),
                        shortfall,
                        platform::AlertStyle::critical,
                        {}});
  }
  return false;
}

// The tasks the alert takes (measured: 20, and Qt's painting threads): below
// them, the message goes to standard error only.
constexpr std::int64_t kAlertTaskRoom = 32;

// Under a limit on processes and threads too tight for a window with its
// preview, a thread that cannot start would hang the program later, with
// text in its windows: it says so and stops first.
bool processRoomSuffices(int& argc, char** argv) {
  const platform::ProcessFigures figures = platform::currentProcessFigures();
  const QString shortfall = app::processLimitShortfall(figures);
  if (shortfall.isEmpty()) return true;
  std::fprintf(stderr, "quivera: %s\n", qPrintable(shortfall));
  if (platform::processRoom(figures).tasks >= kAlertTaskRoom) {
    platform::Application application(argc, argv);
    platform::runAlert({QStringLiteral("Quivera cannot run under this process limit."),
                        shortfall,
                        platform::AlertStyle::critical,
                        {}});
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A refused first connection is tried again here; the toolkit would abort,
  // as it does for a display never reached, with no platform to turn to.
  // The connection stays open until the toolkit has its own: the server
  // resets as its last client leaves, and would refuse the toolkit meanwhile.
  app::XDisplayConnection display;
  if (const std::optional<app::XDisplayStart> start = app::xDisplayToOpen(argc, argv)) {
    display = app::reachXDisplay(start->display);
    if (!display && !start->fallsBack) {
      std::fprintf(stderr, "quivera: %s\n",
                   app::displayFailure(start->display, argc, argv).c_str());
      return 1;
    }
  }
  // Under an address-space limit, malloc's arenas (up to eight per CPU, one
  // for each thread that allocates while the others are busy) take 64 MiB of
  // it each: measured, 44 arenas held 2.8 GiB, all that a 3 GiB limit left.
  if (app::addressSpaceLimit()) mallopt(M_ARENA_MAX, kLimitedArenas);
  if (!addressSpaceSuffices(argc, argv)) return 1;
  if (!processRoomSuffices(argc, argv)) return 1;
  platform::WebView::registerSchemes();
  platform::WebView::paintIntoWindow();
  app::Program program(argc, argv);
  display.reset();
  return program.run();
}
