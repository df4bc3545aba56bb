// markup_commands.h: commands that put Markdown markup around or into the
// text: emphasis and strong toggles, links, ATX heading levels, CriticMarkup
// accept, reject and navigation, range export, and the list of text blocks
// in a range that keeps markup inside block boundaries.
//
// Every command that changes text does so through qv_replace as one undo
// step, with the typing filters off. Without ENABLE_COMMANDS a command only
// resets the result ranges (qv_reset_result_ranges); the exports then give
// null.
#ifndef TEXTENGINE_MARKUP_COMMANDS_H_
#define TEXTENGINE_MARKUP_COMMANDS_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;
struct stack;
struct token;
struct zrn_engine;

// The text blocks of a range: `blocks` holds one token per block, in
// document order; each has the block's kind, the block's content clipped to
// the range and trimmed of blanks, and in `child` the block's own token in
// `tree` (borrowed). The list owns the tree; qv_text_blocks_free frees the
// block tokens, the stack and the tree.
struct qv_text_blocks {
  stack* blocks;
  token* tree;
};

// Parses the engine's whole source afresh; null for a null engine.
qv_text_blocks* qv_text_blocks_in_range(zrn_engine* engine, uint64_t location,
                                        uint64_t length) noexcept;
void qv_text_blocks_free(qv_text_blocks* list) noexcept;

// Selection commands: each acts on every selection, last first.
void qv_add_emphasis(_Quivera* handle) noexcept;
void qv_add_strong(_Quivera* handle) noexcept;
void qv_make_link(_Quivera* handle) noexcept;

// Range commands. A location past the text end resets the result ranges.
void qv_increase_atx_level(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_decrease_atx_level(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_accept_critic_change(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_reject_critic_change(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
// The primary selection becomes the next change after the range's end, or
// the last change before the location, wrapping; (-1, -1) without changes.
void qv_select_next_critic_change(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_select_previous_critic_change(_Quivera* handle, uint64_t location) noexcept;

// A new DString (the caller frees it with d_string_free) with the range
// converted; an empty range converts the whole text. Null when the location
// lies past the end or the format cannot be produced.
DString* qv_export_range_to_html(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
DString* qv_export_range_to_latex(_Quivera* handle, uint64_t location, uint64_t length) noexcept;

#endif  // TEXTENGINE_MARKUP_COMMANDS_H_
