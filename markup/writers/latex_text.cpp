/*
 * Turns text, quotes, links, images and the header list into LaTeX appended to a DString. Escaping
 * rests on two tables indexed by byte, one for running text and one for URLs, which put_mapped
 * applies; the label and optional-argument forms are built on the text table. The link and image
 * writers take a resolved record, write the commands around it and hand the link text to
 * latex_export_token_chain, so control goes back to the token walk. The link, image and contents
 * writers catch exceptions and keep what was written up to then.
 */
#include "markup/writers/latex_text.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/token_kind.h"
#include "markup/writers/latex_export.h"
#include "markup/writers/shared_rules.h"
#include "markup/writers/token_rules.h"

namespace markup {
namespace {

// What each byte becomes in LaTeX text; empty for bytes that stay as they are.
constexpr std::array<std::string_view, 256> kLatexEscapes = [] {
  // The "{}" after a command name ends the name, so a following letter does not join it and a
  // following space is not swallowed. "<" and ">" go through math mode because the old default
  // text font encoding prints other glyphs for them.
  std::array<std::string_view, 256> t{};
  t['\n'] = "\\\\\n";
  t['\r'] = "\\\\\r";
  t['#'] = "\\#";
  t['$'] = "\\$";
  t['%'] = "\\%";
  t['&'] = "\\&";
  t['_'] = "\\_";
  t['{'] = "\\{";
  t['}'] = "\\}";
  t['/'] = "\\slash{}";
  t['<'] = "$<$";
  t['>'] = "$>$";
  t['\\'] = "\\textbackslash{}";
  t['^'] = "\\^{}";
  t['|'] = "\\textbar{}";
  t['~'] = "\\ensuremath{\\sim}";
  return t;
}();
static_assert(kLatexEscapes['a'].empty() && kLatexEscapes[0xC3].empty());

// Inside \href a URL keeps "~", "^", "_" and "$" as they are; the bytes that
// would end or break the argument are escaped, and those hyperref cannot pass
// through are percent-encoded, which names the same address.
constexpr std::array<std::string_view, 256> kUrlEscapes = [] {
  std::array<std::string_view, 256> t{};
  t['#'] = "\\#";
  t['%'] = "\\%";
  t['&'] = "\\&";
  // The percent sign of the code is itself escaped, since a bare one starts a TeX comment: a
  // backslash, 0x5C, becomes "\%5C" and reaches hyperref as "%5C".
  t['\\'] = "\\%5C";
  t['{'] = "\\%7B";
  t['}'] = "\\%7D";
  t['\n'] = "\\%0A";
  t['\r'] = "\\%0D";
  return t;
}();

// Appends `text` with each byte replaced by its entry of `table`, copying
// runs of unchanged bytes at once.
void put_mapped(DString* out, std::string_view text,
                const std::array<std::string_view, 256>& table) {
  // `run` is the start of the bytes not yet copied. For "a&b" the "&" at index 1 flushes "a",
  // writes "\&" and moves `run` to 2; the copy after the loop then adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
    std::string_view escaped = table[static_cast<unsigned char>(text[i])];
    if (escaped.empty()) continue;
    put(out, text.substr(run, i - run));
    put(out, escaped);
    run = i + 1;
  }
  put(out, text.substr(run));
}

}  // namespace

void put_latex_escaped(DString* out, std::string_view text) {
  put_mapped(out, text, kLatexEscapes);
}

void put_latex_url(DString* out, std::string_view url) { put_mapped(out, url, kUrlEscapes); }

// "-" is itself encoded, as "-2d", so two different texts cannot give the same key: "a_b" becomes
// "a-5fb", while "a-5fb" becomes "a-2d5fb".
void put_latex_key(DString* out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    put(out, text.substr(run, i - run));
    const char code[3] = {'-', hex[c >> 4], hex[c & 15]};
    put(out, std::string_view(code, 3));
    run = i + 1;
  }
  put(out, text.substr(run));
}

void put_latex_optional(DString* out, std::string_view text) {
  std::size_t run = 0;
  // The extra turn at i == size flushes the last piece, as a "]" would, but without writing one.
  // "a]b" gives "a{]}b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ']') continue;
    put_latex_escaped(out, text.substr(run, i - run));
    if (i < text.size()) put(out, "{]}");
    run = i + 1;
  }
}

}  // namespace markup

using markup::put;

void latex_escape_char(DString* out, char c) noexcept {
  if (!out) return;
  std::string_view escaped = markup::kLatexEscapes[static_cast<unsigned char>(c)];
  if (escaped.empty())
    d_string_append_char(out, c);
  else
    put(out, escaped);
}

void latex_escape_string(DString* out, const char* text) noexcept {
  if (!out || !text) return;
  markup::put_latex_escaped(out, text);
}

// A null text appends nothing, so callers can pass the result of label_from_token or header_label
// unchecked.
void latex_escape_label(DString* out, const char* text) noexcept {
  if (!out || !text) return;
  for (const char* p = text; *p; ++p) {
    if (*p == '_')
      d_string_append_char(out, '_');
    else
      latex_escape_char(out, *p);
  }
}

void latex_smart_typography(DString* out, std::uint16_t code, const export_state* state) noexcept {
  if (!out) return;
  // Rows: single open, single close, double open, double close; columns:
  // the quote styles English to Swedish.
  static constexpr std::string_view quotes[4][7] = {
      {"`", "`", "'", "\xE2\x80\x9A", "\xE2\x80\xBA", "`", "'"},
      {"'", "'", "'", "`", "\xE2\x80\xB9", "'", "'"},
      {"``", "\xE2\x80\x9E", "\xC2\xAB", "\xE2\x80\x9E", "\xC2\xBB", "\xC2\xAB", "''"},
      {"''", "''", "\xC2\xBB", "``", "\xC2\xAB", "\xC2\xBB", "''"}};
  // A null state or a style above 6 falls back to column 0, as the table has seven columns.
  const int style = state && state->quote_style <= 6 ? state->quote_style : 0;
  switch (code) {
    case kind::apostrophe:
      return put(out, "'");
    case kind::dashEm:
      return put(out, "---");
    case kind::dashEn:
      return put(out, "--");
    case kind::ellipsis:
      return put(out, "{\\ldots}");
    case kind::smartSingleOpen:
      return put(out, quotes[0][style]);
    case kind::smartSingleClose:
      return put(out, quotes[1][style]);
    case kind::smartDoubleOpen:
      return put(out, quotes[2][style]);
    case kind::smartDoubleClose:
      return put(out, quotes[3][style]);
    default:
      return;
  }
}

namespace {

// The children of a link or image, one level deeper, honouring the skip count.
void export_link_text(DString* out, const char* source, token* t, export_state* state,
                      bool move_marker) {
  if (!t || !t->child) return;
  // Two bytes are the length of an opener such as "[^". Widening the next token leftwards by one
  // makes the walk print the second byte; the tree stays changed.
  if (move_marker && t->child->length == 2 && t->child->next) {
    // The marker's second character ("^" of "[^", "#" of "[#") joins the text.
    --t->child->next->start;
    ++t->child->next->length;
  }
  latex_export_token_chain(out, source, t->child, state);
}

// "\autoref{target}" for a URL that starts with "#".
void put_autoref(DString* out, const char* url) {
  put(out, "\\autoref{");
  latex_escape_label(out, url + 1);
  put(out, "}");
}

// "width=" or "height=" and the value relative to `whole` (a percentage) or as given.
void put_dimension(DString* out, std::string_view name, const std::string& value,
                   std::string_view whole) {
  put(out, name);
  if (!value.empty() && value.back() == '%') {
    char buf[64];
    // "50%" gives 50 / 100, printed as "0.5000" and followed by `whole`, so a width becomes
    // "width=0.5000\textwidth".
    const float share = std::strtof(value.c_str(), nullptr) / 100;
    std::snprintf(buf, sizeof buf, "%.4f", double(share));
    put(out, buf);
    put(out, whole);
  } else {
    markup::put_latex_escaped(out, value);
  }
}

}  // namespace

void latex_export_link(DString* out, const char* source, token* link, const link_record* record,
                       export_state* state) noexcept {
  if (!out || !record || !state) return;
  try {
    const char* url = record->url;
    if (url && url[0] == '#') {
      if (!link || !link->child || !source) return put_autoref(out, url);
      // The label serves as a test for usable link text: where none comes out, there would be
      // nothing to put before the parentheses, so the bare reference is written instead.
      char* label = label_from_token(source, link);
      const bool text = label && *label;
      std::free(label);
      if (!text) return put_autoref(out, url);
      export_link_text(out, source, link, state, true);
      put(out, " (");
      put_autoref(out, url);
      put(out, ")");
      return;
    }
    const std::string_view target = url ? url : "";
    put(out, "\\href{");
    markup::put_latex_url(out, target);
    put(out, "}{");
    if (source) export_link_text(out, source, link, state, true);
    put(out, "}\\footnote{\\href{");
    markup::put_latex_url(out, target);
    put(out, "}{");
    markup::put_latex_escaped(out, target);
    put(out, "}}");
  } catch (...) {
  }
}

void latex_export_image(DString* out, const char* source, token* image, const link_record* record,
                        export_state* state, std::uint8_t figure) noexcept {
  if (!out || !record || !state) return;
  try {
    if (figure) put(out, "\\begin{figure}[htbp]\n\\centering\n");
    std::string width, height;
    bool has_width = false, has_height = false;
    // A repeated attribute overwrites the earlier one, and a key without a value still counts as
    // given.
    for (const attribute* a = record->attributes; a; a = a->next) {
      if (!a->key) continue;
      const bool is_width = std::strcmp(a->key, "width") == 0;
      if (!is_width && std::strcmp(a->key, "height") != 0) continue;
      (is_width ? width : height) = markup::dimension_in_points(a->value ? a->value : "");
      (is_width ? has_width : has_height) = true;
    }
    put(out, "\\includegraphics[");
    if (!has_width && !has_height) {
      put(out, "keepaspectratio,width=\\textwidth,height=0.75\\textheight");
    } else {
      // With one size given, the other gets its default as a bound and keepaspectratio fits the
      // image within both; with two given, the image is stretched to exactly those sizes.
      if (!(has_width && has_height)) put(out, "keepaspectratio,");
      if (has_width)
        put_dimension(out, "width=", width, "\\textwidth");
      else
        put(out, "width=\\textwidth");
      put(out, ",");
      if (has_height)
        put_dimension(out, "height=", height, "\\textheight");
      else
        put(out, "height=0.75\\textheight");
    }
    put(out, "]{");
    if (record->url) markup::put_latex_url(out, record->url);
    put(out, "}");
    if (!figure) return;
    put(out, "\n");
    const bool title = record->title && *record->title;
    // "![]" is three bytes long, so a longer token is taken to have text between its brackets.
    const bool text = image && image->length > 3;
    if (text || title) {
      put(out, "\\caption");
      if (title) {
        put(out, "[");
        markup::put_latex_optional(out, record->title);
        put(out, "]");
      }
      put(out, "{");
      if (source) export_link_text(out, source, image, state, false);
      put(out, "}\n");
    }
    // LaTeX takes a figure label's number from the \caption before it, so this has to stay after
    // the caption.
    if (record->label_token && source) {
      char* label = label_from_token(source, record->label_token);
      put(out, "\\label{");
      latex_escape_label(out, label);
      put(out, "}\n");
      std::free(label);
    }
    put(out, "\\end{figure}");
  } catch (...) {
  }
}

namespace {

// Writes the headers from *index on that sit at `level` and recurses for deeper ones; the nested
// calls share `index`. A skipped level opens a list without an item of its own: for levels 1, 3, 1
// the second header passes through a list for level 2 into one for level 3. At the depth limit a
// call writes nothing, and the caller's loop steps past that header.
void toc_list(DString* out, const char* source, export_state* state, std::uint64_t* index,
              int level) {
  if (state->depth >= kExportDepthLimit) return;
  ++state->depth;
  put(out, "\\begin{itemize}\n\n");
  stack* headers = state->header_list;
  for (; *index < headers->count; ++*index) {
    auto* h = static_cast<token*>(headers->items[*index]);
    const int this_level = header_level_for_kind(h->type);
    if (this_level < level) {
      // Steps back onto the last header handled, because the caller's loop adds one after its
      // `continue`; without this the shallower header would be skipped.
      --*index;
      break;
    }
    if (this_level > level) {
      toc_list(out, source, state, index, level + 1);
      continue;
    }
    put(out, "\\item ");
    header_trim_trailing_markers(h, source);
    latex_export_token_chain(out, source, h->child, state);
    // Set before header_label, which is given the state; latex_toc_list puts the saved value back
    // at the end.
    state->label_counter = std::int32_t(*index);
    char* label = header_label(source, h, state);
    put(out, "(\\autoref{");
    latex_escape_label(out, label);
    put(out, "})\n\n");
    std::free(label);
  }
  put(out, "\\end{itemize}\n\n");
  --state->depth;
}

}  // namespace

void latex_toc_list(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !source || !state || !state->header_list) return;
  const std::int32_t saved = state->label_counter;
  try {
    std::uint64_t index = 0;
    toc_list(out, source, state, &index, 1);
  } catch (...) {
  }
  state->label_counter = saved;
}
