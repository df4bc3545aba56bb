#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/files.h"
#include "markup/readers/outline_readers.h"

// The readers work in three steps:
// (1) expat parses the XML; the elements that an outline is made of become a
//     flat list of events (start and end tags of the known elements, with the
//     text and note of outlines); every other element, text and comment is
//     passed over, but the known elements inside it still count.
// (2) A recursive-descent check accepts the list only when it has the shape
//     of an OPML document or of a map.
// (3) The rebuild walks the list and writes the markup.

namespace markup {
namespace {

enum class ev : std::uint8_t {
  document_open,  // <opml>, <iThoughts>
  document_close,
  head_open,
  head_close,
  title_open,
  title_close,
  body_open,
  body_close,
  topics_open,
  topics_close,
  relationships_open,
  relationships_close,
  item_open,  // <outline>, <topic>
  item_close,
  item_preamble,  // the ">>Preamble<<" element
  item_metadata,  // the ">>Metadata<<" element
  item_empty,     // an outline written as one empty-element tag
};

struct event {
  ev kind = ev::item_open;
  bool has_text = false;
  bool has_note = false;
  std::string text;  // decoded attribute values
  std::string note;
};

struct dialect {
  const char* what;  // for messages
  std::string_view document;
  std::string_view item;
  std::string_view note;
  bool opml;
};

constexpr dialect kOpml{"OPML", "opml", "outline", "_note", true};
constexpr dialect kItmz{"iThoughts map", "ithoughts", "topic", "note", false};

constexpr std::string_view kPreamble = ">>Preamble<<";
constexpr std::string_view kMetadata = ">>Metadata<<";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool ends_with_ignoring_case(std::string_view a, std::string_view tail) {
  return a.size() >= tail.size() && equal_ignoring_case(a.substr(a.size() - tail.size()), tail);
}

// --- (1) events ---------------------------------------------------------------

struct reader {
  const dialect& d;
  XML_Parser parser;
  std::vector<event> events;
  int item_depth = 0;  // outlines open at this point
  bool refused_entities = false;
  bool too_deep = false;
};

// The start and end events of a known element; nothing for other elements.
std::optional<std::pair<ev, ev>> classify(const dialect& d, std::string_view name) {
  if (equal_ignoring_case(name, d.item)) return std::pair{ev::item_open, ev::item_close};
  if (equal_ignoring_case(name, d.document))
    return std::pair{ev::document_open, ev::document_close};
  if (d.opml) {
    if (equal_ignoring_case(name, "head")) return std::pair{ev::head_open, ev::head_close};
    if (equal_ignoring_case(name, "title")) return std::pair{ev::title_open, ev::title_close};
    if (equal_ignoring_case(name, "body")) return std::pair{ev::body_open, ev::body_close};
  } else {
    if (equal_ignoring_case(name, "topics")) return std::pair{ev::topics_open, ev::topics_close};
    if (equal_ignoring_case(name, "relationships"))
      return std::pair{ev::relationships_open, ev::relationships_close};
  }
  return std::nullopt;
}

// Which outline an element is. In OPML the Preamble's text attribute comes
// first and its note second, with nothing else, and the Metadata element has
// its text attribute alone; in a map any attribute whose name ends in "text"
// may carry either value, and the first one decides.
ev item_kind(const dialect& d, const XML_Char** atts) {
  if (d.opml) {
    std::size_t count = 0;
    while (atts[2 * count]) ++count;
    if (count == 0 || !equal_ignoring_case(atts[0], "text")) return ev::item_open;
    if (count == 2 && equal_ignoring_case(atts[1], kPreamble) &&
        equal_ignoring_case(atts[2], d.note))
      return ev::item_preamble;
    if (count == 1 && equal_ignoring_case(atts[1], kMetadata)) return ev::item_metadata;
    return ev::item_open;
  }
  for (const XML_Char** a = atts; a[0]; a += 2) {
    if (!ends_with_ignoring_case(a[0], "text")) continue;
    if (equal_ignoring_case(a[1], kPreamble)) return ev::item_preamble;
    if (equal_ignoring_case(a[1], kMetadata)) return ev::item_metadata;
  }
  return ev::item_open;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* r = static_cast<reader*>(data);
  const auto kinds = classify(r->d, name);
  if (!kinds) return;
  event e;
  e.kind = kinds->first;
  if (e.kind == ev::item_open) {
    // Stopping here bounds the work on deep input and the recursion of the
    // structure check.
    if (++r->item_depth > kOutlineDepthLimit) {
      r->too_deep = true;
      XML_StopParser(r->parser, XML_FALSE);
      return;
    }
    e.kind = item_kind(r->d, atts);
    // The first of each name counts, as names are compared without case.
    for (const XML_Char** a = atts; a[0]; a += 2) {
      if (!e.has_text && equal_ignoring_case(a[0], "text")) {
        e.has_text = true;
        e.text = a[1];
      } else if (!e.has_note && equal_ignoring_case(a[0], r->d.note)) {
        e.has_note = true;
        e.note = a[1];
      }
    }
  }
  r->events.push_back(std::move(e));
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* r = static_cast<reader*>(data);
  const auto kinds = classify(r->d, name);
  if (!kinds) return;
  // An empty-element tag reports its end with no bytes of its own; its start
  // is then the last event, since it has no content.
  if (kinds->second == ev::item_close) --r->item_depth;
  if (kinds->second == ev::item_close && XML_GetCurrentByteCount(r->parser) == 0 &&
      !r->events.empty()) {
    r->events.back().kind = ev::item_empty;
    return;
  }
  r->events.emplace_back().kind = kinds->second;
}

// Entity declarations are refused outright: that rules out entity expansion
// (and its exponential forms) and external entities alike.
void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
  auto* r = static_cast<reader*>(data);
  r->refused_entities = true;
  XML_StopParser(r->parser, XML_FALSE);
}

// The events of the document; nothing (reported) when it is not well-formed.
std::optional<std::vector<event>> read_events(const dialect& d, std::string_view xml,
                                              const char* encoding) {
  XML_Parser parser = XML_ParserCreate(encoding);
  if (!parser) return std::nullopt;
  reader r{d, parser, {}};
  XML_SetUserData(parser, &r);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetEntityDeclHandler(parser, on_entity_declaration);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  // XML_Parse takes an int length: feed large inputs in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 28;
  bool ok = true;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kPiece, xml.size() - at);
    const bool last = at + n == xml.size();
    ok = XML_Parse(parser, xml.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
    at += n;
  } while (ok && at < xml.size());

  if (!ok) {
    if (r.refused_entities)
      std::fprintf(stderr, "%s refused: it declares entities.\n", d.what);
    else if (r.too_deep)
      std::fprintf(stderr, "%s refused: outlines nest deeper than %d levels.\n", d.what,
                   kOutlineDepthLimit);
    else
      std::fprintf(stderr, "Parser syntax error.\nParser failed to successfully parse.\n");
  }
  XML_ParserFree(parser);
  if (!ok) return std::nullopt;
  return std::move(r.events);
}

// --- (2) structure ------------------------------------------------------------
//
// OPML:  opml: <opml> [<head> [<title></title>] </head>] <body> item* </body> </opml>
// map:   map: <iThoughts> [<topics> item* </topics> | item+] [<relationships/>] </iThoughts>
// item:  <outline> item* </outline> | Preamble </outline> | Metadata item* </outline>
//        | <outline/>; an OPML Metadata outline needs at least one child.
//
// An event that cannot stand where it is met is a syntax error: it is dropped
// and the check reads on. An error is reported only when at least three events
// were taken since the last one reported. Dropped events still reach the
// rebuild, which walks them all.

class structure_check {
 public:
  structure_check(const dialect& d, const std::vector<event>& events) : d_(d), e_(events) {}

  bool accepted() {
    if (d_.opml ? opml() : map()) return true;
    std::fprintf(stderr, "Parser failed to successfully parse.\n");
    return false;
  }

 private:
  bool at(ev k) const { return i_ < e_.size() && e_[i_].kind == k; }

  bool take(ev k) {
    if (!at(k)) return false;
    ++i_;
    --countdown_;
    return true;
  }

  void drop() {
    if (countdown_ <= 0) std::fprintf(stderr, "Parser syntax error.\n");
    countdown_ = 3;
    ++i_;
  }

  // Drops events until one of `kinds`; false at the end of the events.
  bool reach(std::initializer_list<ev> kinds) {
    while (i_ < e_.size()) {
      if (std::find(kinds.begin(), kinds.end(), e_[i_].kind) != kinds.end()) return true;
      drop();
    }
    return false;
  }

  bool expect(ev k) { return reach({k}) && take(k); }

  bool at_item() const {
    if (i_ >= e_.size()) return false;
    const ev k = e_[i_].kind;
    return k == ev::item_open || k == ev::item_preamble || k == ev::item_metadata ||
           k == ev::item_empty;
  }

  // Items until one of `closers` (not taken), once there are at least `least`
  // of them; every other event is dropped. The events never nest deeper than
  // kOutlineDepthLimit (read_events stops there), which bounds the recursion.
  bool items(std::initializer_list<ev> closers, std::size_t least = 0) {
    std::size_t count = 0;
    while (i_ < e_.size()) {
      if (at_item()) {
        if (!item()) return false;
        ++count;
      } else if (count >= least &&
                 std::find(closers.begin(), closers.end(), e_[i_].kind) != closers.end()) {
        return true;
      } else {
        drop();
      }
    }
    return false;
  }

  bool item() {
    if (take(ev::item_empty)) return true;
    if (take(ev::item_preamble)) return expect(ev::item_close);
    if (take(ev::item_metadata))
      return items({ev::item_close}, d_.opml ? 1 : 0) && take(ev::item_close);
    take(ev::item_open);
    return items({ev::item_close}) && take(ev::item_close);
  }

  // Whatever follows the document's end is dropped.
  bool end() {
    while (i_ < e_.size()) drop();
    return true;
  }

  bool opml() {
    if (!expect(ev::document_open) || !reach({ev::head_open, ev::body_open})) return false;
    if (take(ev::head_open)) {
      if (!reach({ev::title_open, ev::head_close})) return false;
      if (take(ev::title_open) && !expect(ev::title_close)) return false;
      if (!expect(ev::head_close) || !expect(ev::body_open)) return false;
    } else {
      take(ev::body_open);
    }
    return items({ev::body_close}) && take(ev::body_close) && expect(ev::document_close) && end();
  }

  bool map() {
    if (!expect(ev::document_open)) return false;
    while (i_ < e_.size() && !at_item() && !at(ev::topics_open) && !at(ev::relationships_open) &&
           !at(ev::document_close))
      drop();
    if (take(ev::topics_open)) {
      if (!items({ev::topics_close}) || !take(ev::topics_close)) return false;
    } else if (at_item()) {
      if (!items({ev::relationships_open, ev::document_close}, 1)) return false;
    }
    if (!reach({ev::relationships_open, ev::document_close})) return false;
    if (take(ev::relationships_open) && !expect(ev::relationships_close)) return false;
    return expect(ev::document_close) && end();
  }

  const dialect& d_;
  const std::vector<event>& e_;
  std::size_t i_ = 0;
  int countdown_ = -1;  // events to take before the next error is reported
};

// --- (3) rebuild --------------------------------------------------------------

// The markup of one outline at depth `depth` (0 for the top level), written
// to `out`, which is the metadata while `in_metadata`.
void write_item(std::string& out, const event& e, int depth, bool in_metadata) {
  if (e.has_text && e.text != kPreamble) {
    if (in_metadata) {
      out += e.text;
      out += ":\t";
    } else if (e.text.find_first_of("\n\r") == std::string::npos) {
      const std::string marks(static_cast<std::size_t>(depth + 1), '#');
      out += marks;
      out += ' ';
      out += e.text;
      out += ' ';
      out += marks;
      out += '\n';
    } else {
      out += e.text;
      out += depth == 0 ? "\n======\n" : "\n------\n";
    }
  }
  if (e.has_note) out += e.note;
  if (in_metadata)
    out += "  \n";
  else if (!out.empty() && out.back() != '\n' && out.back() != '\r')
    out += '\n';
}

// The markup of the accepted events. OPML starts at depth 0; a map at -1,
// outside its central topic, whose topics (and any other at that depth) are
// passed over. A depth that would fall below its start, which accepted input
// cannot reach, counts as the start.
std::string rebuild(const dialect& d, const std::vector<event>& events) {
  std::string body;
  std::string metadata;
  std::string* out = &body;
  const int outside = d.opml ? 0 : -1;
  int depth = outside;
  for (const event& e : events) {
    switch (e.kind) {
      case ev::item_close:
        depth = std::max(depth - 1, outside);
        break;
      case ev::item_metadata:
        ++depth;
        out = &metadata;
        break;
      case ev::item_open:
      case ev::item_preamble:
      case ev::item_empty:
        if (depth < 0) {
          depth = 0;  // the central topic
          break;
        }
        write_item(*out, e, depth, out == &metadata);
        if (e.kind != ev::item_empty) ++depth;
        break;
      default:
        break;
    }
  }
  if (metadata.empty()) return body;
  metadata += body;
  return metadata;
}

std::optional<std::string> to_markup(const dialect& d, std::string_view xml, const char* encoding) {
  std::optional<std::vector<event>> events = read_events(d, xml, encoding);
  if (!events || !structure_check(d, *events).accepted()) return std::nullopt;
  return rebuild(d, *events);
}

// The source takes over `text`.
void replace_source(zrn_engine* engine, std::string_view text) {
  DString* next = d_string_new("");
  d_string_append_bytes(next, text.data(), text.size());
  std::swap(*engine->source, *next);
  d_string_free(next, true);
}

}  // namespace

std::optional<std::string> opml_to_markup(std::string_view xml) {
  return to_markup(kOpml, xml, nullptr);
}

std::optional<std::string> opml_text_to_markup(std::string_view text) {
  return to_markup(kOpml, text, "UTF-8");
}

std::optional<std::string> itmz_map_to_markup(std::string_view xml) {
  return to_markup(kItmz, xml, nullptr);
}

std::optional<std::string> itmz_map_xml(std::string_view archive) {
  DString* xml = d_string_new("");
  const bool ok = zip_extract_member(archive.data(), archive.size(), "mapdata.xml", xml);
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
    std::optional<std::string> text =
        markup::opml_to_markup({engine->source->text + start, static_cast<std::size_t>(length)});
    if (!text) return false;
    markup::replace_source(engine, *text);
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
  markup::replace_source(engine, *xml);
  std::optional<std::string> text = markup::itmz_map_to_markup(*xml);
  if (!text) return itmz_import::map_xml;
  markup::replace_source(engine, *text);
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
