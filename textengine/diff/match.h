// match.h: fuzzy location of a pattern in a text (bitap searches scored by
// errors and by distance from an expected location).
//
// Conventions: positions and lengths are byte counts. Searches answer a
// pointer into the text they were given, or null when nothing is found. Every
// bitap search refuses patterns of 32 bytes or more: it prints
// "bitap search pattern > 31 characters.\n" to standard error and finds
// nothing. Nothing here keeps state; a settings record is only read, so one
// record may serve several threads. A null settings record means the defaults.
#ifndef TEXTENGINE_DIFF_MATCH_H_
#define TEXTENGINE_DIFF_MATCH_H_

#include <cstdint>

// Settings of matching and of patch making and application.
struct qv_dmp_settings {
  float match_threshold;         // highest score a match may have (0 perfect, 1 hopeless)
  std::int32_t match_distance;   // stored only: the matcher always uses 1000
  std::int32_t match_max_bits;   // longest bitap pattern; size limit of split patches
  float patch_delete_threshold;  // highest share of changed bytes a long patch may meet
  std::int32_t patch_margin;     // context bytes around each patch; padding length
};

// A new record with the defaults 0.5, 1000, 31, 0.5 and 4; the caller frees it
// with qv_dmp_settings_free(). Null when allocation fails.
qv_dmp_settings* qv_dmp_settings_new() noexcept;
void qv_dmp_settings_free(qv_dmp_settings* settings) noexcept;

// The best location of the pattern near `expected_location`, or -1. An absent
// text or pattern prints "Invalid match request.\n" and an empty text
// "Empty text for match.\n" to standard error.
std::int64_t qv_match_main(const char* text, std::uint64_t text_length, const char* pattern,
                           std::uint64_t pattern_length, std::int64_t expected_location,
                           const qv_dmp_settings* settings) noexcept;

// The best match of the pattern scored against `location` and `distance`
// (0: only the location itself scores below 1), or null when none scores at
// most the match threshold. The exact-match step reads the pattern up to its
// NUL, so a prefix of a longer NUL-terminated text is looked up whole first.
const char* qv_match_bitap(const char* text, const char* pattern, std::int64_t location,
                           std::int32_t distance, std::uint64_t text_length,
                           std::uint64_t pattern_length, const qv_dmp_settings* settings) noexcept;

// qv_match_bitap with distance 1000, as an offset into the text or -1.
std::int64_t qv_match_bitap_offset(const char* text, const char* pattern, std::int64_t location,
                                   std::uint64_t text_length, std::uint64_t pattern_length,
                                   const qv_dmp_settings* settings) noexcept;

// Exact forward search in a NUL-terminated text; the text itself for an empty
// pattern.
const char* qv_bitap_find(const char* text, const char* pattern,
                          std::uint64_t pattern_length) noexcept;
// Exact backward search: the start of the last occurrence; the text itself for
// an empty pattern.
const char* qv_bitap_rfind(const char* text, std::uint64_t text_length, const char* pattern,
                           std::uint64_t pattern_length) noexcept;
// Forward search allowing `errors` substitutions, insertions and deletions in a
// NUL-terminated text: end of the first match - pattern length + 1, clamped at
// the text's start.
const char* qv_bitap_find_fuzzy(const char* text, const char* pattern, std::uint64_t pattern_length,
                                int errors) noexcept;
// Backward search allowing `errors` errors: reading from the text's end, the
// first position at which an approximate occurrence is complete, that is the
// first byte of the occurrence nearest to the end (with an error at the
// pattern's first byte, possibly one byte after where it starts).
const char* qv_bitap_rfind_fuzzy(const char* text, std::uint64_t text_length, const char* pattern,
                                 std::uint64_t pattern_length, int errors) noexcept;

#endif  // TEXTENGINE_DIFF_MATCH_H_
