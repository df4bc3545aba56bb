// command_fixture.h: texts with their selections written in, for the tests
// of the editing commands: "«" and "»" enclose a selection, "«»" is a caret.
#ifndef TESTS_TEXTENGINE_COMMAND_FIXTURE_H_
#define TESTS_TEXTENGINE_COMMAND_FIXTURE_H_

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text_fixture.h"

namespace command_fixture {

inline constexpr std::string_view open_mark = "«";
inline constexpr std::string_view close_mark = "»";

struct marked {
  std::string text;
  std::vector<range> selections;
};

// The text without its marks and the selections they enclose, in order.
inline marked unmark(std::string_view written) {
  marked m;
  size_t i = 0;
  uint64_t start = 0;
  while (i < written.size()) {
    if (written.substr(i, open_mark.size()) == open_mark) {
      start = m.text.size();
      i += open_mark.size();
    } else if (written.substr(i, close_mark.size()) == close_mark) {
      m.selections.push_back({start, m.text.size() - start});
      i += close_mark.size();
    } else {
      m.text += written[i++];
    }
  }
  return m;
}

// The text with the selections written in.
inline std::string mark(std::string_view text, const std::vector<range>& selections) {
  std::string out;
  for (size_t i = 0; i <= text.size(); ++i) {
    for (const range& r : selections) {
      if (r.length > 0 && r.location != QV_NOT_FOUND && r.location + r.length == i)
        out += close_mark;
    }
    for (const range& r : selections) {
      if (r.location != i) continue;
      out += open_mark;
      if (r.length == 0) out += close_mark;
    }
    if (i < text.size()) out += text[i];
  }
  return out;
}

// The handle's text with its selections written in.
inline std::string marked_text(const _Quivera* h) {
  range* ranges = nullptr;
  uint64_t count = 0;
  qv_last_selected_ranges(h, &ranges, &count);
  std::vector<range> selections(ranges, ranges + count);
  std::free(ranges);
  return mark(text_fixture::text(h), selections);
}

// A handle over the written text, its selections set.
inline qv_handle_ptr make(std::string_view written, qv_options options) {
  const marked m = unmark(written);
  auto h = text_fixture::make(m.text, options);
  qv_set_selections(h.get(), m.selections.data(), m.selections.size());
  return h;
}

// Undoes once: true when that restores text exactly.
inline bool one_undo_restores(_Quivera* h, std::string_view text) {
  return qv_undo(h) && text_fixture::text(h) == text;
}

}  // namespace command_fixture

#endif  // TESTS_TEXTENGINE_COMMAND_FIXTURE_H_
