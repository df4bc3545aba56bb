// engine_internal.h: the body of the engine record, for the engine's own
// parse pipeline, export core and writers. Clients hold a zrn_engine* and call
// the operations of engine.h.
#ifndef MARKUP_ENGINE_INTERNAL_H_
#define MARKUP_ENGINE_INTERNAL_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/pair_table.h"
#include "markup/stack.h"
#include "markup/token.h"

// Frees the records that an export stored in an engine (definition and link
// records, the asset table) and empties those stacks; see `release_exports`.
using zrn_engine_release_fn = void (*)(zrn_engine* engine);

struct zrn_engine {
  DString* source;        // the text being parsed
  token* root;            // tree of the last whole-text parse; null before
  std::uint64_t flags;    // extension flags
  std::uint16_t depth;    // nesting depth of block parses; 0 between parses
  bool metadata_allowed;  // the first lines may still form a metadata block
  // No one reads the output ranges of this engine's tree (a one-shot export
  // drops it at once), so exports need not record them.
  bool output_ranges_unread;
  pair_table* critic_pairs;
  pair_table* comment_pairs;
  pair_table* bracket_pairs;
  pair_table* emphasis_pairs;
  stack* abbreviations;      // definition records (owned)
  stack* citations;          // definition records (owned)
  stack* critic_tokens;      // CriticMarkup tokens of the last HTML export
  stack* definition_blocks;  // definition blocks of the last parse
  stack* footnotes;          // definition records (owned)
  stack* glossary;           // definition records (owned)
  stack* headers;            // heading blocks of the last parse, in order
  stack* links;              // link records (owned)
  stack* metadata;           // metadata entries (owned)
  stack* tables;             // table blocks of the last parse
  std::uint16_t language;    // language_code
  std::uint16_t quote_style;
  void* assets;             // asset table of the last export; null when empty
  std::int32_t label_seed;  // random-label seed of the last export
  // Set by whoever stores records in the owned stacks other than `metadata`
  // (the export core), so that zrn_engine_clear() can free them without the
  // engine knowing their types. Null: those stacks hold nothing to free.
  zrn_engine_release_fn release_exports;
  // Memory of the records in those stacks; freed by `release_exports`.
  void* export_records;
  // Private to the parse pipeline: set while a parse hands each finished
  // top-level block straight to the inline passes; null otherwise.
  void* inline_pass;
};

namespace markup {

// Whether `source` is too long for token offsets (see kMaxTextBytes); if so,
// says so on standard error.
bool refuse_oversized(const DString* source) noexcept;

// Whether a parse under `flags` replaces the engine's source (an outline is
// imported as markup); otherwise parses and exports only read it, and a
// caller's text may be lent to the engine without a copy.
inline bool parse_replaces_source(std::uint64_t flags) {
  return (flags & (EXT_INPUT_OPML | EXT_INPUT_ITMZ)) != 0;
}

}  // namespace markup

#endif  // MARKUP_ENGINE_INTERNAL_H_
