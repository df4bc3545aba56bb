#include "markup/raw_filters.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/scanners_internal.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"

bool raw_filter_matches_format(const char* filter, int format) noexcept {
  if (!filter) return false;
  std::string_view f = filter;
  if (f == "*" || f == "{=*}") return true;
  const char* word = nullptr;
  switch (format) {
    case 0:
    case 12:
      word = "html";
      break;
    case 1:
      word = "epub";
      break;
    case 2:
    case 3:
    case 4:
      word = "latex";
      break;
    case 5:
    case 6:
      word = "odt";
      break;
    default:
      return false;
  }
  return f.find(word) != std::string_view::npos;
}

bool raw_token_matches_format(const token* t, const char* source, int format) noexcept {
  if (!t || !source || t->type != kind::rawFilter || !t->child || !t->child->partner) return false;
  const token* open = t->child;
  std::size_t start = open->start + 2;
  std::size_t end = open->partner->start;
  if (end < start) return false;
  char* filter = string_copy_n(source + start, end - start);
  bool result = raw_filter_matches_format(filter, format);
  std::free(filter);
  return result;
}

void table_alignment_string(const char* source, token* table, export_state* state) noexcept {
  if (!state) return;
  state->column_alignment[0] = '\0';
  state->column_count = 0;
  if (!source || !table || !table->child || !table->child->child) return;
  token* row = table->child->child->tail;
  if (!row) return;
  row->type = kind::consumed;
  // The row's tokens lie in a run before it; its cells are read one after
  // another, so the run is asked for at once rather than cell after cell.
  markup::prefetch_ahead_of<1024>(row);
  static constexpr char letters[] = "lrncnnnNLRnC";
  int n = 0;
  for (token* cell = row->child; cell; cell = cell->next) {
    if (cell->type != kind::tableCell) continue;
    // Columns past the field's room are read as left-aligned by the writers.
    if (n >= int(sizeof state->column_alignment) - 1) break;
    int code = (int)match_table_alignment_cell(source + cell->start);
    state->column_alignment[n++] = code >= 1 && code <= 12 ? letters[code - 1] : 'n';
  }
  state->column_alignment[n] = '\0';
  state->column_count = static_cast<std::int16_t>(n);
}

bool table_has_caption(const token* table) noexcept {
  if (!table) return false;
  const token* block = table->next;
  if (!block || block->type != kind::paragraph || !block->child ||
      block->child->type != kind::brackets)
    return false;
  const token* second = block->child->next;
  if (!second) return true;
  const token* third = second->next;
  if (!third) return true;
  const token* end = third->type == kind::brackets ? third->next : third;
  if (!end) return true;
  return (end->type == kind::lineEnd || end->type == kind::lineBreak) && !end->next;
}

char* code_fence_language(const token* t, const char* source) noexcept {
  if (!t || !source) return nullptr;
  const char* p = source + t->start + t->length;
  while (*p == ' ' || *p == '\t') ++p;
  const char* word = p;
  while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
  if (p == word) return nullptr;
  return string_copy_n(word, std::size_t(p - word));
}

void trim_trailing_blanks(DString* text) noexcept {
  if (!text) return;
  while (text->length > 0 &&
         (text->text[text->length - 1] == ' ' || text->text[text->length - 1] == '\t'))
    text->text[--text->length] = '\0';
}

namespace {

// XML's characters: tab, line feed, carriage return and U+0020 to U+10FFFF
// but the surrogates, U+FFFE and U+FFFF.
bool xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The character that the reference "&#233;" or "&#xE9;" at `text` stands
// for, with the reference's length in `length`; nothing when `text` starts no
// such reference or it names no character of XML.
std::optional<std::uint32_t> xml_character_reference(const char* text, std::size_t& length) {
  if (text[0] != '&' || text[1] != '#') return std::nullopt;
  const bool hex = text[2] == 'x';
  const auto digit = [hex](char d) {
    if (d >= '0' && d <= '9') return d - '0';
    if (hex && d >= 'a' && d <= 'f') return d - 'a' + 10;
    if (hex && d >= 'A' && d <= 'F') return d - 'A' + 10;
    return -1;
  };
  std::size_t i = hex ? 3 : 2;
  const std::size_t digits = i;
  std::uint32_t c = 0;
  for (int d; (d = digit(text[i])) >= 0; ++i) {
    // Past the last character the value only has to stay out of range.
    if (c <= 0x10FFFF) c = c * (hex ? 16 : 10) + std::uint32_t(d);
  }
  if (i == digits || text[i] != ';' || !xml_char(c)) return std::nullopt;
  length = i + 1;
  return c;
}

void append_utf8(DString* out, std::uint32_t c) {
  char bytes[4];
  std::size_t n;
  if (c < 0x80) {
    bytes[0] = char(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = char(0xC0 | (c >> 6));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = char(0xE0 | (c >> 12));
    n = 3;
  } else {
    bytes[0] = char(0xF0 | (c >> 18));
    n = 4;
  }
  for (std::size_t k = 1; k < n; ++k) bytes[k] = char(0x80 | ((c >> (6 * (n - 1 - k))) & 0x3F));
  d_string_append_bytes(out, bytes, n);
}

}  // namespace

long find_xml_newline_entity(const char* text, std::size_t length) noexcept {
  if (!text) return -1;
  for (std::size_t i = 0; i <= length && text[i]; ++i) {
    std::size_t n = 0;
    const std::optional<std::uint32_t> c = xml_character_reference(text + i, n);
    if (c == 0xAu || c == 0xDu) return long(i + n);
  }
  return -1;
}

void append_xml_unescaped(DString* out, const char* text, std::size_t start,
                          std::size_t length) noexcept {
  if (!out || !text) return;
  static constexpr struct {
    std::string_view entity;
    char c;
  } entities[] = {{"&amp;", '&'}, {"&apos;", '\''}, {"&gt;", '>'}, {"&lt;", '<'}, {"&quot;", '"'}};
  std::size_t end = start + length;
  for (std::size_t i = start; i < end && text[i]; ++i) {
    if (text[i] == '&') {
      std::size_t n = 0;
      if (const std::optional<std::uint32_t> c = xml_character_reference(text + i, n)) {
        append_utf8(out, *c);
        i += n - 1;
        continue;
      }
      bool decoded = false;
      for (const auto& e : entities) {
        if (std::strncmp(text + i, e.entity.data(), e.entity.size()) == 0) {
          d_string_append_char(out, e.c);
          i += e.entity.size() - 1;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    d_string_append_char(out, text[i]);
  }
}

namespace {
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool xml_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool xml_name_char(char c) {
  return xml_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
}  // namespace

std::size_t xml_name_length(const char* text) noexcept {
  if (!text || !xml_name_start(text[0])) return 0;
  std::size_t n = 1;
  while (xml_name_char(text[n])) ++n;
  return n;
}

std::size_t xml_skip_whitespace(const char* text) noexcept {
  std::size_t n = 0;
  while (text && xml_space(text[n])) ++n;
  return n;
}

std::size_t xml_quoted_length(const char* text) noexcept {
  if (!text || (text[0] != '"' && text[0] != '\'')) return 0;
  // A plain loop, not strchr: a strchr checked by a sanitizer reads to the
  // text's end at every tag a reader looks at.
  const char* close = text + 1;
  while (*close && *close != text[0]) ++close;
  return *close ? std::size_t(close - text) + 1 : 0;
}

std::size_t xml_equals_quote_offset(const char* text) noexcept {
  if (!text) return 0;
  std::size_t i = xml_skip_whitespace(text);
  if (text[i] != '=') return 0;
  ++i;
  i += xml_skip_whitespace(text + i);
  return xml_quoted_length(text + i) ? i : 0;
}

std::size_t xml_next_attribute(const char* tag, std::size_t position, char** name,
                               char** value) noexcept {
  if (name) {
    std::free(*name);
    *name = nullptr;
  }
  if (value) {
    std::free(*value);
    *value = nullptr;
  }
  if (!tag || !name || !value) return 0;
  std::size_t i = position + xml_skip_whitespace(tag + position);
  std::size_t n = xml_name_length(tag + i);
  if (n == 0) return i - position;
  *name = string_copy_n(tag + i, n);
  i += n;
  std::size_t q = xml_equals_quote_offset(tag + i);
  if (q == 0) return i - position;
  std::size_t quoted = xml_quoted_length(tag + i + q);
  *value = string_copy_n(tag + i + q + 1, quoted - 2);
  return i + q + quoted - position;
}

char* xml_attribute_value(const char* tag, std::size_t position, const char* name) noexcept {
  if (!tag || !name) return nullptr;
  char* key = nullptr;
  char* value = nullptr;
  char* result = nullptr;
  while (true) {
    std::size_t used = xml_next_attribute(tag, position, &key, &value);
    if (!key) break;
    position += used;
    if (strcasecmp(key, name) == 0) {
      result = value;
      value = nullptr;
      break;
    }
  }
  std::free(key);
  std::free(value);
  return result;
}
