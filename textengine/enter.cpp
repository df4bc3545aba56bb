// enter.cpp: the Enter continuation typing filter.
//
// The rules are tried in a fixed order: hard line break (which only adds two
// spaces and goes on), list, heading, table, blockquote, indentation; the
// first rule whose option is set and whose line kind matches decides.
#include "textengine/enter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "textengine/case_convert.h"
#include "textengine/handle_internal.h"
#include "textengine/line_scanners_internal.h"
#include "textengine/measures.h"
#include "textengine/text_util_internal.h"

namespace {

using textengine::is_blank;

void set_text(DString* d, std::string_view s) {
  d_string_erase(d, 0, d->length);
  if (!s.empty()) d_string_append_bytes(d, s.data(), s.size());
}

void append(DString* d, std::string_view s) {
  if (!s.empty()) d_string_append_bytes(d, s.data(), s.size());
}

// 1 when the byte at s is a Tab, else the spaces there, at most 4.
uint64_t indent_unit(const char* s) {
  if (*s == '\t') return 1;
  uint64_t n = 0;
  while (n < 4 && s[n] == ' ') ++n;
  return n;
}

bool is_blank_line(const char* text, uint64_t start, uint64_t end) {
  for (uint64_t i = start; i < end; ++i) {
    if (!is_blank(text[i])) return false;
  }
  return true;
}

// Whether the nearest non-blank line above the line at s is a list item.
bool list_item_above(const char* text, uint64_t s) {
  uint64_t start = s;
  while (start > 0) {
    const uint64_t end = start - 1;  // the line end of the line above
    uint64_t above = qv_line_start(text, end);
    if (text[end] == '\n' && end > 0 && text[end - 1] == '\r') above = qv_line_start(text, end - 1);
    const uint64_t content_end = qv_line_end(text, above);
    if (!is_blank_line(text, above, content_end)) return qv_match_list_item_line(text + above) > 0;
    start = above;
  }
  return false;
}

// Bytes of the UTF-8 character that starts with byte c (1 for a stray byte).
size_t char_length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += char_length(static_cast<unsigned char>(s[i]))) ++n;
  return n;
}

// The heading title with trailing blanks (and, for closing hashes, trailing
// "#") removed, in title case when asked; bracketed spans keep their case.
std::string clean_title(const char* title, uint64_t length, qv_options options) {
  std::string t(title, length);
  auto trim_blanks = [&] {
    while (!t.empty() && is_blank(t.back())) t.pop_back();
  };
  trim_blanks();
  if (options & SMART_ENTER_HEADER_HASH) {
    while (!t.empty() && t.back() == '#') t.pop_back();
    trim_blanks();
  }
  if (!(options & SMART_ENTER_HEADER_TC)) return t;
  // The converter drops leading blanks and may change a character's byte
  // length, so the typed title and the converted one are paired character
  // by character, past the blanks, never by byte offset.
  size_t lead = 0;
  while (lead < t.size() && is_blank(t[lead])) ++lead;
  const std::string_view typed = std::string_view(t).substr(lead);
  char* converted = qv_title_case_text(typed.data(), typed.size());
  if (!converted) return t;
  const std::string out(converted);
  std::free(converted);
  if (char_count(out) != char_count(typed)) return out;
  std::string kept;
  kept.reserve(out.size());
  bool bracketed = false;
  for (size_t i = 0, j = 0; i < out.size() && j < typed.size();) {
    const size_t a = char_length(static_cast<unsigned char>(out[i]));
    const size_t b = char_length(static_cast<unsigned char>(typed[j]));
    if (typed[j] == '[') bracketed = true;
    kept.append(bracketed ? typed.substr(j, b) : std::string_view(out).substr(i, a));
    if (typed[j] == ']') bracketed = false;
    i += a;
    j += b;
  }
  return kept;
}

}  // namespace

range qv_enter_continuation(_Quivera* h, range* edit, DString* d) noexcept {
  if (!h || !edit || !d) return no_range;
  const bool single =
      d->length == 1 && (d->text[0] == '\n' || d->text[0] == '\r' || d->text[0] == 0);
  const bool crlf = d->length == 2 && d->text[0] == '\r' && d->text[1] == '\n';
  if (!single && !crlf) return no_range;
  try {
    const char* text = h->smart_string->text->text;
    const uint64_t l = edit->location;
    const uint64_t s = qv_line_start(text, l);
    const uint64_t e = qv_line_end(text, l);
    if (l == s) return no_range;
    const qv_options o = h->options;
    const char* line = text + s;
    const uint64_t line_length = e - s;
    const uint64_t indent = qv_match_indent(line);

    if ((o & SMART_ENTER_LINEBREAK) && s > 3 && text[s - 3] == ' ' && text[s - 2] == ' ' &&
        text[s - 1] == '\n' && !(text[l - 1] == ' ' && l >= 2 && text[l - 2] == ' ')) {
      const std::string typed(d->text, d->length);
      set_text(d, "  " + typed);
    }

    if ((o & SMART_ENTER_LIST) && qv_match_list_item_line(line)) {
      bool extra_line = false;
      if ((o & SMART_ENTER_LIST_SAME) && s >= 2) {
        extra_line = text[s - 2] == '\n' && (list_item_above(text, s) || (o & SMART_ENTER_LIST_2X));
      } else {
        extra_line = o & SMART_ENTER_LIST_2X;
      }
      if (extra_line) append(d, "\n");
      append(d, std::string_view(line, indent));
      uint64_t marker = 0;
      if (qv_is_bullet_char(line[indent])) {
        append(d, std::string_view(line + indent, 1));
        marker = 1;
      } else {
        char* next = qv_next_list_number(line + indent);
        if (next) append(d, next);
        std::free(next);
        marker = qv_match_number_marker(line + indent);
      }
      const uint64_t spacing = qv_match_indent(line + indent + marker);
      append(d, std::string_view(line + indent + marker, spacing));
      if (indent + marker + spacing < line_length) return {l + d->length, 0};
      set_text(d, "");
      edit->location = s;
      edit->length = indent ? indent_unit(line) : marker + spacing;
      return {e - edit->length, 0};
    }

    if ((o & SMART_ENTER_HEADER) && qv_match_atx_heading(line)) {
      const uint64_t hashes = qv_atx_level(line + indent);
      uint64_t prefix = indent;
      while (line[prefix] == '#') ++prefix;
      prefix += qv_match_indent(line + prefix);
      set_text(d, std::string_view(line, prefix));
      if (prefix >= line_length) {
        set_text(d, "");
        edit->location = s;
        edit->length = line_length;
        return {s, 0};
      }
      if (l - s <= prefix) {
        set_text(d, "\n");
        return no_range;
      }
      std::string title(line + prefix, l - s - prefix);
      if (o & (SMART_ENTER_HEADER_TC | SMART_ENTER_HEADER_HASH))
        title = clean_title(title.data(), title.size(), o);
      append(d, title);
      if (o & SMART_ENTER_HEADER_HASH) {
        append(d, " ");
        append(d, std::string(hashes, '#'));
      }
      append(d, "\n\n");
      const uint64_t old_end = l + edit->length;
      edit->location = s;
      edit->length = old_end - s;
      return {s + d->length, 0};
    }

    if ((o & SMART_ENTER_TABLE) && qv_match_pipe_row_line(line)) {
      bool starts_table = s == 0;
      if (!starts_table) {
        uint64_t above_end = s - 1;
        if (text[above_end] == '\n' && above_end > 0 && text[above_end - 1] == '\r') --above_end;
        starts_table = qv_match_blank_line(text + qv_line_start(text, above_end)) > 0;
      }
      if (starts_table) {
        const uint64_t row = qv_match_table_line(line);
        append(d, textengine::table_separator_row(std::string_view(line, row)));
        append(d, "\n| ");
      } else if (qv_match_blank_line(line + 1)) {
        set_text(d, "");
        edit->location = s;
        edit->length = line_length;
        return {s, 0};
      } else {
        append(d, "| ");
      }
      // The caret ends the new row: after the rest of the line that moved down,
      // less the bytes typed over.
      const uint64_t row_end = std::max(e, l + edit->length);
      return {row_end - edit->length + d->length, 0};
    }

    if ((o & SMART_ENTER_BLOCKQUOTE) && qv_match_quote_line(line)) {
      const uint64_t markers = qv_match_quote_markers(line + indent);
      const uint64_t spacing = qv_match_indent(line + indent + markers);
      const uint64_t prefix = indent + markers + spacing;
      append(d, std::string_view(line, prefix));
      if (prefix < line_length) return {l + d->length, 0};
      set_text(d, "");
      const uint64_t m = s + indent;
      edit->location = m;
      if (qv_quote_marker_length(text + m + 1)) {
        edit->length = 1 + qv_match_indent(text + m + 1);
      } else {
        edit->length = e - m;
      }
      return {e - edit->length, 0};
    }

    if (o & SMART_ENTER_INDENT) {
      append(d, std::string_view(line, indent));
      if (indent > 0 && indent == line_length) {
        set_text(d, "");
        edit->location = s;
        edit->length = indent_unit(line);
        return {e - edit->length, 0};
      }
    }
    return no_range;
  } catch (...) {
    return no_range;
  }
}

namespace textengine {

std::string table_separator_row(std::string_view row) {
  std::string out(row);
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '|') {
      if (i > 0 && row[i - 1] != '|') out[i - 1] = '\t';
      if (i + 1 < row.size() && row[i + 1] != '|') {
        out[i + 1] = ' ';
        ++i;
      }
    } else {
      out[i] = '-';
    }
  }
  return out;
}

}  // namespace textengine
