// process_limit_check.h: whether the limits on processes and threads (ulimit
// -u, a pids cgroup) leave room for what the program starts: a window with
// its preview at start-up, then each new window and each preview shown. A
// thread that cannot start can leave Qt's painting waiting for it for good,
// so the program refuses first.
#ifndef APP_PROCESS_LIMIT_CHECK_H_
#define APP_PROCESS_LIMIT_CHECK_H_

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/process_room.h"

namespace app {

// The room in tasks (processes and threads) the program needs at its start
// for a window with the preview shown. Measured on 8 cores with a 32 KB
// file: the program and its page processes at 71-75 tasks; under limits of
// 60-68 the web engine ended the program when one of its threads could not
// start. Elsewhere 117-120 were seen; the engine's pools grow with the CPUs.
inline constexpr std::int64_t kLeastTaskRoom = 128;

// The room another window needs, its preview hidden (measured: the
// program's own threads grew by at most 3 for each further window).
inline constexpr std::int64_t kWindowTaskRoom = 8;

// The room a preview needs when it is shown: its page process (12-18
// tasks) and the program's threads for it (measured: 13-16 more tasks for
// each further window with its preview).
inline constexpr std::int64_t kPreviewTaskRoom = 32;

// What to tell the user when the room `figures` leave is below
// kLeastTaskRoom; empty otherwise.
QString processLimitShortfall(const platform::ProcessFigures& figures);

// What to tell the user when the room is below what a new window needs;
// empty otherwise.
QString windowTaskShortfall(const platform::ProcessFigures& figures);

// What to tell the user when the room is below what a preview needs; empty
// otherwise.
QString previewTaskShortfall(const platform::ProcessFigures& figures);

// The figures the refusals of a window or a preview read:
// platform::currentProcessFigures() unless a test has set another source (an
// empty one restores it).
platform::ProcessFigures processFigures();
void setProcessFiguresSource(std::function<platform::ProcessFigures()> source);

}  // namespace app

#endif  // APP_PROCESS_LIMIT_CHECK_H_
