// markup.h: the public surface of the markup engine: strings, stacks, token
// trees, the engine and its parse, metadata, CriticMarkup rewrites, and the
// records of the engine's document lists (links, notes, metadata, assets). The
// export, the conversion of every output format and the packages (EPUB,
// TextBundle) live in the writers library (markup_writers), whose public header
// is markup/writers/convert.h. Everything else under markup/ is
// the engine's own: headers named *_internal.h, and the export core that the
// writers share.
//
// Conventions for every operation declared below:
// (1) A null engine, string or tree makes an operation do nothing and return
//     its neutral value: null, false, 0, -1 or the range (-1, -1).
// (2) A length of -1 means "to the end" for ranges and "the whole
//     NUL-terminated string" for text arguments.
// (3) Strings, stacks and trees returned by an operation belong to the caller,
//     who frees them; a value found by a lookup belongs to the engine, table or
//     record that holds it.
// (4) One engine is used by one thread at a time; nothing here locks.
#ifndef MARKUP_MARKUP_H_
#define MARKUP_MARKUP_H_

#include <cstdint>
#include <memory>

// --- core records -------------------------------------------------------------
#include "markup/char_class.h"
#include "markup/d_string.h"
#include "markup/stack.h"
#include "markup/token.h"
#include "markup/token_kind.h"

// --- engine, parse, pairing rules, metadata, CriticMarkup ---------------------
#include "markup/critic.h"
#include "markup/engine.h"
#include "markup/metadata.h"
#include "markup/pair_table.h"
#include "markup/parse.h"

// --- records the engine's lists hold ------------------------------------------
#include "markup/assets.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"

// --- files, zip archives, transclusion ---------------------------------------
#include "markup/files.h"
#include "markup/transclude.h"

// --- room for token trees ---------------------------------------------------
namespace markup {

// The largest text, in bytes, whose trees (its highlighting and its outline's
// parse) the token space left can hold under an address-space limit;
// UINT64_MAX without a limit, where memory itself bounds them. Thread-safe.
std::uint64_t largest_text_for_token_space() noexcept;

}  // namespace markup

// --- owning pointers ----------------------------------------------------------
namespace markup {

template <auto Free>
struct free_with {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

inline void dispose_engine_and_source(zrn_engine* engine) noexcept {
  zrn_engine_dispose(engine, true);
}
inline void free_d_string(DString* text) noexcept { d_string_free(text, true); }

// An engine that owns its source: one from zrn_engine_from_text(), or one
// built over a DString handed to it.
using engine_ptr = std::unique_ptr<zrn_engine, free_with<&dispose_engine_and_source>>;
// A DString and its bytes.
using d_string_ptr = std::unique_ptr<DString, free_with<&free_d_string>>;
// A token tree returned by a parse, freed from its root.
using token_tree_ptr = std::unique_ptr<token, free_with<&token_drop_tree>>;
using stack_ptr = std::unique_ptr<stack, free_with<&stack_free>>;
using pair_table_ptr = std::unique_ptr<pair_table, free_with<&pair_table_free>>;

}  // namespace markup

#endif  // MARKUP_MARKUP_H_
