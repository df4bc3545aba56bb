#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/files.h"
#include "markup/raw_filters.h"
#include "markup/readers/outline_grammar_internal.h"
#include "markup/readers/outline_lexer_internal.h"
#include "markup/readers/outline_readers.h"
#include "markup/token.h"
#include "markup/token_slab_internal.h"

// A conversion works in three steps:
// (1) The lexer cuts the text into a chain of tokens of its own kinds, headed
//     by a root token; blanks are left out.
// (2) The parser is fed the kinds of the chain; it only checks that they form
//     a document, dropping (and reporting) tokens that cannot stand where they
//     are.
// (3) When the document is accepted, the rebuild walks the whole chain,
//     dropped tokens included, and writes the markup: each outline's
//     attributes are read from its tag in the text.
// A text in another encoding than UTF-8 is first decoded as it declares.

namespace markup {
namespace {

// --- encodings ----------------------------------------------------------------

struct iconv_closer {
  void operator()(void* handle) const noexcept { iconv_close(static_cast<iconv_t>(handle)); }
};

// `bytes` in `encoding` converted to UTF-8; nothing when the encoding is
// unknown or the bytes are not in it.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& encoding) {
  iconv_t handle = iconv_open("UTF-8", encoding.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, iconv_closer> owner(handle);
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  for (;;) {
    char* at = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t done = iconv(handle, &in, &in_left, &at, &out_left);
    used = out.size() - out_left;
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) return std::nullopt;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The encoding name of the XML declaration at the start of the text; empty
// when there is none. Only a name of the form XML allows is taken.
std::string declared_encoding(std::string_view text) {
  if (!starts_with(text, "<?xml")) return {};
  const std::string_view declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  auto skip_blanks = [&] {
    while (at < declaration.size() && std::strchr(" \t\r\n", declaration[at]) && declaration[at])
      ++at;
  };
  skip_blanks();
  if (at >= declaration.size() || declaration[at] != '=') return {};
  ++at;
  skip_blanks();
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  const std::size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return {};
  const std::string_view name = declaration.substr(at + 1, end - at - 1);
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), allowed)) return {};
  return std::string(name);
}

// The text in UTF-8 when its first bytes or its declaration show another
// encoding; nothing when the bytes are read as they are: UTF-8 and ASCII, and
// bytes that are not in the encoding they declare.
std::optional<std::string> decoded_text(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\xFF\xFE")) return to_utf8(bytes.substr(2), "UTF-16LE");
  if (starts_with(bytes, "\xFE\xFF")) return to_utf8(bytes.substr(2), "UTF-16BE");
  if (starts_with(bytes, "<\0?\0"sv)) return to_utf8(bytes, "UTF-16LE");
  if (starts_with(bytes, "\0<\0?"sv)) return to_utf8(bytes, "UTF-16BE");
  // The declaration of an 8-bit text is at most a few dozen bytes.
  const std::string name = declared_encoding(bytes.substr(0, 256));
  if (name.empty()) return std::nullopt;
  for (std::string_view as_is : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
    if (equal_ignoring_case(name, as_is)) return std::nullopt;
  // A 16- or 32-bit encoding cannot describe bytes that begin with "<?xml".
  if (name.size() >= 6 && (equal_ignoring_case(name.substr(0, 6), "UTF-16") ||
                           equal_ignoring_case(name.substr(0, 6), "UTF-32")))
    return std::nullopt;
  return to_utf8(bytes, name);
}

// --- (1) tokens ---------------------------------------------------------------

using lexer = int (*)(outline_scanner*, const char*) noexcept;

// The chain of tokens of text[start, start + length), headed by a root token
// over that range; null when the offsets would not fit a token. `text` must be
// NUL-terminated at or after the range's end.
token* lex_chain(lexer lex, int blank, const char* text, std::size_t start, std::size_t length) {
  if (start + length > kMaxTextBytes) return nullptr;
  // A chain missing a token would be rebuilt into the wrong text: when the
  // token space is spent, there is none.
  const markup::token_space_watch watch;
  token* chain = token_make(0, start, length);
  if (!chain) return nullptr;
  outline_scanner s{text + start, text + start, text + start};
  for (int kind; (kind = lex(&s, text + start + length)) != 0;) {
    if (kind == blank) continue;
    token_chain_append(chain,
                       token_make(static_cast<std::uint16_t>(kind), std::size_t(s.start - text),
                                  std::size_t(s.cursor - s.start)));
  }
  if (watch.spent()) {
    token_drop_chain(chain);
    return nullptr;
  }
  return chain;
}

// --- (2) parse ----------------------------------------------------------------

template <class Parser, Parser* (*New)(void* (*)(std::size_t)) noexcept,
          void (*Feed)(Parser*, int, token*, bool*) noexcept,
          void (*Free)(Parser*, void (*)(void*)) noexcept>
bool accepted(token* chain) {
  Parser* parser = New(std::malloc);
  if (!parser) return false;
  bool accepted = false;
  for (token* t = chain->next; t; t = t->next) Feed(parser, t->type, t, &accepted);
  Feed(parser, 0, nullptr, &accepted);
  Free(parser, std::free);
  return accepted;
}

// --- (3) rebuild --------------------------------------------------------------

// What the rebuild reads of a dialect's tokens.
struct dialect {
  int open;
  int close;
  int preamble;
  int metadata;
  int empty;
  int outside;           // depth outside every outline
  std::size_t tag_name;  // bytes of "<outline" or "<topic"
  const char* note;      // name of the note attribute
};

constexpr dialect kOpml{opml_kind::opmlOutlineOpen,
                        opml_kind::opmlOutlineClose,
                        opml_kind::opmlPreambleOutline,
                        opml_kind::opmlMetadataOutline,
                        opml_kind::opmlOutlineEmpty,
                        0,
                        8,
                        "_note"};
// A map starts outside its central topic, which writes nothing.
constexpr dialect kItmz{itmz_kind::itmzTopicOpen,
                        itmz_kind::itmzTopicClose,
                        itmz_kind::itmzPreambleTopic,
                        itmz_kind::itmzMetadataTopic,
                        itmz_kind::itmzTopicEmpty,
                        -1,
                        6,
                        "note"};

struct free_deleter {
  void operator()(char* p) const noexcept { std::free(p); }
};
using c_string = std::unique_ptr<char, free_deleter>;

void append(DString* out, std::string_view text) {
  d_string_append_bytes(out, text.data(), text.size());
}

void append_unescaped(DString* out, const char* value) {
  append_xml_unescaped(out, value, 0, std::strlen(value));
}

// Writes the outline whose attributes start at `tag` at depth `depth` (0 for
// the top level) into `out`, which is the metadata while `in_metadata`.
void write_outline(DString* out, const char* tag, const char* note_name, int depth,
                   bool in_metadata) {
  if (c_string text{xml_attribute_value(tag, 0, "text")}) {
    if (std::strcmp(text.get(), "&gt;&gt;Preamble&lt;&lt;") == 0) {
      // The Preamble gives back its note alone.
    } else if (in_metadata) {
      append_unescaped(out, text.get());
      append(out, ":\t");
    } else if (find_xml_newline_entity(text.get(), std::strlen(text.get())) < 0) {
      const std::string marks(static_cast<std::size_t>(depth + 1), '#');
      append(out, marks);
      d_string_append_char(out, ' ');
      append_unescaped(out, text.get());
      d_string_append_char(out, ' ');
      append(out, marks);
      d_string_append_char(out, '\n');
    } else {
      append_unescaped(out, text.get());
      append(out, depth == 0 ? "\n======\n" : "\n------\n");
    }
  }
  if (c_string note{xml_attribute_value(tag, 0, note_name)}) append_unescaped(out, note.get());
  if (in_metadata)
    append(out, "  \n");
  else if (out->length > 0 && out->text[out->length - 1] != '\n' &&
           out->text[out->length - 1] != '\r')
    d_string_append_char(out, '\n');
}

// The markup of an accepted chain over `text`: the metadata lines, then the
// body.
DString* rebuild(const dialect& d, const char* text, const token* chain) {
  DString* body = d_string_new("");
  DString* metadata = d_string_new("");
  DString* out = body;
  int depth = d.outside;
  for (const token* t = chain->next; t; t = t->next) {
    if (t->type == d.close) {
      // Closing tags the parser dropped would take the depth below the
      // start; such a depth counts as the start.
      depth = std::max(depth - 1, d.outside);
    } else if (t->type == d.metadata) {
      ++depth;
      out = metadata;
    } else if (t->type == d.open || t->type == d.preamble || t->type == d.empty) {
      if (depth < 0) {
        depth = 0;  // a map's central topic
        continue;
      }
      write_outline(out, text + t->start + d.tag_name, d.note,
                    std::min(depth, kOutlineLevelLimit - 1), out == metadata);
      if (t->type != d.empty) ++depth;
    }
  }
  d_string_append_bytes(metadata, body->text, body->length);
  d_string_free(body, true);
  return metadata;
}

template <class Parse>
DString* rebuild_if_accepted(const dialect& d, const char* text, token* chain, Parse parse) {
  if (!chain) return nullptr;
  DString* markup = nullptr;
  try {
    if (parse(chain)) markup = rebuild(d, text, chain);
  } catch (...) {
    token_drop_chain(chain);
    throw;
  }
  token_drop_chain(chain);
  return markup;
}

}  // namespace

DString* opml_rebuild_markup(const char* text, token* chain) {
  return rebuild_if_accepted(
      kOpml, text, chain,
      accepted<opml_parser, opml_parser_new, opml_parser_feed, opml_parser_free>);
}

DString* itmz_rebuild_markup(const char* text, token* chain) {
  return rebuild_if_accepted(
      kItmz, text, chain,
      accepted<itmz_parser, itmz_parser_new, itmz_parser_feed, itmz_parser_free>);
}

namespace {

// The markup of text[start, start + length), or of all of it decoded when it
// declares another encoding than UTF-8 (with `decode`); null when the document
// is not accepted. `text` is NUL-terminated at or after the range's end.
DString* opml_markup_of(const char* text, std::size_t start, std::size_t length, bool decode) {
  if (decode) {
    if (std::optional<std::string> decoded = decoded_text({text + start, length}))
      return opml_markup_of(decoded->c_str(), 0, decoded->size(), false);
  }
  return opml_rebuild_markup(text, lex_chain(opml_lex, opml_kind::opmlBlank, text, start, length));
}

DString* itmz_markup_of(const char* text, std::size_t length, bool decode) {
  if (decode) {
    if (std::optional<std::string> decoded = decoded_text({text, length}))
      return itmz_markup_of(decoded->c_str(), decoded->size(), false);
  }
  return itmz_rebuild_markup(text, lex_chain(itmz_lex, itmz_kind::itmzBlank, text, 0, length));
}

// The source takes over `text`'s buffer.
void replace_source(zrn_engine* engine, DString* text) {
  std::swap(*engine->source, *text);
  d_string_free(text, true);
}

std::optional<std::string> taken(DString* markup) {
  if (!markup) return std::nullopt;
  std::string out(markup->text, markup->length);
  d_string_free(markup, true);
  return out;
}

}  // namespace

std::optional<std::string> opml_to_markup(std::string_view xml) {
  const std::string text(xml);
  return taken(opml_markup_of(text.c_str(), 0, text.size(), true));
}

std::optional<std::string> opml_text_to_markup(std::string_view text) {
  const std::string terminated(text);
  return taken(opml_markup_of(terminated.c_str(), 0, terminated.size(), false));
}

std::optional<std::string> itmz_map_to_markup(std::string_view xml) {
  const std::string text(xml);
  return taken(itmz_markup_of(text.c_str(), text.size(), true));
}

std::optional<std::string> itmz_map_xml(std::string_view archive, std::uint64_t limit,
                                        std::uint64_t* too_large) {
  DString* xml = d_string_new("");
  const bool ok =
      zip_extract_member(archive.data(), archive.size(), "mapdata.xml", xml, limit, too_large);
  std::optional<std::string> out;
  if (ok)
    out.emplace(xml->text, xml->length);
  else
    std::fprintf(stderr, "The iThoughts archive has no readable \"mapdata.xml\".\n");
  d_string_free(xml, true);
  return out;
}

}  // namespace markup

bool opml_import_source(zrn_engine* engine, std::uint64_t start, std::uint64_t length) noexcept {
  if (!engine || !engine->source || start > engine->source->length) return false;
  try {
    length = std::min(length, engine->source->length - start);
    DString* markup = markup::opml_markup_of(engine->source->text, start, length, true);
    if (!markup) return false;
    markup::replace_source(engine, markup);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

enum class itmz_import { unchanged, map_xml, converted };

// The archive's map replaces the source, then its markup replaces the map.
itmz_import import_map(zrn_engine* engine) {
  std::optional<std::string> xml = markup::itmz_map_xml(
      {engine->source->text, static_cast<std::size_t>(engine->source->length)});
  if (!xml) return itmz_import::unchanged;
  DString* map = d_string_new("");
  d_string_append_bytes(map, xml->data(), xml->size());
  markup::replace_source(engine, map);
  DString* markup = markup::itmz_markup_of(xml->c_str(), xml->size(), true);
  if (!markup) return itmz_import::map_xml;
  markup::replace_source(engine, markup);
  return itmz_import::converted;
}

}  // namespace

bool itmz_import_source(zrn_engine* engine, std::uint64_t, std::uint64_t) noexcept {
  if (!engine || !engine->source) return false;
  try {
    return import_map(engine) == itmz_import::converted;
  } catch (...) {
    return false;
  }
}

bool zrn_engine_import_outline(zrn_engine* engine, std::uint64_t start,
                               std::uint64_t length) noexcept {
  if (!engine || !engine->source) return false;
  itmz_import result = itmz_import::unchanged;
  try {
    if (engine->flags & EXT_INPUT_OPML)
      result = opml_import_source(engine, start, length) ? itmz_import::converted
                                                         : itmz_import::unchanged;
    else if (engine->flags & EXT_INPUT_ITMZ)
      result = import_map(engine);
  } catch (...) {
    return false;
  }
  if (result == itmz_import::converted)
    engine->flags &= ~std::uint64_t{EXT_INPUT_OPML | EXT_INPUT_ITMZ};
  return result != itmz_import::unchanged;
}
