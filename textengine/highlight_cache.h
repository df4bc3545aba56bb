// highlight_cache.h: the block tokens of the editor's last highlighting
// parse, kept by the handle to answer which UTF-16 range an edit needs
// re-highlighted; and the markup-engine settings of the handle.
//
// Offsets in the highlight tree are shadow-text offsets (UTF-16 units).
#ifndef TEXTENGINE_HIGHLIGHT_CACHE_H_
#define TEXTENGINE_HIGHLIGHT_CACHE_H_

#include <cstdint>

#include "textengine/handle.h"

struct token;

void qv_init_highlight_cache(_Quivera* handle) noexcept;
void qv_free_highlight_tree(_Quivera* handle) noexcept;
void qv_set_markup_extensions(_Quivera* handle, uint64_t extensions) noexcept;
void qv_set_markup_language(_Quivera* handle, int16_t language) noexcept;
// Takes over the chain; frees the old tree.
void qv_set_highlight_tree(_Quivera* handle, token* first, uint64_t start) noexcept;
// Detaches the tree; the caller owns it (free with token_drop_chain).
token* qv_take_highlight_tree(_Quivera* handle) noexcept;
void qv_parse_for_highlighting(_Quivera* handle, bool shadow) noexcept;
// The UTF-16 range to parse again after an edit, (0, -1) for everything.
range qv_highlight_range_for_edit(_Quivera* handle, uint64_t location, uint64_t old_length,
                                  uint64_t new_length) noexcept;
// The same without the rule for fences: the blocks around the edit even when
// they hold "```" (the caller then checks that the fences still pair there).
range qv_highlight_blocks_for_edit(_Quivera* handle, uint64_t location, uint64_t old_length,
                                   uint64_t new_length) noexcept;
void qv_blocks_around(_Quivera* handle, uint64_t location, uint64_t length, token** first,
                      token** last) noexcept;
bool qv_range_has_fence(_Quivera* handle, uint64_t location, uint64_t length) noexcept;

#endif  // TEXTENGINE_HIGHLIGHT_CACHE_H_
