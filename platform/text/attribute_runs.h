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
  AttributeSpanFolder(const QString& key, const Callback& fn) : m_key(key), m_fn(fn) {}

  void operator()(const Attributes& attributes, TextRange cut, bool& stop) {
    QVariant value = attributes.value(m_key);
    if (m_have && value == m_current) {
      m_span.length += cut.length;
      return;
    }
    if (m_have) {
      m_fn(m_current, m_span, m_stopped);
      if (m_stopped) {
        stop = true;
        return;
      }
    }
    m_have = true;
    m_current = std::move(value);
    m_span = cut;
  }
  void finish() {
    if (m_have && !m_stopped) m_fn(m_current, m_span, m_stopped);
  }

 private:
  const QString& m_key;
  const Callback& m_fn;
  bool m_have = false;
  bool m_stopped = false;
  QVariant m_current;
  TextRange m_span;
};

}  // namespace platform::detail

#endif  // PLATFORM_TEXT_ATTRIBUTE_RUNS_H_
