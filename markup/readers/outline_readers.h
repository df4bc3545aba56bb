// outline_readers.h: the OPML and iThoughts readers, which turn an outline or
// a mind map back into markup text. Every outline (topic) becomes a header
// whose level is its nesting depth, followed by its note; a ">>Preamble<<"
// element gives back the text before the first header and a ">>Metadata<<"
// element gives back metadata lines at the start of the text. The central
// topic of a map is passed over.
//
// The readers look only for the tags an outline is made of and read the rest
// as text: no DTD is read and no declared entity expanded. In values, &amp;
// &lt; &gt; &quot; &apos; and decimal and hexadecimal character references are
// decoded; other named entities, references to no character and a bare '&'
// stay as written. A tag that
// cannot stand where it is found is dropped, with "Parser syntax error." on
// standard error (at most once for every three tokens taken). A document that
// does not end as one should ("Parser failed to successfully parse.") or that
// nests deeper than the parser's 100-entry stack allows is refused: the source
// stays as it was. A file is read in the encoding it declares (or its byte
// order mark shows); bytes not in that encoding are read as they are.
// The readers keep no state; one engine is used by one thread at a time.
#ifndef MARKUP_READERS_OUTLINE_READERS_H_
#define MARKUP_READERS_OUTLINE_READERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/files.h"

struct DString;
struct token;
struct zrn_engine;

// The deepest header the rebuild writes. Accepted nesting stays far below it;
// only outline tags that were dropped can count deeper, and are written at
// this level, so that the markup grows with the input and not its square.
inline constexpr int kOutlineLevelLimit = 100;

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
// of a file; nothing when it is refused (reported on standard error).
std::optional<std::string> opml_to_markup(std::string_view xml);
std::optional<std::string> itmz_map_to_markup(std::string_view xml);
// The same for OPML that was already decoded to UTF-8 text (the declaration
// then no longer describes the bytes).
std::optional<std::string> opml_text_to_markup(std::string_view text);

// The XML of the member "mapdata.xml" of an iThoughts archive; nothing when
// the archive cannot be read (reported on standard error). A member that
// declares more than `limit` bytes is not inflated; its declared size is then
// left in `*too_large` (0 otherwise), as zip_extract_member does.
std::optional<std::string> itmz_map_xml(std::string_view archive,
                                        std::uint64_t limit = kZipTextMemberLimit,
                                        std::uint64_t* too_large = nullptr);

// The rebuild: parses the chain (a root token, then the lexer's tokens over
// `text`, blanks left out) and, when the parser accepts it, returns the
// markup, which the caller frees; null otherwise. Always frees the chain.
DString* opml_rebuild_markup(const char* text, token* chain);
DString* itmz_rebuild_markup(const char* text, token* chain);

}  // namespace markup

#endif  // MARKUP_READERS_OUTLINE_READERS_H_
