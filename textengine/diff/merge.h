// merge.h: three-way merge of two texts that both descend from one base.
//
// Conventions as in diff.h: positions are bytes of UTF-8 text, texts are passed
// with their lengths, and the string returned is malloc'd, NUL-terminated and
// freed by the caller with free().
#ifndef TEXTENGINE_DIFF_MERGE_H_
#define TEXTENGINE_DIFF_MERGE_H_

#include <cstdint>

// The base with the changes of both sides (base to ours, base to theirs), each
// standing where its side made it; null when the merge fails. The merge goes
// by lines: it fails when lines one side changed overlap or touch lines the
// other changed (the same change made on both sides counts once), when the
// diff of either side needs more than `steps` bisection steps (a negative
// count sets no limit), or when a text is absent. A lone insertion or
// deletion of lines that repeat could stand anywhere along the repetition,
// and conflicts with a change of the other side within it. Where one
// line became one line on each side, the bytes of that line merge by the
// same rule, with words for lines, provided that neither side moved text
// into, out of or within it and each kept at least half of it.
char* qv_diff_merge(const char* base, std::uint64_t base_length, const char* ours,
                    std::uint64_t ours_length, const char* theirs, std::uint64_t theirs_length,
                    std::int64_t steps) noexcept;

#endif  // TEXTENGINE_DIFF_MERGE_H_
