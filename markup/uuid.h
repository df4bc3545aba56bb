// uuid.h: random identifiers and the private pseudo-random stream.
//
// uuid_random_string draws from the process-wide rand(); lagged_random_next is
// the engine's own generator (used to scramble e-mail addresses). Both are
// process-wide; lagged_random_next may be called from any thread.
#ifndef MARKUP_UUID_H_
#define MARKUP_UUID_H_

#include <cstdint>

// A new 37-byte string: a random version-4 UUID in lower-case hexadecimal
// with hyphens. The caller frees it; null when memory runs out.
char* uuid_random_string() noexcept;
// The 16 bytes in the same layout; the caller frees it.
char* uuid_string_from_bytes(const unsigned char bytes[16]) noexcept;
// Seeds rand() from the processor clock and the time of day.
void random_seed_from_time() noexcept;
// The 96-bit mix of three numbers; returns the final c.
std::uint64_t random_mix(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept;
// Next number of the private lagged-Fibonacci generator: 0 to 2^30 - 1.
long lagged_random_next() noexcept;

#endif  // MARKUP_UUID_H_
