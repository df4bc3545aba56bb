// filters_hooks.h: the operations of neighbouring text-engine services that
// the edit path, the Enter filter, the selection commands and the handle's
// lifecycle call: the expansion filter, the CriticMarkup gate, change
// tracking and tree, the completion trees, the sentence range and list
// renumbering.
//
// Each service defines its operations in its own source; this header only
// lets the callers reach them without depending on the services' headers.
#ifndef TEXTENGINE_FILTERS_HOOKS_H_
#define TEXTENGINE_FILTERS_HOOKS_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;

bool qv_edit_allowed(_Quivera* handle, uint64_t location, uint64_t length, const char* text,
                     uint64_t text_length) noexcept;
range qv_track_changes(_Quivera* handle, range* edit, DString* text) noexcept;
void qv_rebuild_critic_tree(_Quivera* handle) noexcept;
void qv_init_critic_stamp(_Quivera* handle) noexcept;
void qv_free_critic_state(_Quivera* handle) noexcept;
range qv_sentence_range(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_cleanup_lists(_Quivera* handle, uint64_t location, uint64_t length,
                      range selection) noexcept;

namespace textengine {

inline range sentence_range(_Quivera* handle, range r) {
  return qv_sentence_range(handle, r.location, r.length);
}

}  // namespace textengine

#endif  // TEXTENGINE_FILTERS_HOOKS_H_
