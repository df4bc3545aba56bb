// diff.h: the difference between two byte strings as a list of edit operations.
//
// Conventions for every operation declared below:
// (1) Positions and lengths are byte counts; texts are UTF-8 bytes. Texts
//     passed with a length need no NUL at that length; texts passed without
//     one are NUL-terminated.
// (2) A list belongs to whoever holds its head: nodes and texts are freed
//     together by qv_diff_free(). Byte strings returned here are malloc'd,
//     NUL-terminated, and freed by the caller with free().
// (3) An absent (null) text gives an absent list, 0 or a null string.
// (4) Nothing here keeps state between calls; separate lists may be worked on
//     by separate threads at once.
#ifndef TEXTENGINE_DIFF_DIFF_H_
#define TEXTENGINE_DIFF_DIFF_H_

#include <cstdint>

// Diff operations; the inverse of an operation is 4 - operation.
enum : std::int32_t { QV_DIFF_DELETE = 1, QV_DIFF_EQUAL = 2, QV_DIFF_INSERT = 3 };

// One node of a singly linked diff list. text1 of a list is the concatenation
// of its equal and delete texts, text2 that of its equal and insert texts.
struct qv_diff {
  std::int32_t operation;  // QV_DIFF_DELETE, QV_DIFF_EQUAL or QV_DIFF_INSERT
  char* text;              // owned, NUL-terminated (may be empty)
  qv_diff* next;           // the following node, or null
};

// A new node holding a NUL-terminated copy of `length` bytes; next is null.
qv_diff* qv_diff_new(std::int32_t operation, const char* bytes, std::uint64_t length) noexcept;

// Frees every node of the list and its text; null does nothing.
void qv_diff_free(qv_diff* list) noexcept;

// The cleaned diff of two byte ranges: core diff, merge cleanup, then moving
// every edit boundary out of the middle of UTF-8 sequences. The list starts
// and ends with an equal node (either may be empty); between two equal nodes
// stands at most one delete node followed by at most one insert node, none of
// them empty. Null when either text is absent.
qv_diff* qv_diff_main(const char* text1, const char* text2, std::uint64_t length1,
                      std::uint64_t length2) noexcept;
qv_diff* qv_diff_main_cstr(const char* text1, const char* text2) noexcept;

// The raw diff (common prefix and suffix, then the compute step), no cleanup.
qv_diff* qv_diff_core(const char* text1, const char* text2, std::uint64_t length1,
                      std::uint64_t length2) noexcept;

// The raw diff of two texts that share no common prefix or suffix.
qv_diff* qv_diff_compute(const char* text1, const char* text2, std::uint64_t length1,
                         std::uint64_t length2) noexcept;

// Myers' middle-snake bisection, without a deadline.
qv_diff* qv_diff_bisect(const char* text1, const char* text2, std::uint64_t length1,
                        std::uint64_t length2) noexcept;

// The raw diffs of (text1[0, x), text2[0, y)) and of the rests, joined.
qv_diff* qv_diff_bisect_split(const char* text1, const char* text2, std::uint64_t length1,
                              std::uint64_t length2, std::uint64_t x, std::uint64_t y) noexcept;

// The cleanups take the list over and answer the cleaned list, whose head may
// differ: use only the returned head afterwards.
//
// Merges runs of edits into one delete followed by one insert, factors their
// common prefix and suffix into the equalities, and slides single edits over
// neighbouring equalities where that removes one.
qv_diff* qv_diff_cleanup_merge(qv_diff* list) noexcept;
// Turns equalities that are short compared with the edits around them into
// edits, merges, then aligns edits to word and line boundaries.
qv_diff* qv_diff_cleanup_semantic(qv_diff* list) noexcept;
// Slides single edits between two equalities to the best scoring boundary.
// Edits stay on UTF-8 character boundaries; equalities left empty stay.
qv_diff* qv_diff_cleanup_semantic_lossless(qv_diff* list) noexcept;
// Moves every edit boundary that falls inside a UTF-8 sequence to the start of
// that sequence (or past its end), keeping text1 and text2 unchanged.
qv_diff* qv_diff_fix_utf8_boundaries(qv_diff* list) noexcept;

// text1 (equal and delete texts) or text2 (equal and insert texts) of a list.
char* qv_diff_text1(const qv_diff* list) noexcept;
char* qv_diff_text2(const qv_diff* list) noexcept;

// The location in text2 that corresponds to `location` in text1; a location
// inside a deletion maps to where the deletion was.
std::uint64_t qv_diff_x_index(const qv_diff* list, std::uint64_t location) noexcept;

// Changed bytes: per run between equalities the larger of the deleted and
// inserted byte counts, summed.
std::uint64_t qv_diff_levenshtein(const qv_diff* list) noexcept;

// The list rendered as CriticMarkup: a delete directly followed by an insert
// as a substitution, other deletes and inserts on their own. No escaping.
char* qv_diff_to_critic(const qv_diff* list) noexcept;

// Shared leading bytes of two texts (comparison stops at either NUL), and the
// shared trailing bytes of what follows that prefix in each, so that the two
// never overlap. Both 0 when either text is absent.
void qv_common_prefix_suffix(const char* a, const char* b, std::uint64_t* prefix,
                             std::uint64_t* suffix) noexcept;
std::uint64_t qv_common_prefix(const char* a, const char* b) noexcept;
std::uint64_t qv_common_suffix(const char* a, const char* b) noexcept;

// Knuth-Morris-Pratt search: the first occurrence of the pattern in the text,
// the text itself for an empty pattern, null when the pattern is longer than
// the text or absent from it.
const char* qv_kmp_search(const char* text, std::uint64_t text_length, const char* pattern,
                          std::uint64_t pattern_length) noexcept;

// How good a split between the end of `one` and the start of `two` is: 6 at
// the edge of a text, 5 at a blank line, 4 at a line end, 3 after punctuation
// before a blank, 2 at a blank, 1 at other non-alphanumerics, 0 inside a word.
int qv_diff_boundary_score(const char* one, const char* two) noexcept;
// Whether the text ends in a blank line (line feeds with only carriage returns
// between them) or starts with one.
bool qv_blank_line_end(const char* text, std::uint64_t length) noexcept;
bool qv_blank_line_start(const char* text, std::uint64_t length) noexcept;

// Length of the incomplete UTF-8 sequence at the end of a text: its trailing
// continuation bytes, plus the lead byte before them when there is one.
std::uint64_t qv_utf8_tail_length(const char* text, std::uint64_t length) noexcept;

// Node text edits; a null node does nothing, a count past the text empties it.
void qv_diff_prepend_text(qv_diff* node, const char* bytes, std::uint64_t length) noexcept;
void qv_diff_append_text(qv_diff* node, const char* bytes, std::uint64_t length) noexcept;
void qv_diff_drop_front(qv_diff* node, std::uint64_t count) noexcept;
void qv_diff_drop_back(qv_diff* node, std::uint64_t count) noexcept;

// Appends copies of the nodes of `from` at the end of `list`; answers the
// head (a copy of `from` when `list` is null).
qv_diff* qv_diff_list_append_copy(qv_diff* list, const qv_diff* from) noexcept;

#endif  // TEXTENGINE_DIFF_DIFF_H_
