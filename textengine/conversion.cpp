// conversion.cpp: conversion and paste-as commands.
//
// Every command builds its result as a string, line by line, and hands it to
// qv_replace once. Lines end at LF, CR or CR LF; the last line may have no
// line end.
#include "textengine/conversion.h"

#include <string>
#include <string_view>
#include <vector>

#include "markup/d_string.h"
#include "textengine/cleanup_internal.h"
#include "textengine/command_frame.h"
#include "textengine/edit.h"
#include "textengine/handle_internal.h"
#include "textengine/line_scanners_internal.h"
#include "textengine/measures.h"
#include "textengine/selection.h"
#include "textengine/text_util_internal.h"

namespace {

using textengine::is_blank;
using textengine::replace_all;

// Turns text into lists, quotes, fenced code, headings or tables by cutting it into lines, editing
// each line's body and joining them again with their own line ends. Conversions widen the range to
// whole lines and strip old markers before adding new ones; pastes go straight to the marking or
// table helpers and replace the range as given. List results pass through the list cleaner before
// they reach the document. The public functions are thin entries that choose a mode or kind and
// keep exceptions from leaving.
struct line {
  std::string text;  // without its line end
  std::string end;   // "\n", "\r", "\r\n" or "" for a last line without one
};

// Cuts after LF, CR or CR LF and keeps the line end, so join gives back the same bytes. Empty
// input gives no lines, and a final line end adds no empty line: "a\r\nb\n" gives "a" with "\r\n"
// and "b" with "\n".
std::vector<line> split_lines(std::string_view s) {
  std::vector<line> lines;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t e = pos;
    while (e < s.size() && s[e] != '\n' && s[e] != '\r') ++e;
    size_t after = e;
    if (after < s.size() && s[after] == '\r') ++after;
    // An LF is taken either as the line end itself or as the second half of CR LF. The test keeps
    // "\n\n" as two line ends.
    if (after < s.size() && s[after] == '\n' && (after == e || s[e] == '\r')) ++after;
    lines.push_back({std::string(s.substr(pos, e - pos)), std::string(s.substr(e, after - e))});
    pos = after;
  }
  return lines;
}

std::string join(const std::vector<line>& lines) {
  std::string out;
  for (const line& l : lines) out += l.text + l.end;
  return out;
}

size_t indent_of(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_blank(s[n])) ++n;
  return n;
}

void drop_blanks_at(std::string& s, size_t at) {
  size_t e = at;
  while (e < s.size() && is_blank(s[e])) ++e;
  s.erase(at, e - at);
}

// The minus option wins when both bullet options are set, and the star is the fallback.
char bullet_for(qv_options o) {
  if (o & SMART_ZRN_MINUS_BULLET) return '-';
  if (o & SMART_ZRN_PLUS_BULLET) return '+';
  return '*';
}

char separator_for(qv_options o) { return (o & SMART_ZRN_TAB_LIST) ? '\t' : ' '; }

// The matcher is given the line together with its line end. The index test comes first because a
// blank line has no character at indent.
bool is_bulleted_item(const line& l, size_t indent) {
  return indent < l.text.size() && qv_is_bullet_char(l.text[indent]) &&
         qv_match_list_item_line((l.text + l.end).c_str()) > 0;
}

// Runs the list cleaner on a copy, which may change the length, so the result is read back from
// the DString. If the copy cannot be made, the text comes back as it was.
std::string renumbered(std::string text, uint64_t flags) {
  auto d = textengine::dstring_of(text.data(), text.size());
  if (!d) return text;
  textengine::clean_lists(d.get(), flags);
  return std::string(d->text, d->length);
}

// --- marking lines ---

std::string mark_items(std::string_view text, std::string_view marker, std::string_view empty,
                       uint64_t flags) {
  // Empty text has no lines to mark, so the bare marker is returned to start a new item.
  if (text.empty()) return std::string(empty);
  std::vector<line> lines = split_lines(text);
  for (line& l : lines) {
    const size_t indent = indent_of(l.text);
    // Blank lines stay blank between items, and lines that already carry a bullet are not marked
    // twice.
    if (indent == l.text.size() || is_bulleted_item(l, indent)) continue;
    l.text.insert(indent, marker);
  }
  return renumbered(join(lines), flags);
}

std::string mark_bullets(std::string_view text, qv_options o, uint64_t flags) {
  const std::string marker{bullet_for(o), separator_for(o)};
  return mark_items(text, marker, marker, flags);
}

// Each marked line gets "1."; the sequence is left to the list cleaner that mark_items calls at
// the end.
std::string mark_enumerators(std::string_view text, qv_options o, uint64_t flags) {
  return mark_items(text, std::string("1.") + separator_for(o), "1. ", flags);
}

std::string mark_quotes(std::string_view text) {
  if (text.empty()) return "> ";
  std::vector<line> lines = split_lines(text);
  // Blank lines are marked too, unlike in lists, so a quote with several paragraphs stays in one
  // piece. The marker goes after the indentation: "  a" becomes "  > a".
  for (line& l : lines) l.text.insert(indent_of(l.text), "> ");
  return join(lines);
}

// --- conversion steps ---

void strip_list_marker(std::string& s) {
  const size_t indent = indent_of(s);
  if (indent < s.size() && qv_is_bullet_char(s[indent])) {
    s.erase(indent, 1);
    drop_blanks_at(s, indent);
  }
  // Looked for after the bullet is gone, so "- 1. x" loses both markers and becomes "x".
  const size_t number = qv_match_number_marker(s.c_str() + indent);
  if (number > 0) {
    s.erase(indent, number);
    drop_blanks_at(s, indent);
  }
}

void strip_quote_markers(std::string& s) {
  const size_t spaces = qv_count_leading_spaces(s.c_str());
  const size_t quotes = qv_match_quote_markers(s.c_str() + spaces);
  if (quotes == 0) return;
  s.erase(spaces, quotes);
  // Only spaces after the markers go; a tab there stays as part of the text.
  size_t e = spaces;
  while (e < s.size() && s[e] == ' ') ++e;
  s.erase(spaces, e - spaces);
}

// One line one ATX level further, cycling from 6 back to 1.
void next_atx_level(std::string& s, bool closing_hashes) {
  const size_t indent = indent_of(s);
  if (indent == s.size()) return;
  const size_t hashes = qv_atx_level(s.c_str() + indent);
  size_t level = 1;
  if (hashes == 0) {
    s.insert(indent, "# ");
  } else if (hashes <= 5) {
    s.insert(indent, 1, '#');
    level = hashes + 1;
  } else {
    // Taking five of six hashes away leaves one, which matches the level of 1 set above.
    s.erase(indent, 5);
  }
  if (!closing_hashes) return;
  // Skipping the opening hashes keeps the backward search below from taking them for a closing
  // run.
  size_t opening = indent;
  while (opening < s.size() && s[opening] == '#') ++opening;
  size_t end = s.size();
  while (end > opening && is_blank(s[end - 1])) --end;
  size_t run = end;
  while (run > opening && s[run - 1] == '#') --run;
  // Hashes count as a closing run only after a blank. "# a#" therefore gets a space and a new run,
  // giving "# a# #", while in "### a ##" the old run is replaced to give "### a ###". Blanks after
  // the end of the text are kept behind the run.
  if (run == end || !is_blank(s[run - 1])) {
    s.insert(end, " ");
    run = end = end + 1;
  }
  s.replace(run, end - run, level, '#');
}

// The list marker goes before the quote markers, so "- > a" is reduced to "a". The default case is
// plain text, since convert_range has already refused other modes.
std::string convert(std::string_view text, int mode, qv_options o, uint64_t flags) {
  std::vector<line> lines = split_lines(text);
  for (line& l : lines) {
    strip_list_marker(l.text);
    // A blockquote keeps the quote markers it has, so converting again nests it: "> a" becomes ">
    // > a".
    if (mode != QV_CONVERT_BLOCKQUOTE) strip_quote_markers(l.text);
  }
  std::string out = join(lines);
  switch (mode) {
    case QV_CONVERT_BLOCKQUOTE:
      return mark_quotes(out);
    case QV_CONVERT_BULLETED_LIST:
      return mark_bullets(out, o, flags);
    case QV_CONVERT_ENUMERATED_LIST:
      return mark_enumerators(out, o, flags);
    case QV_CONVERT_FENCED_BLOCK:
      // The closing fence has to start on its own line, and convert_range passes the lines without
      // their last line end.
      if (out.empty() || (out.back() != '\n' && out.back() != '\r')) out += '\n';
      return "```\n" + out + "```\n\n";
    case QV_CONVERT_ATX:
      if (out.empty()) return "# ";
      lines = split_lines(out);
      for (line& l : lines) next_atx_level(l.text, o & SMART_ENTER_HEADER_HASH);
      return join(lines);
    default:
      return out;
  }
}

// --- tables ---

std::string table_rows(std::string t) {
  // CR LF goes first; replacing lone CRs before it would turn one line end into two.
  replace_all(t, "\r\n", "\n");
  replace_all(t, "\r", "\n");
  if (t.find('\t') == std::string::npos) replace_all(t, ",", "\t");
  if (!t.empty() && t.back() != '\n') t += '\n';
  // Tabs must be replaced before line ends, because the text put in for a line end holds a tab
  // itself. "a,b" becomes "a\tb\n", then "a\t| b\n", and finally "| a\t| b\t|  \n".
  replace_all(t, "\t", "\t| ");
  replace_all(t, "\n", "\t|  \n| ");
  // The last line end has also opened a row that has no cells, so its "| " is removed.
  if (t.size() > 2 && t.ends_with("\n| ")) t.erase(t.size() - 2);
  return "| " + t;
}

std::string table(std::string t) {
  std::string rows = table_rows(std::move(t));
  const size_t first_end = rows.find('\n');
  if (first_end == std::string::npos) return rows;
  // The separator row is built from the header without the blanks at its end. Only empty input has
  // no line end here, and it returned above.
  size_t header = first_end;
  while (header > 0 && is_blank(rows[header - 1])) --header;
  const std::string separator =
      textengine::table_separator_row(std::string_view(rows).substr(0, header));
  rows.insert(first_end + 1, separator + "  \n");
  return rows;
}

// --- running a command ---

void replace_range(_Quivera* h, range r, const std::string& text) {
  textengine::command_scope scope(h);
  qv_replace(h, r.location, r.length, text.data(), text.size());
}

void convert_range(_Quivera* h, uint64_t location, uint64_t length, int mode) {
  if (!h) return;
  if (!(h->options & ENABLE_COMMANDS) || mode < QV_CONVERT_PLAIN || mode > QV_CONVERT_ATX)
    return qv_reset_result_ranges(h);
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) return qv_reset_result_ranges(h);
  const char* text = h->smart_string->text->text;
  range lines = qv_line_range(text, r.location, r.length);
  // The line ends after the last line stay in the document, so the text that follows is not pulled
  // up onto the converted lines.
  while (lines.length > 0 && (text[lines.location + lines.length - 1] == '\n' ||
                              text[lines.location + lines.length - 1] == '\r'))
    --lines.length;
  // text points into the handle's own buffer, so the result must be a finished copy before
  // replace_range changes that buffer.
  const std::string result = convert(std::string_view(text + lines.location, lines.length), mode,
                                     h->options, h->markup_extensions);
  replace_range(h, lines, result);
}

enum class paste { bullets, enumerators, quotes, table, rows };

// Null arguments return without touching the result ranges, while a location that cannot be
// clamped resets them.
void paste_as(_Quivera* h, uint64_t location, uint64_t length, const DString* given, paste kind) {
  if (!h || !given) return;
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) return qv_reset_result_ranges(h);
  const std::string_view text(given->text, given->length);
  std::string result;
  switch (kind) {
    case paste::bullets:
      result = mark_bullets(text, h->options, h->markup_extensions);
      break;
    case paste::enumerators:
      result = mark_enumerators(text, h->options, h->markup_extensions);
      break;
    case paste::quotes:
      result = mark_quotes(text);
      break;
    case paste::table:
      result = table(std::string(text));
      break;
    case paste::rows:
      result = table_rows(std::string(text));
      break;
  }
  replace_range(h, r, result);
}

// The callers are noexcept, so an exception passing through them would end the process. Results
// are built before the replacement starts, so running out of memory while building one leaves the
// document unchanged.
template <class Fn>
void guarded(Fn fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

void qv_convert_range(_Quivera* h, uint64_t location, uint64_t length, int mode) noexcept {
  guarded([&] { convert_range(h, location, length, mode); });
}
void qv_convert_to_plain_text(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  qv_convert_range(h, location, length, QV_CONVERT_PLAIN);
}
void qv_convert_to_blockquote(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  qv_convert_range(h, location, length, QV_CONVERT_BLOCKQUOTE);
}
void qv_convert_to_bulleted_list(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  qv_convert_range(h, location, length, QV_CONVERT_BULLETED_LIST);
}
void qv_convert_to_enumerated_list(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  qv_convert_range(h, location, length, QV_CONVERT_ENUMERATED_LIST);
}
void qv_convert_to_fenced_block(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  qv_convert_range(h, location, length, QV_CONVERT_FENCED_BLOCK);
}
void qv_convert_to_atx(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  qv_convert_range(h, location, length, QV_CONVERT_ATX);
}

void qv_paste_as_bulleted_list(_Quivera* h, uint64_t location, uint64_t length,
                               const DString* text) noexcept {
  guarded([&] { paste_as(h, location, length, text, paste::bullets); });
}
void qv_paste_as_enumerated_list(_Quivera* h, uint64_t location, uint64_t length,
                                 const DString* text) noexcept {
  guarded([&] { paste_as(h, location, length, text, paste::enumerators); });
}
void qv_paste_as_blockquote(_Quivera* h, uint64_t location, uint64_t length,
                            const DString* text) noexcept {
  guarded([&] { paste_as(h, location, length, text, paste::quotes); });
}
void qv_paste_as_table(_Quivera* h, uint64_t location, uint64_t length,
                       const DString* text) noexcept {
  guarded([&] { paste_as(h, location, length, text, paste::table); });
}
void qv_paste_as_table_rows(_Quivera* h, uint64_t location, uint64_t length,
                            const DString* text) noexcept {
  guarded([&] { paste_as(h, location, length, text, paste::rows); });
}
