// filters_hooks.cpp: weak fallbacks for the services that the edit path calls
// (see filters_hooks.h). Each answers as the service would when it has
// nothing to do; a strong definition elsewhere in the library wins.
#include "textengine/filters_hooks.h"

#include <cstdlib>
#include <cstring>

#include "markup/d_string.h"

#define QV_FALLBACK __attribute__((weak))

QV_FALLBACK bool qv_edit_allowed(_Quivera*, uint64_t, uint64_t, const char*, uint64_t) noexcept {
  return true;
}

QV_FALLBACK range qv_track_changes(_Quivera*, range*, DString*) noexcept {
  return {QV_NOT_FOUND, QV_NOT_FOUND};
}

QV_FALLBACK void qv_rebuild_critic_tree(_Quivera*) noexcept {}

QV_FALLBACK void qv_init_critic_stamp(_Quivera* handle) noexcept {
  if (!handle) return;
  std::free(handle->critic_stamp);
  handle->critic_stamp = strdup("%Y-%m-%d %H:%M:%S");
}

QV_FALLBACK void qv_free_critic_state(_Quivera* handle) noexcept {
  if (!handle) return;
  std::free(handle->critic_stamp);
  handle->critic_stamp = nullptr;
}

QV_FALLBACK range qv_sentence_range(_Quivera*, uint64_t, uint64_t) noexcept {
  return {QV_NOT_FOUND, QV_NOT_FOUND};
}

QV_FALLBACK void qv_cleanup_lists(_Quivera* handle, uint64_t, uint64_t, range) noexcept {
  if (!handle) return;
  handle->replaced_range = {QV_NOT_FOUND, QV_NOT_FOUND};
  handle->new_range = {QV_NOT_FOUND, QV_NOT_FOUND};
}
