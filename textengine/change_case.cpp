// change_case.cpp: the change-case commands.
#include "textengine/change_case.h"

#include <cstdlib>
#include <string>

#include "markup/d_string.h"
#include "markup/stack.h"
#include "markup/token.h"
#include "textengine/case_convert.h"
#include "textengine/command_frame.h"
#include "textengine/edit.h"
#include "textengine/handle_internal.h"
#include "textengine/markup_commands.h"
#include "textengine/selection.h"

namespace {

uint64_t length_of(const _Quivera* h) { return h->smart_string->text->length; }

// The converted form of count bytes of text, or the bytes as they are.
std::string converted(const char* text, uint64_t count, int mode) {
  std::string s(text, count);
  if (mode == QV_LOWER_CASE || mode == QV_UPPER_CASE) {
    // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through and the
    // length stays the same.
    for (char& c : s) {
      if (mode == QV_LOWER_CASE && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (mode == QV_UPPER_CASE && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }
  if (mode != QV_SENTENCE_CASE && mode != QV_TITLE_CASE) return s;
  char* out =
      mode == QV_TITLE_CASE ? qv_title_case_text(text, count) : qv_sentence_case_text(text, count);
  // A null result leaves the bytes as they are. Otherwise the result can be shorter than the
  // input, because the converter trims spaces and tabs at both ends.
  if (!out) return s;
  s = out;
  std::free(out);
  return s;
}

void change_case(_Quivera* h, int mode) {
  if (!h) return;
  if (!(h->options & ENABLE_COMMANDS)) {
    h->selection = h->replaced_range = h->new_range = no_range;
    return;
  }
  qv_range_array* sel = h->selections;
  qv_range_array_validate(sel, length_of(h));
  textengine::command_scope scope(h);
  auto engine = textengine::engine_for(h, h->smart_string->text);
  if (!engine) return;
  const uint64_t count = sel->count;
  // Working from the last selection to the first keeps the locations of those still to come valid,
  // as long as they are in document order.
  for (uint64_t i = count; i-- > 0;) {
    const range s = sel->items[i];
    const int64_t before = static_cast<int64_t>(length_of(h));
    // Read again for each selection, since an edit may have moved the buffer.
    const char* text = h->smart_string->text->text;
    // Blocks come in document order: the scratch text is built front to back.
    std::string scratch;
    scratch.reserve(s.length);
    uint64_t done = s.location;
    textengine::cut_points cuts;
    qv_text_blocks* blocks = qv_text_blocks_in_range(engine.get(), s.location, s.length);
    for (uint64_t b = 0; blocks && b < blocks->blocks->count; ++b) {
      const token* t = static_cast<token*>(blocks->blocks->items[b]);
      // A block starting before the position already copied is skipped; the unsigned subtraction
      // below would wrap on it.
      if (t->start < done) continue;
      scratch.append(text + done, t->start - done);
      // Each cut pairs an offset in the old selection with its offset in scratch. For a selection
      // at 10 and a block at 14 of 6 bytes that converts to 5, the cuts are (4, 4) and (10, 9).
      cuts.emplace_back(t->start - s.location, scratch.size());
      scratch += converted(text + t->start, t->length, mode);
      done = t->start + t->length;
      cuts.emplace_back(done - s.location, scratch.size());
    }
    // With no blocks, done is still s.location, so scratch equals the selection and no edit
    // follows.
    scratch.append(text + done, s.location + s.length - done);
    qv_text_blocks_free(blocks);
    if (scratch.compare(0, std::string::npos, text + s.location, s.length) != 0) {
      textengine::replace_in_pieces(h, s.location, s.length, scratch, cuts);
    } else {
      h->replaced_range = h->new_range = s;  // nothing to convert: no edit, no undo entry
    }
    h->selection = {s.location + scratch.size(), 0};
    qv_store_selection_results(h, i);
    // The signed difference in text length is negative when a conversion shrank the text.
    qv_shift_later_selections(h, static_cast<int64_t>(length_of(h)) - before, i, count);
  }
  qv_union_selection_results(h, count);
}

}  // namespace

// Building strings can throw, and an exception leaving a noexcept function would end the program,
// so it stops here.
void qv_change_case(_Quivera* h, int mode) noexcept {
  try {
    change_case(h, mode);
  } catch (...) {
  }
}

void qv_lower_case(_Quivera* h) noexcept { qv_change_case(h, QV_LOWER_CASE); }
void qv_sentence_case(_Quivera* h) noexcept { qv_change_case(h, QV_SENTENCE_CASE); }
void qv_title_case(_Quivera* h) noexcept { qv_change_case(h, QV_TITLE_CASE); }
void qv_upper_case(_Quivera* h) noexcept { qv_change_case(h, QV_UPPER_CASE); }
