// outline_readers.h: the OPML and iThoughts readers, which turn an outline or
// a mind map back into markup text. Every outline (topic) becomes a header
// whose level is its nesting depth, followed by its note; a ">>Preamble<<"
// element gives back the text before the first header and a ">>Metadata<<"
// element gives back metadata lines at the start of the text. The central
// topic of a map is passed over.
//
// The input is parsed by a conforming XML parser (expat) with entity
// declarations refused, so neither entity expansion nor external entities
// are possible. Input that is not well-formed XML, that declares entities or
// that nests deeper than kOutlineDepthLimit is refused: the source stays as
// it was, and the reason goes to standard error. An element that cannot stand
// where it is ("Parser syntax error.") is passed over and the check reads on;
// the outline is refused ("Parser failed to successfully parse.") only when
// its end is not reached as an outline's end.
// The readers keep no state; one engine is used by one thread at a time.
#ifndef MARKUP_READERS_OUTLINE_READERS_H_
#define MARKUP_READERS_OUTLINE_READERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct zrn_engine;

// Deeper outlines are refused: a header's level is its depth, so the markup
// would otherwise grow with the square of the nesting.
inline constexpr int kOutlineDepthLimit = 100;

// Converts source[start, start + length) from OPML; on success the whole
// source becomes the markup text. True when it was converted.
bool opml_import_source(zrn_engine* engine, std::uint64_t start, std::uint64_t length) noexcept;
// Converts the source, the bytes of an iThoughts archive (start and length are
// not used). True when it was converted; when the archive was read but the
// map was refused, the source holds the map's XML.
bool itmz_import_source(zrn_engine* engine, std::uint64_t start, std::uint64_t length) noexcept;
// With EXT_INPUT_OPML, else with EXT_INPUT_ITMZ, converts the source as above
// and, once it is markup, clears both flags so that later parses do not read
// the markup as an outline again. True when the source changed.
bool zrn_engine_import_outline(zrn_engine* engine, std::uint64_t start,
                               std::uint64_t length) noexcept;

namespace markup {

// The markup text of an OPML document or of an iThoughts map's XML, the bytes
// of a file read in the encoding it declares (UTF-8 when it declares none);
// nothing when it is refused (reported on standard error).
std::optional<std::string> opml_to_markup(std::string_view xml);
std::optional<std::string> itmz_map_to_markup(std::string_view xml);
// The same for OPML that was already decoded to UTF-8 text (the declaration
// then no longer describes the bytes).
std::optional<std::string> opml_text_to_markup(std::string_view text);

// The XML of the member "mapdata.xml" of an iThoughts archive; nothing when
// the archive cannot be read (reported on standard error).
std::optional<std::string> itmz_map_xml(std::string_view archive);

}  // namespace markup

#endif  // MARKUP_READERS_OUTLINE_READERS_H_
