// text_fixture.h: a handle held for one test, with helpers that type and
// read the text the way the editor does.
#ifndef TESTS_TEXTENGINE_TEXT_FIXTURE_H_
#define TESTS_TEXTENGINE_TEXT_FIXTURE_H_

#include <memory>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "tests/support/test_support.h"
#include "textengine/textengine.h"

namespace text_fixture {

inline qv_handle_ptr make(std::string_view text, qv_options options) {
  return qv_handle_ptr(qv_new(text.data(), text.size(), options));
}

inline std::string text(const _Quivera* h) {
  const DString* t = qv_text(h);
  return std::string(t->text, t->length);
}

inline std::string shadow(const _Quivera* h) {
  const DString* t = qv_shadow_text(h);
  return std::string(t->text, t->length);
}

// The change the handle reports, applied to the text before it: what a
// caller that mirrors the text (the editor's storage) ends up with.
inline std::string mirrored(const std::string& before, const _Quivera* h) {
  const range r = qv_replaced_range(h);
  if (r.location == QV_NOT_FOUND) return before;
  const range n = qv_new_range(h);
  const std::string after = text(h);
  if (r.location + r.length > before.size() || n.location + n.length > after.size())
    return "(ranges outside the texts)";
  return before.substr(0, r.location) + after.substr(n.location, n.length) +
         before.substr(r.location + r.length);
}

// Types each byte of keys at the primary selection, as the editor does for
// keystrokes; "\b" is a backward delete of the byte before the caret.
inline void type(_Quivera* h, std::string_view keys) {
  for (char c : keys) {
    const range s = qv_last_selected_range(h);
    if (c == '\b') {
      if (s.length) {
        qv_replace(h, s.location, s.length, "", 0);
      } else if (s.location > 0) {
        qv_replace(h, s.location - 1, 1, "", 0);
      }
    } else {
      qv_replace(h, s.location, s.length, &c, 1);
    }
  }
}

// The options the editor sets for typing: every filter and the bookkeeping.
inline constexpr qv_options typing =
    KEEP_COUNTS | SMART_PAIRS | SMART_PERIOD | SMART_TABS | SMART_ENTER | SMART_ENTER_LIST |
    SMART_ENTER_BLOCKQUOTE | SMART_ENTER_INDENT | SMART_ENTER_HEADER | SMART_ENTER_TABLE |
    SMART_TAB_PLACEHOLDER | RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;

// The options of a command: bookkeeping only.
inline constexpr qv_options command = KEEP_COUNTS | RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;

}  // namespace text_fixture

#endif  // TESTS_TEXTENGINE_TEXT_FIXTURE_H_
