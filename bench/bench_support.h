// bench_support.h: generated inputs and measures shared by the benchmarks.
#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <cstddef>
#include <string>

namespace bench_support {

// A markup document of about `bytes` bytes that mixes a metadata block,
// headings, paragraphs with emphasis, strong, code spans and links, nested
// lists, block quotes, tables, code fences and footnotes. Deterministic.
std::string generate_document(std::size_t bytes);

// Resident memory of the process in MB, after returning freed memory to the
// system.
double resident_mb();
// Memory in use by the process's own allocations in MB (not counting freed
// memory kept by the allocator, libraries' pages or the web engine's own heap).
double heap_mb();

}  // namespace bench_support

#endif  // BENCH_BENCH_SUPPORT_H_
