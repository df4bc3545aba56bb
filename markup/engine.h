// engine.h: the markup engine record, one parse of one text, and the
// enumerations that the engine, its writers and the application exchange.
//
// An engine holds a source text, the token tree of its last whole-text parse,
// the definitions, headers, tables and metadata found by the parser, the four
// pairing tables built for its extension flags, its language and quote style,
// and what the last export handed back (assets, label seed).
//
// Ownership: the engine owns its pairing tables, its stacks and, once parsed,
// the tree at `root`. The stacks of definition blocks, headers, tables and
// CriticMarkup tokens point into the tree and own nothing; the stacks of
// abbreviations, citations, footnotes, glossary entries, links and metadata
// own their entries. The source belongs to the engine only when
// zrn_engine_dispose() is told to free it.
//
// Not thread-safe: one engine is used by one thread at a time.
#ifndef MARKUP_ENGINE_H_
#define MARKUP_ENGINE_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

// extension_flags: the engine's 64-bit option set.
enum : std::uint64_t {
  EXT_COMPATIBILITY = 0x1,     // plain Markdown: fewer constructs and pair rules
  EXT_COMPLETE = 0x2,          // export a complete document
  EXT_SNIPPET = 0x4,           // export a fragment even with metadata
  EXT_SMART = 0x8,             // smart typography
  EXT_NOTES = 0x10,            // footnotes, citations, glossary, abbreviations
  EXT_NO_LABELS = 0x20,        // no identifiers for headings
  EXT_SKIP_METADATA = 0x80,    // no metadata block (set during range parses)
  EXT_CRITIC = 0x200,          // pair CriticMarkup markers
  EXT_CRITIC_ACCEPT = 0x400,   // export with changes accepted
  EXT_CRITIC_REJECT = 0x800,   // export with changes rejected
  EXT_RANDOM_FOOT = 0x1000,    // random footnote numbers
  EXT_TRANSCLUDE = 0x2000,     // transclusion wanted (acted on by the caller)
  EXT_INPUT_OPML = 0x4000,     // source is OPML, converted before parsing
  EXT_INPUT_ITMZ = 0x8000,     // source is an iThoughts archive
  EXT_RANDOM_LABELS = 0x10000  // random heading identifiers
};

// output_format codes.
enum output_format : std::uint16_t {
  OUTPUT_HTML = 0,
  OUTPUT_EPUB = 1,
  OUTPUT_LATEX = 2,
  OUTPUT_BEAMER = 3,
  OUTPUT_MEMOIR = 4,
  OUTPUT_FODT = 5,
  OUTPUT_ODT = 6,
  OUTPUT_TEXTBUNDLE = 7,
  OUTPUT_TEXTBUNDLE_COMPRESSED = 8,
  OUTPUT_OPML = 9,
  OUTPUT_ITMZ = 10,
  OUTPUT_MARKUP = 11,
  OUTPUT_HTML_ASSETS = 12
};

// language_code values.
enum language_code : std::uint16_t {
  LANGUAGE_ENGLISH = 0,
  LANGUAGE_SPANISH = 1,
  LANGUAGE_GERMAN = 2,
  LANGUAGE_FRENCH = 3,
  LANGUAGE_DUTCH = 4,
  LANGUAGE_SWEDISH = 5,
  LANGUAGE_HEBREW = 6
};

// quote_style values (smart quotes of an export).
enum quote_style : std::uint16_t {
  QUOTES_ENGLISH = 0,
  QUOTES_DUTCH = 1,
  QUOTES_FRENCH = 2,
  QUOTES_GERMAN = 3,
  QUOTES_GERMAN_GUILLEMETS = 4,
  QUOTES_SPANISH = 5,
  QUOTES_SWEDISH = 6
};

struct zrn_engine;

// New engine over `source` (not copied): no tree, empty stacks, pairing tables
// built for `flags`. Null when the record cannot be allocated, source is null
// or longer than kMaxTextBytes (2 GiB; the reason is written to standard
// error). A whole-text or range parse of a source that has since grown beyond
// that gives no tree.
zrn_engine* zrn_engine_build(DString* source, std::uint64_t flags) noexcept;

// The same as zrn_engine_build(); the caller decides at disposal whether the
// engine frees the DString.
zrn_engine* zrn_engine_from_dstring(DString* source, std::uint64_t flags) noexcept;

// Copies `text` into a new DString and builds an engine over it; dispose it with
// free_source set. Null for a null text.
zrn_engine* zrn_engine_from_text(const char* text, std::uint64_t flags) noexcept;

// Stores the language and the quote style it implies (unknown codes: English).
void zrn_engine_use_language(zrn_engine* engine, std::uint16_t language) noexcept;

// Forgets everything of the previous parse and export: frees the tree and the
// owned entries, empties every stack. Flags, language, quote style, pairing
// tables and source stay.
void zrn_engine_clear(zrn_engine* engine) noexcept;

// Clears the engine, frees the source when free_source is set, then the tables,
// the stacks and the record. Null does nothing.
void zrn_engine_dispose(zrn_engine* engine, bool free_source) noexcept;

// The engine's source (borrowed); null for a null engine.
DString* zrn_engine_source_text(zrn_engine* engine) noexcept;

// The tree of the last whole-text parse (borrowed; valid until the next parse,
// clear or disposal); null before one.
token* zrn_engine_tree_root(zrn_engine* engine) noexcept;

// What the last parse and export found, for the document lists of a client.
// Each list belongs to the engine (borrowed; valid until the next parse, clear
// or disposal) and is null for a null engine.
struct stack;
// Heading blocks of the last whole-text parse, in order.
stack* zrn_engine_headers(zrn_engine* engine) noexcept;
// CriticMarkup tokens met by the last HTML export.
stack* zrn_engine_critic_tokens(zrn_engine* engine) noexcept;
// Definition records (note_record, export_state.h) of the last export.
stack* zrn_engine_abbreviations(zrn_engine* engine) noexcept;
stack* zrn_engine_citations(zrn_engine* engine) noexcept;
stack* zrn_engine_footnotes(zrn_engine* engine) noexcept;
stack* zrn_engine_glossary(zrn_engine* engine) noexcept;
// Link records (link_record, export_state.h) of the last export.
stack* zrn_engine_links(zrn_engine* engine) noexcept;
// Metadata entries (metadata_entry, export_metadata.h) of the last parse.
stack* zrn_engine_metadata(zrn_engine* engine) noexcept;
// Asset table (asset_map, assets.h) of the last export; null when empty.
struct asset_map;
asset_map* zrn_engine_assets(zrn_engine* engine) noexcept;
std::uint64_t zrn_engine_flags(zrn_engine* engine) noexcept;

#endif  // MARKUP_ENGINE_H_
