// filters_hooks.cpp: weak fallbacks for the services that the edit path calls
// (see filters_hooks.h). Each answers as the service would when it has
// nothing to do; a strong definition elsewhere in the library wins.
#include "textengine/filters_hooks.h"

#include <cstdlib>
#include <cstring>

#include "markup/d_string.h"

#define QV_FALLBACK __attribute__((weak))

QV_FALLBACK range qv_sentence_range(_Quivera*, uint64_t, uint64_t) noexcept {
  return {QV_NOT_FOUND, QV_NOT_FOUND};
}

QV_FALLBACK void qv_cleanup_lists(_Quivera* handle, uint64_t, uint64_t, range) noexcept {
  if (!handle) return;
  handle->replaced_range = {QV_NOT_FOUND, QV_NOT_FOUND};
  handle->new_range = {QV_NOT_FOUND, QV_NOT_FOUND};
}
