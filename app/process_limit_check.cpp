/*
 * Turns a reading of the process figures into a sentence for the user, or into an empty string
 * when there is room enough. The three public checks differ in the room they ask for, the subject
 * they name and the advice they append. All three go through shortfall(), which gets the room from
 * platform::processRoom() and has limitText() word the limit that binds.
 */
#include "app/process_limit_check.h"

#include <utility>

namespace app {

namespace {

// "Processes and threads are limited to 100 for this user (ulimit -u 100),
// and 92 run; ": the limit that leaves the least room, as it is set.
QString limitText(const platform::ProcessFigures& figures, platform::ProcessBound bound) {
  // The bound names the limit that is dereferenced, so that limit must be present in the figures.
  // A missing count reads as 0.
  if (bound == platform::ProcessBound::cgroupLimit)
    return QStringLiteral(
               "Processes and threads are limited to %1 in this control group (pids.max), and %2 "
               "run")
        .arg(*figures.cgroupLimit)
        .arg(figures.cgroupTasks.value_or(0));
  return QStringLiteral(
             "Processes and threads are limited to %1 for this user (ulimit -u %1), "
             "and %2 run")
      .arg(*figures.userLimit)
      .arg(figures.userTasks.value_or(0));
}

// The limit and what it leaves too little room for; empty when the room is
// at least `needed`.
QString shortfall(const platform::ProcessFigures& figures, std::int64_t needed,
                  const QString& what) {
  const platform::ProcessRoom room = platform::processRoom(figures);
  // Room equal to the need is enough: with 8 needed, 8 free tasks give no text and 7 do.
  if (room.bound == platform::ProcessBound::none || room.tasks >= needed) return {};
  return QStringLiteral("%1; %2 needs room for %3 more.")
      .arg(limitText(figures, room.bound), what)
      .arg(needed);
}

// One source for the whole process, made at the first call and not locked. An empty function means
// the platform's own figures.
std::function<platform::ProcessFigures()>& figuresSource() {
  static std::function<platform::ProcessFigures()> source;
  return source;
}

}  // namespace

platform::ProcessFigures processFigures() {
  return figuresSource() ? figuresSource()() : platform::currentProcessFigures();
}

void setProcessFiguresSource(std::function<platform::ProcessFigures()> source) {
  figuresSource() = std::move(source);
}

QString processLimitShortfall(const platform::ProcessFigures& figures) {
  const QString text =
      shortfall(figures, kLeastTaskRoom, QStringLiteral("Quivera with its preview"));
  if (text.isEmpty()) return text;
  return text + QStringLiteral(" Raise the limit and start Quivera again.");
}

QString windowTaskShortfall(const platform::ProcessFigures& figures) {
  const QString text = shortfall(figures, kWindowTaskRoom, QStringLiteral("a new window"));
  if (text.isEmpty()) return text;
  return text + QStringLiteral(" Close a window or raise the limit.");
}

QString previewTaskShortfall(const platform::ProcessFigures& figures) {
  const QString text = shortfall(figures, kPreviewTaskRoom, QStringLiteral("the preview"));
  if (text.isEmpty()) return text;
  return text + QStringLiteral(" Close a window or its preview, or raise the limit.");
}

}  // namespace app
