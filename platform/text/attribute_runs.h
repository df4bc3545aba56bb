// attribute_runs.h: run-walking helpers shared by AttributedString and
// TextStorage (internal to the text system).
#ifndef PLATFORM_TEXT_ATTRIBUTE_RUNS_H_
#define PLATFORM_TEXT_ATTRIBUTE_RUNS_H_

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/text/text_values.h"

namespace platform::detail {

// Widens run over its neighbours while sameAt(index, &neighbourRun) answers
// true, within [lo, hi); answers the widened range cut to [lo, hi).
template <class SameAt>
TextRange widenRun(TextRange run, qsizetype lo, qsizetype hi, SameAt sameAt) {
  if (run.length == 0) return run;
  qsizetype start = run.location, end = run.end();
  while (start > lo) {
    TextRange before;
    if (!sameAt(start - 1, &before) || before.length == 0) break;
    start = before.location;
  }
  while (end < hi) {
    TextRange after;
    if (!sameAt(end, &after) || after.length == 0) break;
    end = after.end();
  }
  start = std::max(start, lo);
  end = std::min(end, hi);
  return {start, std::max<qsizetype>(end - start, 0)};
}

// Folds attribute runs into stretches over which one key keeps one value and
// hands each stretch to fn. Feed it runs in order, then call finish().
class AttributeSpanFolder {
 public:
  using Callback = std::function<void(const QVariant&, TextRange, bool&)>;
  AttributeSpanFolder(const QString& key, const Callback& fn) : key_(key), fn_(fn) {}

  void operator()(const Attributes& attributes, TextRange cut, bool& stop) {
    QVariant value = attributes.value(key_);
    if (have_ && value == current_) {
      span_.length += cut.length;
      return;
    }
    if (have_) {
      fn_(current_, span_, stopped_);
      if (stopped_) {
        stop = true;
        return;
      }
    }
    have_ = true;
    current_ = std::move(value);
    span_ = cut;
  }
  void finish() {
    if (have_ && !stopped_) fn_(current_, span_, stopped_);
  }

 private:
  const QString& key_;
  const Callback& fn_;
  bool have_ = false;
  bool stopped_ = false;
  QVariant current_;
  TextRange span_;
};

}  // namespace platform::detail

#endif  // PLATFORM_TEXT_ATTRIBUTE_RUNS_H_
