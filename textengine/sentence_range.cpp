// sentence_range.cpp: the sentence range around a byte range.
#include "textengine/sentence_range.h"

#include "markup/char_class.h"
#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/parse.h"
#include "markup/token.h"
#include "textengine/command_frame.h"
#include "textengine/handle_internal.h"
#include "textengine/selection.h"

namespace {

uint64_t end_of(const token* t) { return t->start + t->length; }

bool is_heading(uint16_t type) { return type >= kind::heading1 && type <= kind::heading6; }

// The inverted exclamation and question marks, C2 A1 and C2 BF.
bool inverted_mark_at(const char* s, uint64_t p, uint64_t end) {
  return p + 1 < end && s[p] == '\xC2' && (s[p + 1] == '\xA1' || s[p + 1] == '\xBF');
}

// A mark that closes a sentence: "!", ";", "?", or "." before a blank,
// punctuation or line end (the NUL after the text counts as one).
bool closing_mark_at(const char* s, uint64_t p) {
  const char c = s[p];
  if (c == '!' || c == ';' || c == '?') return true;
  return c == '.' && char_is_blank_punctuation_or_line_end(static_cast<unsigned char>(s[p + 1]));
}

// The innermost token of the chain holding r; headings give their content.
bool find_block(const token* t, range r, const char* s, range* block) {
  for (; t; t = t->next) {
    if (t->type == kind::text || !qv_range_within(r, {t->start, t->length})) continue;
    if (is_heading(t->type)) {
      uint64_t a = t->start;
      uint64_t b = end_of(t);
      while (a < b && (s[a] == '#' || char_is_space_or_tab(static_cast<unsigned char>(s[a])))) ++a;
      while (b > a &&
             (s[b - 1] == '#' || char_is_blank_or_line_end(static_cast<unsigned char>(s[b - 1]))))
        --b;
      *block = {a, b - a};
      return true;
    }
    if (!find_block(t->child, r, s, block)) *block = {t->start, t->length};
    return true;
  }
  return false;
}

range sentence_in(const char* s, range r, range block) {
  const uint64_t bs = block.location;
  const uint64_t be = block.location + block.length;
  uint64_t start = r.location < bs ? bs : r.location;
  // A sentence begins after a closing mark, or at an inverted mark.
  while (start > bs && !inverted_mark_at(s, start, be)) {
    const char before = s[start - 1];
    if (before == '!' || before == ';' || before == '?') break;
    if (before == '.' &&
        char_is_blank_punctuation_or_line_end(static_cast<unsigned char>(s[start])))
      break;
    --start;
  }
  uint64_t end = start;
  if (inverted_mark_at(s, end, be)) end += 2;
  while (end < be && !closing_mark_at(s, end) && !inverted_mark_at(s, end, be)) ++end;
  while (end < be && closing_mark_at(s, end)) ++end;
  while (start < end && char_is_blank_or_line_end(static_cast<unsigned char>(s[start]))) ++start;
  return {start, end - start};
}

}  // namespace

range qv_sentence_range(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  if (!h) return no_range;
  try {
    DString* text = h->smart_string->text;
    if (location > text->length || length > text->length - location) return no_range;
    auto engine = textengine::engine_for(h, text);
    if (!engine) return no_range;
    token* tree = zrn_engine_parse_span(engine.get(), 0, text->length);
    range block = no_range;
    const bool found = tree && find_block(tree->child, {location, length}, text->text, &block);
    token_drop_tree(tree);
    if (!found) return no_range;
    return sentence_in(text->text, {location, length}, block);
  } catch (...) {
    return no_range;
  }
}
