/*
 * Writes the text-level parts of a parsed document as OpenDocument XML. Tokens hold offsets into
 * the source; the chain functions walk siblings by next and go down by child, appending to one
 * output string. Code and math share one walker and one white-space routine, which looks at the
 * last byte already written to decide how a space must be stored. Links, images and contents
 * entries write their own elements and hand the inner text to odf_export_token_chain. The export
 * state carries the nesting depth and skip count through the recursion, and the contents table
 * borrows its label counter and puts it back.
 */
#include "markup/writers/odf_text.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/assets.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"
#include "markup/writers/odf_export.h"
#include "markup/writers/shared_rules.h"
#include "markup/writers/token_rules.h"

using markup::put;
using markup::put_xml_attribute;
using markup::put_xml_text;

namespace markup {

namespace {

// What XML makes of a byte: kept, left out, written as a reference, or the
// lead byte of a three-byte sequence that may be a non-character.
enum xml_byte : std::uint8_t { keep, drop, amp, lt, gt, quot, lead_ef };

// Built at compile time, one entry per byte value. The empty initialiser leaves each entry at
// keep, the enumerator with value 0, so only the exceptions are set, and UTF-8 bytes other than EF
// pass unchanged.
constexpr std::array<xml_byte, 256> kXmlBytes = [] {
  std::array<xml_byte, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = drop;
  // Must come after the loop, which has just marked these three control characters as dropped.
  t['\t'] = t['\n'] = t['\r'] = keep;
  t['&'] = amp;
  t['<'] = lt;
  t['>'] = gt;
  t['"'] = quot;
  t[0xEF] = lead_ef;
  return t;
}();
static_assert(kXmlBytes['a'] == keep && kXmlBytes[0x0B] == drop && kXmlBytes['\t'] == keep);

// U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters.
bool is_noncharacter(std::string_view text, std::size_t i) {
  // The mask clears the lowest bit, so BE and BF pass the same test. A sequence cut short by the
  // end of the text does not match, and its bytes are kept.
  return i + 2 < text.size() && std::uint8_t(text[i + 1]) == 0xBF &&
         (std::uint8_t(text[i + 2]) & 0xFE) == 0xBE;
}

// Copies unchanged bytes in runs and breaks a run only at a byte that needs treatment. For "a<b"
// it stops at index 1, writes "a" and the reference, sets run to 2, and the last put writes "b".
void put_xml(DString* out, std::string_view text, bool attribute) {
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const xml_byte k = kXmlBytes[std::uint8_t(text[i])];
    if (k == keep || (k == quot && !attribute)) continue;
    std::string_view replacement;
    std::size_t skip = 1;
    switch (k) {
      case amp:
        replacement = "&amp;";
        break;
      case lt:
        replacement = "&lt;";
        break;
      case gt:
        replacement = "&gt;";
        break;
      case quot:
        replacement = "&quot;";
        break;
      case lead_ef:
        // This continue belongs to the for loop, not the switch: an EF that begins an ordinary
        // character stays in the pending run and is written with it.
        if (!is_noncharacter(text, i)) continue;
        skip = 3;
        break;
      // Dropped bytes arrive here with an empty replacement and a skip of 1, so the run is written
      // up to them and resumes after them.
      default:
        break;
    }
    put(out, text.substr(run, i - run));
    put(out, replacement);
    run = i + skip;
    // The loop's own increment supplies the last step: for a non-character skip is 3, i moves by 2
    // here and by 1 there.
    i += skip - 1;
  }
  put(out, text.substr(run));
}

}  // namespace

void put_xml_text(DString* out, std::string_view text) { put_xml(out, text, false); }

void put_xml_attribute(DString* out, std::string_view text) { put_xml(out, text, true); }

}  // namespace markup

namespace {

// Whether a space written next would be kept as it is: the format drops a
// space at the start of a paragraph or line, or after white space or an
// element (a tab or line break among them).
bool space_would_be_kept(const DString* out) {
  // Empty output counts as the start of a paragraph. A raw ">" is taken as the end of an element,
  // which holds because text writes that character as a reference.
  if (out->length == 0) return false;
  switch (out->text[out->length - 1]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '>':
      return false;
    default:
      return true;
  }
}

// Code and verbatim text as XML that keeps its white space: a run of spaces
// as one space where it would be kept and "<text:s/>" elements for the rest,
// tabs as "<text:tab/>" and line ends as "<text:line-break/>".
void put_verbatim_text(DString* out, std::string_view text) {
  // For "a", three spaces and "b", the output is "a", one plain space, a text:s element with count
  // 2, and "b". At the start of a line the same three spaces become one element with count 3.
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') continue;
    // The pending text must go out before the space case below, because space_would_be_kept judges
    // by the last byte of the output.
    put_xml_text(out, text.substr(run, i - run));
    if (c == ' ') {
      std::size_t n = 1;
      while (i + n < text.size() && text[i + n] == ' ') ++n;
      // Leaves i on the last space of the run, so that run = i + 1 below starts at the first byte
      // after it.
      i += n - 1;
      if (space_would_be_kept(out)) {
        d_string_append_char(out, ' ');
        --n;
      }
      // n is 0 here when a single space was written plainly, and then no element follows. The
      // count attribute is needed only above one.
      if (n == 1) put(out, "<text:s/>");
      if (n > 1) put(out, "<text:s text:c=\"" + std::to_string(n) + "\"/>");
    } else if (c == '\t') {
      put(out, "<text:tab/>");
    } else {
      // A CR LF pair is one line end, so the LF is passed over and a single element is written.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      put(out, "<text:line-break/>");
    }
    run = i + 1;
  }
  put_xml_text(out, text.substr(run));
}

void put_source(DString* out, const char* source, const token* t) {
  put_verbatim_text(out, std::string_view(source + t->start, t->length));
}

// A number with an optional fraction, and what follows it.
std::size_t number_length(std::string_view v) {
  // Gives the length of the leading number, or 0 if it has no digit: "12.5cm" gives 4, ".5" gives
  // 2, "." gives 0. A sign is not accepted, so "-3" gives 0.
  std::size_t i = 0, digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  return digits ? i : 0;
}

// A frame's width or height as the format takes it: a length as it is, a
// bare number in points, a percentage as a relative size; anything else is
// left out, as an office suite would ignore it.
void put_frame_size(DString* out, std::string_view before, std::string_view dimension,
                    std::string_view value, std::string_view after) {
  // "120" as a width becomes svg:width="120pt" and "50%" becomes style:rel-width="50%". The unit
  // must match exactly, so "5 cm" with a space is refused, and then before and after are not
  // written either. An accepted value holds only digits, a point and a listed unit, which is why
  // it needs no escaping.
  const std::size_t n = number_length(value);
  if (n == 0) return;
  const std::string_view unit = value.substr(n);
  static constexpr std::string_view units[] = {"", "cm", "mm", "in", "pt", "pc", "px", "%"};
  bool known = false;
  for (std::string_view u : units) known = known || unit == u;
  if (!known) return;
  put(out, before);
  put(out, unit == "%" ? "style:rel-" : "svg:");
  put(out, dimension);
  put(out, "=\"");
  put(out, value);
  if (unit.empty()) put(out, "pt");
  put(out, "\"");
  put(out, after);
}

// The children of a link: the second byte of a two-byte marker ("[^", "[#")
// joins the text.
void export_link_text(DString* out, const char* source, token* t, export_state* state) {
  if (!t || !t->child) return;
  // With a two-byte marker at 10 and the next token at 12, that token is widened in the tree to
  // start at 11. This relies on the two being adjacent in the source.
  if (t->child->length == 2 && t->child->next) {
    --t->child->next->start;
    ++t->child->next->length;
  }
  odf_export_token_chain(out, source, t->child, state);
}

// Shows the source as typed, so what looks like markup must survive one round of XML reading: an
// entity's ampersand becomes a reference and the rest of the entity follows as text. Tokens with
// children are mostly written through those children.
void write_verbatim_token(DString* out, const char* source, token* t, export_state* state) {
  switch (t->type) {
    case kind::angleOpen:
      return put(out, "&lt;");
    case kind::angleClose:
      return put(out, "&gt;");
    case kind::ampersand:
      return put(out, "&amp;");
    case kind::ampersandEntity:
      return put(out, "&amp;amp;");
    case kind::quoteDoubleMark:
      return put(out, "&quot;");
    case kind::htmlCommentOpen:
      return put(out, "&lt;!--");
    case kind::htmlCommentClose:
      return put(out, "--&gt;");
    case kind::htmlEntity:
      put(out, "&amp;");
      if (t->length > 1)
        put_verbatim_text(out, std::string_view(source + t->start + 1, t->length - 1));
      return;
    case kind::escaped: {
      d_string_append_char(out, '\\');
      // A one-byte token has no escaped character in the source, so a space stands in for it. A
      // space whose next token is already consumed is left out, and only the backslash is written.
      const char c = t->length > 1 ? source[t->start + 1] : ' ';
      if (c == ' ' && t->next && t->next->type == kind::consumed) return;
      return put_verbatim_text(out, std::string_view(&c, 1));
    }
    case kind::fenceMarker:
      // Changes the tree so that the walker, which reaches the next token right after this one,
      // finds it consumed and writes nothing for it.
      if (t->next) t->next->type = kind::consumed;
      return;
    case kind::caret:
    case kind::tilde:
      if (!t->child) return put_source(out, source, t);
      put(out, t->type == kind::caret ? "^" : "~");
      return odf_export_verbatim_chain(out, source, t->child, state);
    case kind::indentTab:
      return put(out, "<text:tab/>");
    case kind::headingMarker1:
    case kind::headingMarker2:
    case kind::headingMarker3:
    case kind::headingMarker4:
    case kind::headingMarker5:
    case kind::headingMarker6: {
      const std::string_view marker(source + t->start, t->length);
      // Keeps only the leading run of "#", spaces and tabs. If the marker holds nothing else, the
      // search gives npos and substr returns it whole.
      return put_verbatim_text(out, marker.substr(0, marker.find_first_not_of("\t #")));
    }
    case kind::bulletMarker:
    case kind::numberMarker: {
      // Takes in the blanks after the marker but stops where the next token starts, so none of its
      // text is written twice. With no next token only the first non-blank byte ends the scan, so
      // the source has to be terminated.
      std::uint64_t p = t->start + t->length;
      const std::uint64_t end = t->next ? t->next->start : UINT64_MAX;
      while (p < end && (source[p] == ' ' || source[p] == '\t')) ++p;
      return put_verbatim_text(out, std::string_view(source + t->start, p - t->start));
    }
    case kind::lineBreak:
      return put_verbatim_text(out, "  \n");
    case kind::lineEnd:
      return put(out, "<text:line-break/>");
    case kind::consumed:
      return;
    case kind::mathParenOpen:
    case kind::mathParenClose:
    case kind::mathBracketOpen:
    case kind::mathBracketClose:
      return put_source(out, source, t);
    default:
      if (t->child) return odf_export_verbatim_chain(out, source, t->child, state);
      return put_source(out, source, t);
  }
}

// A chain in one of the content modes, one level deeper, honouring the skip
// count; beyond the depth limit its source is written as text.
template <void (*Token)(DString*, const char*, token*, export_state*) noexcept>
void content_chain(DString* out, const char* source, token* head, export_state* state) {
  if (!out || !source || !state) return;
  // The depth is shared with the other recursive writers through the state. At the limit the whole
  // chain is written as plain source, so its text is kept although its tokens are not visited.
  if (state->depth >= kExportDepthLimit) {
    if (head) put_verbatim_text(out, markup::chain_source(source, head));
    return;
  }
  ++state->depth;
  for (token* t = head; t; t = t->next) {
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    // Token is noexcept, so no exception can leave the loop between the two changes of depth and
    // the counter stays balanced.
    Token(out, source, t, state);
  }
  --state->depth;
}

}  // namespace

void odf_escape_char(DString* out, char c, std::uint8_t line_break) noexcept {
  if (!out) return;
  switch (c) {
    case '\t':
      return put(out, "<text:tab/>");
    case '\n':
    case '\r':
      if (line_break) return put(out, "<text:line-break/>\n");
      return d_string_append_char(out, c);
    case '"':
      return put(out, "&quot;");
    case '&':
      return put(out, "&amp;");
    case '<':
      return put(out, "&lt;");
    case '>':
      return put(out, "&gt;");
    default:
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
      // negative and be dropped as control characters.
      if (std::uint8_t(c) < 0x20) return;  // not an XML character
      return d_string_append_char(out, c);
  }
}

void odf_escape_string(DString* out, const char* text, std::uint8_t line_break) noexcept {
  if (!out || !text) return;
  std::string_view s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Tested here because odf_escape_char sees one byte at a time and cannot recognise a
    // three-byte sequence.
    if (std::uint8_t(s[i]) == 0xEF && i + 2 < s.size() && std::uint8_t(s[i + 1]) == 0xBF &&
        (std::uint8_t(s[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    odf_escape_char(out, s[i], line_break);
  }
}

void odf_smart_typography(DString* out, std::uint16_t code, const export_state* state) noexcept {
  // Numeric references by quote style: the same as the HTML writer's.
  html_smart_typography(out, code, state);
}

void odf_export_verbatim_token(DString* out, const char* source, token* t,
                               export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  // An exception leaving a noexcept function would end the program. Catching it here keeps what
  // has been appended so far.
  try {
    write_verbatim_token(out, source, t, state);
  } catch (...) {
  }
}

void odf_export_verbatim_chain(DString* out, const char* source, token* head,
                               export_state* state) noexcept {
  try {
    content_chain<odf_export_verbatim_token>(out, source, head, state);
  } catch (...) {
  }
}

void odf_export_math_token(DString* out, const char* source, token* t,
                           export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  switch (t->type) {
    case kind::mathParenOpen:
      return put(out, "\\(");
    case kind::mathParenClose:
      return put(out, "\\)");
    case kind::mathBracketOpen:
      return put(out, "\\[");
    case kind::mathBracketClose:
      return put(out, "\\]");
    // Children of other tokens are then walked as code, so delimiters nested in them are written
    // as they stand in the source.
    default:
      return odf_export_verbatim_token(out, source, t, state);
  }
}

void odf_export_math_chain(DString* out, const char* source, token* head,
                           export_state* state) noexcept {
  try {
    content_chain<odf_export_math_token>(out, source, head, state);
  } catch (...) {
  }
}

void odf_export_link(DString* out, const char* source, token* link, const link_record* record,
                     export_state* state) noexcept {
  if (!out || !record || !state) return;
  try {
    put(out, "<text:a xlink:type=\"simple\" xlink:href=\"");
    if (record->url) put_xml_attribute(out, record->url);
    put(out, "\"");
    if (record->title && *record->title) {
      put(out, " office:name=\"");
      put_xml_attribute(out, record->title);
      put(out, "\"");
    }
    put(out, ">");
    if (link && source) export_link_text(out, source, link, state);
    put(out, "</text:a>");
  } catch (...) {
  }
}

// Nests an outer frame, a text box, a paragraph and an inner frame that holds the picture; the
// caption is a second paragraph in the same box.
void odf_export_image(DString* out, const char* source, token* image, const link_record* record,
                      export_state* state, std::uint8_t figure) noexcept {
  if (!out || !record || !state) return;
  try {
    put(out,
        "<draw:frame text:anchor-type=\"as-char\"\ndraw:z-index=\"0\" draw:style-name=\"fr1\"");
    const char* width = nullptr;
    const char* height = nullptr;
    for (const attribute* a = record->attributes; a; a = a->next) {
      if (!a->key) continue;
      // The last of several equal keys wins. A key without a value becomes an empty string, which
      // still counts as given and so turns off the 95% default below.
      if (std::strcmp(a->key, "width") == 0) width = a->value ? a->value : "";
      if (std::strcmp(a->key, "height") == 0) height = a->value ? a->value : "";
    }
    constexpr std::string_view inner_frame =
        "<draw:text-box><text:p><draw:frame text:anchor-type=\"as-char\" draw:z-index=\"1\" ";
    if (width) {
      const std::string w = markup::dimension_in_points(width);
      put_frame_size(out, " ", "width", w, "");
      put(out, ">\n");
      put(out, inner_frame);
      // The outer frame gets only the width, the inner one both sizes. A height given without a
      // width is not used.
      if (height) {
        put_frame_size(out, "", "height", markup::dimension_in_points(height), " ");
        put_frame_size(out, "", "width", w, " ");
      }
    } else {
      put(out, " style:rel-width=\"95%\">\n");
      put(out, inner_frame);
    }
    put(out, ">\n<draw:image xlink:href=\"");
    if (record->url) {
      if (state->store_assets) {
        // The asset is added before the lookup, so that the link can use the name stored for it
        // instead of the original address.
        asset_add(state, record->url);
        put(out, "Pictures/");
        if (asset_entry* a = asset_find(state, record->url)) put(out, a->name);
      } else {
        put_xml_attribute(out, record->url);
      }
    }
    put(out,
        "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" "
        "draw:filter-name=\"&lt;All formats&gt;\"/>\n</draw:frame></text:p>");
    // Three bytes or fewer, such as "![]", leave no room for caption text. The sequence field
    // carries a placeholder until the office suite updates its fields.
    if (figure && image && source && image->length > 3) {
      put(out,
          "\n<text:p>Figure <text:sequence text:name=\"Figure\" text:formula=\"ooow:Figure+1\" "
          "style:num-format=\"1\"> Update Fields to calculate numbers</text:sequence>: ");
      if (image->child) odf_export_token_chain(out, source, image->child, state);
      put(out, "</text:p>");
    }
    put(out, "\n</draw:text-box></draw:frame>\n");
    state->padded = 1;
  } catch (...) {
  }
}

// The index is shared by all nested calls, so each header is handled once. For levels 1, 2, 2, 1
// the outer call writes header 0 and a nested call writes 1 and 2; at 3 the nested call steps the
// index back to 2 and ends, and the outer loop's increment returns to 3.
void odf_toc_entries(DString* out, const char* source, export_state* state, std::uint64_t* index,
                     int current_level, int lowest, int highest) noexcept {
  if (!out || !source || !state || !index || !state->header_list) return;
  if (state->depth >= kExportDepthLimit) return;
  ++state->depth;
  stack* headers = state->header_list;
  for (; *index < headers->count; ++*index) {
    auto* h = static_cast<token*>(headers->items[*index]);
    const int level = header_level_for_kind(h->type);
    if (level < lowest || level > highest) continue;
    if (level < current_level) {
      // Undoes the step in advance: the caller's loop increments the index again and would
      // otherwise pass over this header.
      --*index;
      break;
    }
    // Set to the header's position before header_label is called with the same state;
    // odf_export_toc restores the old value at the end.
    state->label_counter = std::int32_t(*index);
    char* label = header_label(source, h, state);
    put(out, "<text:p text:style-name=\"TOC_Item\"><text:a xlink:type=\"simple\" xlink:href=\"#");
    if (label) put_xml_attribute(out, label);
    put(out,
        "\" text:style-name=\"Index_20_Link\" "
        "text:visited-style-name=\"Index_20_Link\">");
    std::free(label);
    header_trim_trailing_markers(h, source);
    odf_export_token_chain(out, source, h->child, state);
    // Blanks left by the header text would otherwise add to the single space written before the
    // tab. The number after the tab is a fixed 1, not a computed page.
    trim_trailing_blanks(out);
    put(out, " <text:tab/>1</text:a></text:p>\n");
    if (*index + 1 < headers->count) {
      auto* next = static_cast<token*>(headers->items[*index + 1]);
      if (header_level_for_kind(next->type) > level) {
        // Moves on to the deeper header first, so the nested call starts with it and not with the
        // one just written.
        ++*index;
        odf_toc_entries(out, source, state, index, level + 1, lowest, highest);
        trim_trailing_blanks(out);
      }
    }
  }
  --state->depth;
}

void odf_export_toc(DString* out, const char* source, export_state* state, int lowest,
                    int highest) noexcept {
  if (!out || !source || !state) return;
  const std::int32_t saved = state->label_counter;
  put(out,
      "<text:table-of-content text:style-name=\"Sect1\" text:protected=\"true\" "
      "text:name=\"Table of Contents1\">\n"
      "<text:table-of-content-source text:outline-level=\"10\">\n"
      "<text:index-title-template text:style-name=\"Contents_20_Heading\">Table of "
      "Contents</text:index-title-template>\n"
      "</text:table-of-content-source>\n<text:index-body>\n"
      "<text:index-title text:style-name=\"Sect1\" text:name=\"Table of Contents1_Head\">\n"
      "<text:p text:style-name=\"Contents_20_Heading\">Table of Contents</text:p>\n"
      "</text:index-title>\n");
  std::uint64_t index = 0;
  // Starting at level 0 keeps the outermost call from ending early at a header of level 1 or
  // deeper. Without a header list nothing is added and the section is still written, with its
  // title only.
  odf_toc_entries(out, source, state, &index, 0, lowest, highest);
  put(out, "</text:index-body>\n</text:table-of-content>\n\n");
  state->label_counter = saved;
}
