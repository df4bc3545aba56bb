// d_string.cpp: growable byte string.
#include "markup/d_string.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t kInitialSize = 1024;
// Below this size the buffer doubles; above it, it grows in steps of this
// size, bounding the over-allocation of very large documents.
constexpr uint64_t kLinearGrowthStep = 104857600;  // 100 MiB
constexpr uint64_t kWhole = static_cast<uint64_t>(-1);
constexpr uint64_t kMaxSize = static_cast<uint64_t>(PTRDIFF_MAX);

[[noreturn]] void die_on_growth(uint64_t size) {
  std::fprintf(stderr, "Error reallocating memory for d_string. Current buffer size %lu.\n",
               static_cast<unsigned long>(size));
  std::exit(1);
}

// Makes room for `added` more bytes and the NUL.
void ensure_room(DString* ds, uint64_t added) {
  const uint64_t needed = ds->length + added + 1;
  if (needed <= ds->buffer_size && needed > ds->length) return;
  // No allocation can hold more than half the address space.
  if (needed <= ds->length || needed > kMaxSize) die_on_growth(ds->buffer_size);
  uint64_t size = ds->buffer_size ? ds->buffer_size : kInitialSize;
  while (size < needed && size <= kLinearGrowthStep) size *= 2;
  if (size < needed)
    size += (needed - size + kLinearGrowthStep - 1) / kLinearGrowthStep * kLinearGrowthStep;
  char* grown = static_cast<char*>(std::realloc(ds->text, size));
  if (grown == nullptr) die_on_growth(ds->buffer_size);
  ds->text = grown;
  ds->buffer_size = size;
  markup::prefer_huge_pages(grown, size);
}

// Inserts `len` bytes at `pos` (clamped to the end), NULs included.
void insert_run(DString* ds, uint64_t pos, const char* bytes, uint64_t len) {
  if (len == 0) return;
  if (pos > ds->length) pos = ds->length;
  ensure_room(ds, len);
  std::memmove(ds->text + pos + len, ds->text + pos, ds->length - pos + 1);
  std::memcpy(ds->text + pos, bytes, len);
  ds->length += len;
}

// Formats into a new malloc'd buffer; null when the output is empty, on a
// formatting error, or when the buffer cannot be allocated.
char* format_new(const char* format, va_list args) {
  va_list probe;
  va_copy(probe, args);
  char scratch[1];
  const int n = std::vsnprintf(scratch, sizeof scratch, format, probe);
  va_end(probe);
  if (n < 1) return nullptr;
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (out == nullptr) return nullptr;
  std::vsnprintf(out, static_cast<size_t>(n) + 1, format, args);
  return out;
}

// Formats and inserts at `pos` as a NUL-terminated string; nothing when the
// text formats to nothing or cannot be allocated.
void insert_formatted(DString* ds, uint64_t pos, const char* format, va_list args) {
  char* text = format_new(format, args);
  if (text == nullptr) return;
  d_string_insert(ds, pos, text);
  std::free(text);
}

}  // namespace

void markup::prefer_huge_pages(void* memory, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (memory == nullptr || bytes < 2 * kHugePage) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void markup::prepare_for_writing(void* memory, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  if (memory == nullptr || bytes < 16 * kPage) return;
  prefer_huge_pages(memory, bytes);
  const auto from = (reinterpret_cast<std::uintptr_t>(memory) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(kPage - 1);
  // Kernels before 5.14 refuse this; the pages then fault as they are written.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

DString* d_string_new(const char* str) {
  if (str == nullptr) str = "";
  auto* ds = static_cast<DString*>(std::malloc(sizeof(DString)));
  if (ds == nullptr) return nullptr;
  const uint64_t len = std::strlen(str);
  uint64_t size = kInitialSize;
  while (size < len + 1) size *= 2;
  ds->text = static_cast<char*>(std::malloc(size));
  if (ds->text == nullptr) {
    std::free(ds);
    return nullptr;
  }
  std::memcpy(ds->text, str, len + 1);
  ds->buffer_size = size;
  ds->length = len;
  return ds;
}

char* d_string_free(DString* ds, bool free_text) {
  if (ds == nullptr) return nullptr;
  char* text = ds->text;
  std::free(ds);
  if (free_text) {
    std::free(text);
    return nullptr;
  }
  return text;
}

void d_string_append(DString* ds, const char* str) {
  if (ds == nullptr || str == nullptr) return;
  insert_run(ds, ds->length, str, std::strlen(str));
}

void d_string_detail::append_char_growing(DString* ds, char c) {
  ensure_room(ds, 1);
  ds->text[ds->length++] = c;
  ds->text[ds->length] = '\0';
}

void d_string_append_bytes(DString* ds, const char* bytes, uint64_t len) {
  if (ds == nullptr || bytes == nullptr) return;
  if (len == kWhole) len = std::strlen(bytes);
  insert_run(ds, ds->length, bytes, len);
}

void d_string_append_format(DString* ds, const char* format, ...) {
  if (ds == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  insert_formatted(ds, ds->length, format, args);
  va_end(args);
}

void d_string_prepend(DString* ds, const char* str) { d_string_insert(ds, 0, str); }

void d_string_insert(DString* ds, uint64_t pos, const char* str) {
  if (ds == nullptr || str == nullptr) return;
  insert_run(ds, pos, str, std::strlen(str));
}

void d_string_insert_char(DString* ds, uint64_t pos, char c) {
  if (ds == nullptr || c == '\0') return;
  insert_run(ds, pos, &c, 1);
}

void d_string_insert_bytes(DString* ds, uint64_t pos, const char* bytes, uint64_t len) {
  if (ds == nullptr || bytes == nullptr) return;
  if (len == kWhole) len = std::strlen(bytes);
  // Every byte of the run is kept, embedded NULs included.
  insert_run(ds, pos, bytes, len);
}

void d_string_insert_format(DString* ds, uint64_t pos, const char* format, ...) {
  if (ds == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  insert_formatted(ds, pos, format, args);
  va_end(args);
}

void d_string_erase(DString* ds, uint64_t pos, uint64_t len) {
  if (ds == nullptr || pos > ds->length || len == 0) return;
  if (len == kWhole || len >= ds->length - pos) {
    ds->length = pos;
  } else {
    std::memmove(ds->text + pos, ds->text + pos + len, ds->length - pos - len);
    ds->length -= len;
  }
  ds->text[ds->length] = '\0';
}

char* d_string_copy_substring(DString* ds, uint64_t start, uint64_t len) {
  if (ds == nullptr) return nullptr;
  if (len == kWhole) len = start > ds->length ? 0 : ds->length - start;
  if (start > ds->length || len > ds->length - start) {
    std::fprintf(stderr, "d_string: Asked to copy invalid substring range.\n");
    std::fprintf(stderr, "start: %lu  len: %lu  string: %lu\n", static_cast<unsigned long>(start),
                 static_cast<unsigned long>(len), static_cast<unsigned long>(ds->length));
    return nullptr;
  }
  char* out = static_cast<char*>(std::malloc(len + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, ds->text + start, len);
  out[len] = '\0';
  return out;
}

int64_t d_string_replace_in_range(DString* ds, uint64_t start, uint64_t len, const char* search,
                                  const char* replace) {
  if (ds == nullptr || search == nullptr || replace == nullptr || start > ds->length) return 0;
  const uint64_t search_len = std::strlen(search);
  if (search_len == 0) return 0;  // nothing to find; never loop on it
  const char* text = ds->text;
  const char* found = std::strstr(text + start, search);
  if (found == nullptr) return 0;

  uint64_t end = len == kWhole ? ds->length : start + len;
  if (end > ds->length || end < start) end = ds->length;

  // One pass over the original text. Replacing in place and searching on
  // after each replacement finds the same occurrences (inserted text is never
  // searched again), but moves the rest of the text once per occurrence.
  const uint64_t replace_len = std::strlen(replace);
  const int64_t change = static_cast<int64_t>(replace_len) - static_cast<int64_t>(search_len);
  std::string out;
  uint64_t copied = 0;
  int64_t total = 0;
  while (found != nullptr && static_cast<uint64_t>(found - text) < end) {
    const uint64_t offset = static_cast<uint64_t>(found - text);
    out.append(text + copied, offset - copied);
    out.append(replace, replace_len);
    copied = offset + search_len;
    total += change;
    found = std::strstr(text + copied, search);
  }
  if (total == 0 && copied == 0) return 0;
  out.append(text + copied, ds->length - copied);
  if (out.size() > ds->length) ensure_room(ds, out.size() - ds->length);
  std::memcpy(ds->text, out.data(), out.size());
  ds->length = out.size();
  ds->text[ds->length] = '\0';
  return total;
}
