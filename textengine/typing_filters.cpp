// typing_filters.cpp: smart pairs and smart period, Tab to placeholder, the
// table Tab, and the counts kept edit by edit.
#include "textengine/typing_filters.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "markup/d_string.h"
#include "textengine/handle_internal.h"
#include "textengine/line_scanners_internal.h"
#include "textengine/measures.h"
#include "textengine/text_util_internal.h"

using textengine::text_of;

namespace {

using textengine::is_line_end_byte;

// The byte at offset, NUL at and past the end.
char byte_at(const _Quivera* h, uint64_t offset) {
  const DString* t = text_of(h);
  return offset < t->length ? t->text[offset] : '\0';
}

bool blank_or_line_end(char c) { return textengine::is_blank(c) || is_line_end_byte(c); }

bool blank_punct_or_line_end(char c) { return textengine::is_separator(c); }

// The old text goes first, so bytes must not point into d itself; a count of 0 just leaves d
// empty.
void set_text(DString* d, const char* bytes, uint64_t count) {
  d_string_erase(d, 0, d->length);
  if (count) d_string_append_bytes(d, bytes, count);
}

// Whether the caret at offset sits between an opener and its closer that the
// last paired edit inserted: the pending pair counts only for an edit there.
bool caret_in_pending_pair(const _Quivera* h, uint64_t caret) {
  // A moved caret or a selection breaks the pair. The bytes are checked again as well, because the
  // text or the tables may have changed since the flag was set.
  if (!h->pending_pair || h->selection.location != caret || h->selection.length != 0) return false;
  if (caret == 0 || caret >= text_of(h)->length) return false;
  const uint8_t closer = h->openers[static_cast<uint8_t>(byte_at(h, caret - 1))];
  return closer && static_cast<uint8_t>(byte_at(h, caret)) == closer;
}

// Both directions are stored. A quote is its own closer, so it appears under the same byte in both
// tables.
void add_pair(_Quivera* h, uint8_t opener, uint8_t closer) {
  h->openers[opener] = closer;
  h->closers[closer] = opener;
}

}  // namespace

void qv_reset_smart_pairs(_Quivera* h) noexcept {
  if (!h) return;
  std::memset(h->openers, 0, sizeof h->openers);
  std::memset(h->closers, 0, sizeof h->closers);
  if (h->options & SMART_PAIRS) {
    for (const char* p = "\"\"''()<>{}"; *p; p += 2)
      add_pair(h, static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));
  }
  // The period goes into closers alone: typing it in front of a period can step over that one, but
  // it does not open a pair.
  if (h->options & SMART_PERIOD) h->closers[static_cast<uint8_t>('.')] = '.';
  h->pending_pair = 0;
}

void qv_assign_smart_pairs(_Quivera* h, const char* pairs) noexcept {
  if (!h || !pairs) return;
  // Both tables are cleared first, so pairs replaces the old set. It is read two bytes at a time:
  // "()[]" gives two pairs, and an odd last byte is ignored.
  std::memset(h->openers, 0, sizeof h->openers);
  std::memset(h->closers, 0, sizeof h->closers);
  if (h->options & SMART_PAIRS) {
    for (const char* p = pairs; p[0] && p[1]; p += 2)
      add_pair(h, static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));
  }
  if (h->options & SMART_PERIOD) h->closers[static_cast<uint8_t>('.')] = '.';
}

void qv_free_smart_pairs(_Quivera*) noexcept {}

// The cases are tried in order: delete a fresh pair, step over a closer, overwrite an unwanted
// closer, wrap a selection, insert a pair. Past the null check each way out rewrites pending_pair,
// so a pair stays pending for one filtered edit only. An answer of no_range can still come with a
// changed edit.
range qv_smart_pairs(_Quivera* h, range* edit, DString* d) noexcept {
  if (!h || !edit || !d) return no_range;
  const uint64_t l = edit->location;
  const uint64_t n = edit->length;
  // Backspace at the caret of a fresh pair deletes its closer too.
  if (n == 1 && d->length == 0 && h->pending_pair) {
    // The edit covers the byte before the caret, hence l + 1. In "(|)" the edit {0, 1} becomes {0,
    // 2} and both brackets go.
    const bool at_caret = caret_in_pending_pair(h, l + 1);
    h->pending_pair = 0;
    if (at_caret) {
      edit->length = 2;
      return {l, 0};
    }
    return no_range;
  }
  if (d->length != 1 || !(h->options & SMART_PAIRS)) {
    h->pending_pair = 0;
    return no_range;
  }
  const uint8_t c = static_cast<uint8_t>(d->text[0]);
  const char at = byte_at(h, l);
  if (n == 0 && h->closers[c]) {
    // The closer is already there, so nothing is inserted and the caret moves past it: with ")" at
    // 1, typing ")" at 1 selects {2, 0}.
    if (static_cast<uint8_t>(at) == c) {
      set_text(d, "", 0);
      edit->location = l + 1;
      h->pending_pair = 0;
      return {l + 1, 0};
    }
    // Right after the same byte the key is taken literally, so a third quote typed after two adds
    // one quote and not another pair.
    if (l > 0 && static_cast<uint8_t>(byte_at(h, l - 1)) == c) {
      h->pending_pair = 0;
      return no_range;
    }
  }
  if (n == 0 && caret_in_pending_pair(h, l)) {
    const bool possessive = (c == 's' || c == 'S') && l >= 2 && byte_at(h, l - 1) == '\'' &&
                            textengine::is_ascii_letter(byte_at(h, l - 2));
    if (blank_or_line_end(static_cast<char>(c)) || possessive) {
      // Replacing one byte lets the typed one overwrite the closer: a space typed in "(|)" leaves
      // "( ".
      edit->length = 1;
      h->pending_pair = 0;
      return no_range;
    }
  }
  const uint8_t closer = h->openers[c];
  if (closer) {
    // Typing an opener over a selection wraps it: "(" over "ab" at 3 makes the new text "(ab)" and
    // puts the caret at 7, behind the closer. The edit must lie within the text, as its bytes are
    // read here.
    if (n > 0) {
      std::string wrapped(1, static_cast<char>(c));
      wrapped.append(text_of(h)->text + l, n);
      wrapped += static_cast<char>(closer);
      set_text(d, wrapped.data(), wrapped.size());
      h->pending_pair = 0;
      return {l + d->length, 0};
    }
    if (blank_punct_or_line_end(at)) {
      const bool after_separator = l == 0 || blank_punct_or_line_end(byte_at(h, l - 1));
      // After a byte that is no separator, a symmetric mark such as the apostrophe in "don't" is
      // more likely an apostrophe or a closing quote, so it stays single.
      if (!after_separator && closer == c) {
        h->pending_pair = 0;
        return no_range;
      }
      // The new text now holds both bytes; the caret goes between them, where the next edit finds
      // the pair pending.
      d_string_append_char(d, static_cast<char>(closer));
      h->pending_pair = 1;
      return {l + 1, 0};
    }
  }
  h->pending_pair = 0;
  return no_range;
}

range qv_tab_to_placeholder(_Quivera* h, range* edit, DString* d) noexcept {
  if (!h || !edit || !d || d->length != 1 || d->text[0] != '\t') return no_range;
  const DString* t = text_of(h);
  const uint64_t end = edit->location + edit->length;
  const char* found = nullptr;
  // The search starts behind the edited range, so a placeholder that is selected now is passed
  // over, and then wraps to the top. In "a%|b" with the caret at 3 the second search finds offset
  // 1 and selects {1, 2}.
  if (end < t->length) found = std::strstr(t->text + end, "%|");
  if (!found) found = std::strstr(t->text, "%|");
  if (!found) return no_range;
  set_text(d, "", 0);
  // The Tab turns into a pure move: with no new text and a zero length, the selected bytes are
  // kept.
  edit->length = 0;
  return {static_cast<uint64_t>(found - t->text), 2};
}

range qv_table_tab(_Quivera* h, range* edit, DString* d) noexcept {
  if (!h || !edit || !d || edit->length != 0 || d->length != 1 || d->text[0] != '\t')
    return no_range;
  const char* text = text_of(h)->text;
  const uint64_t l = edit->location;
  const uint64_t s = qv_line_start(text, l);
  const uint64_t e = qv_line_end(text, l);
  if (l == s) return no_range;
  if (qv_match_list_item_line(text + s)) {
    if (l != e) return no_range;
    const uint8_t last = h->last_typed;
    // A Tab after a line break, or after a Tab handled here, indents the item: it is inserted at
    // the line start, which pushes the caret from e to e + 1. The state bit lets repeated Tabs go
    // on indenting.
    if (last == '\n' || last == '\r' || (last == '\t' && (h->table_tab_state & 1))) {
      h->table_tab_state = 1;
      edit->location = s;
      return {e + 1, 0};
    }
    if (last != '\t') h->table_tab_state = 0;
  }
  if (qv_match_table_line(text + s)) {
    // The new text becomes a tab, a bar and a space, three bytes, so the caret lands at l + 3.
    d_string_append(d, "| ");
    return {l + 3, 0};
  }
  return no_range;
}

void qv_update_statistics(_Quivera* h, range edit, const char* text,
                          uint64_t text_length) noexcept {
  // The handle must still hold the old text. Only a window of up to 5 bytes on each side of the
  // edit is counted, once before and once after, so joined or split words show up: deleting the
  // space of "hello world" recounts bytes 0 to 11 and lowers the word count by one.
  if (!h || !text) return;
  const DString* t = text_of(h);
  const uint64_t start = edit.location > 5 ? edit.location - 5 : 0;
  uint64_t end = edit.location + edit.length + 5;
  if (end > t->length) end = t->length;
  if (start > end || edit.location > end) return;
  // Clamped so that an edit reaching past the end of the text cannot make end - after wrap around.
  const uint64_t after = std::min(edit.location + edit.length, end);
  uint64_t c, w, l, p;
  qv_count_text(t->text + start, end - start, &c, &w, &l, &p);
  h->char_count -= static_cast<int64_t>(c);
  h->word_count -= static_cast<int64_t>(w);
  h->line_count -= static_cast<int64_t>(l);
  h->para_count -= static_cast<int64_t>(p);
  if (start == edit.location && after == end) {
    // Nothing around the new text: count it where it is.
    qv_count_text(text, text_length, &c, &w, &l, &p);
  } else {
    std::string window(t->text + start, edit.location - start);
    window.append(text, text_length).append(t->text + after, end - after);
    qv_count_text(window.c_str(), window.size(), &c, &w, &l, &p);
  }
  h->char_count += static_cast<int64_t>(c);
  h->word_count += static_cast<int64_t>(w);
  h->line_count += static_cast<int64_t>(l);
  h->para_count += static_cast<int64_t>(p);
}

void qv_recount_statistics(_Quivera* h) noexcept {
  if (!h) return;
  if (!(h->options & KEEP_COUNTS)) {
    // The value -1 marks counts that are not kept; the getters give the same answer for a null
    // handle.
    h->char_count = h->word_count = h->line_count = h->para_count = -1;
    return;
  }
  uint64_t c, w, l, p;
  qv_count_text(text_of(h)->text, text_of(h)->length, &c, &w, &l, &p);
  h->char_count = static_cast<int64_t>(c);
  h->word_count = static_cast<int64_t>(w);
  h->line_count = static_cast<int64_t>(l);
  h->para_count = static_cast<int64_t>(p);
}

int64_t qv_char_count(const _Quivera* h) noexcept { return h ? h->char_count : -1; }
int64_t qv_word_count(const _Quivera* h) noexcept { return h ? h->word_count : -1; }
int64_t qv_line_count(const _Quivera* h) noexcept { return h ? h->line_count : -1; }
int64_t qv_para_count(const _Quivera* h) noexcept { return h ? h->para_count : -1; }
