// handle.cpp: creating and freeing a handle, and its option set.
#include "textengine/handle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "markup/d_string.h"
#include "markup/token.h"
#include "textengine/critic_editing.h"
#include "textengine/edit.h"
#include "textengine/edit_internal.h"
#include "textengine/handle_internal.h"
#include "textengine/highlight_cache.h"
#include "textengine/selection.h"
#include "textengine/tst_internal.h"
#include "textengine/typing_filters.h"
#include "textengine/undo.h"

namespace {

// Copies the text into a fresh owner. Null text or zero length gives an empty string, and if the
// string cannot be allocated the half-built owner is freed and null returned, so a non-null result
// has a text.
qv_smart_string* smart_string_new(const char* text, uint64_t length) {
  auto* s = static_cast<qv_smart_string*>(std::calloc(1, sizeof(qv_smart_string)));
  if (!s) return nullptr;
  s->text = d_string_new("");
  if (!s->text) {
    std::free(s);
    return nullptr;
  }
  if (text && length) {
    textengine::reserve_text(s->text, length);
    d_string_append_bytes(s->text, text, length);
  }
  // Both at 0 satisfies the cache invariant: no bytes precede offset 0, so no UTF-16 units do
  // either.
  s->cached_bytes = {0, 0};
  s->cached_chars = {0, 0};
  return s;
}

// Null is accepted because qv_new hands a partly built handle to qv_free.
void smart_string_free(qv_smart_string* s) {
  if (!s) return;
  d_string_free(s->text, true);
  std::free(s);
}

}  // namespace

_Quivera* qv_new(const char* text, uint64_t length, qv_options options) noexcept {
  // Zeroing leaves every owned pointer null, so qv_free can run from the failure branch below
  // whichever allocation failed.
  auto* h = static_cast<_Quivera*>(std::calloc(1, sizeof(_Quivera)));
  if (!h) return nullptr;
  // Resolved before the copy, since QV_NOT_FOUND would otherwise be taken as a byte count; strlen
  // is skipped for null text.
  if (length == QV_NOT_FOUND) length = text ? std::strlen(text) : 0;
  h->smart_string = smart_string_new(text, length);
  h->options = options;
  // Zeroed fields would read as an empty range at byte 0, not as "no range".
  h->replaced_range = no_range;
  h->new_range = no_range;
  h->selections = qv_range_array_new(16);
  h->remembered_selections = qv_range_array_new(16);
  h->selection_replaced = qv_range_array_new(16);
  h->selection_new = qv_range_array_new(16);
  h->selection_results = qv_range_array_new(16);
  h->shadow = d_string_new("");
  if (!h->smart_string || !h->selections || !h->remembered_selections || !h->selection_replaced ||
      !h->selection_new || !h->selection_results || !h->shadow) {
    qv_free(h);
    return nullptr;
  }
  // The setup from here on runs only once the text, arrays and shadow all exist.
  qv_reset_undo_stack(h);
  const range start = {0, 0};
  qv_set_selections(h, &start, 1);
  h->selection = start;
  qv_reset_smart_pairs(h);
  qv_init_critic_stamp(h);
  if (h->options & TRACK_CHANGES) qv_rebuild_critic_tree(h);
  qv_recount_statistics(h);
  qv_init_highlight_cache(h);
  textengine::rebuild_shadow_text(h);
  if (h->options & SMART_DEBUG) {
    std::fprintf(stderr, "libQuivera Debug (%p)\n", static_cast<void*>(h));
    std::fprintf(stderr, "%s\n", "qv_new");
    std::fprintf(stderr, "options: %lu\n", static_cast<unsigned long>(options));
    std::fprintf(stderr, "=======\n%s\n=======\n", h->smart_string->text->text);
  }
  return h;
}

// Members go first and the struct last, because the critic and highlight cleanups take the handle
// itself.
void qv_free(_Quivera* handle) noexcept {
  if (!handle) return;
  smart_string_free(handle->smart_string);
  qv_range_array_free(handle->selections);
  qv_range_array_free(handle->remembered_selections);
  qv_range_array_free(handle->selection_replaced);
  qv_range_array_free(handle->selection_new);
  qv_range_array_free(handle->selection_results);
  std::free(handle->replaced_text);
  qv_tst_free(handle->external_completions);
  qv_tst_free(handle->internal_completions);
  qv_tst_free(handle->custom_completions);
  // Triggers and key bindings own their malloc'd expansions, so these two trees release payloads
  // as well as nodes.
  qv_tst_free_with_payloads(handle->triggers);
  qv_tst_free_with_payloads(handle->key_bindings);
  if (handle->shadow) d_string_free(handle->shadow, true);
  qv_free_critic_state(handle);
  qv_free_highlight_tree(handle);
  qv_undo_chain_free(handle->first_undo);
  std::free(handle);
}

qv_options qv_get_options(const _Quivera* handle) noexcept { return handle ? handle->options : 0; }

// Counts are recounted only on an off-to-on change of KEEP_COUNTS; if it was already on, they stay
// as they are.
void qv_set_options(_Quivera* handle, qv_options options) noexcept {
  if (!handle) return;
  if (!(options & KEEP_COUNTS)) {
    handle->char_count = handle->word_count = handle->line_count = handle->para_count = 0;
  } else if (!(handle->options & KEEP_COUNTS)) {
    // Set early so that the recount runs with counting enabled.
    handle->options |= KEEP_COUNTS;
    qv_recount_statistics(handle);
  }
  // RECORD_UNDO comes from the handle, the rest from the argument: 0x40001 with options 0x2
  // becomes 0x40002.
  handle->options = (options & ~RECORD_UNDO) | (handle->options & RECORD_UNDO);
}

// True only when all the bits are set: options 0x1 tested with 0x3 gives false.
bool qv_options_are_enabled(const _Quivera* handle, qv_options bits) noexcept {
  return handle && (handle->options & bits) == bits;
}

// Unlike qv_set_options, this can change RECORD_UNDO and leaves the counts untouched.
void qv_enable_options(_Quivera* handle, qv_options bits) noexcept {
  if (handle) handle->options |= bits;
}

void qv_disable_options(_Quivera* handle, qv_options bits) noexcept {
  if (handle) handle->options &= ~bits;
}

// Flips each bit on its own: 0x5 toggled with 0x3 gives 0x6.
void qv_toggle_options(_Quivera* handle, qv_options bits) noexcept {
  if (handle) handle->options ^= bits;
}

bool qv_is_dirty(const _Quivera* handle) noexcept { return handle && handle->dirty; }

void qv_set_clean(_Quivera* handle) noexcept {
  if (handle) handle->dirty = 0;
}

// Keeps the low eight bits, so 0x102 is stored as 0x02.
void qv_set_debug_level(_Quivera* handle, int level) noexcept {
  if (handle) handle->debug_level = static_cast<uint8_t>(level & 0xFF);
}

void qv_set_undo_coalesce_level(_Quivera* handle, int16_t level) noexcept {
  if (handle) handle->coalesce_level = level;
}

range qv_replaced_range(const _Quivera* handle) noexcept {
  return handle ? handle->replaced_range : no_range;
}

range qv_new_range(const _Quivera* handle) noexcept {
  return handle ? handle->new_range : no_range;
}
