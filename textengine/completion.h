// completion.h: completion words of a handle and the candidates offered for a
// typed prefix.
//
// A handle keeps three word trees: external words given by the application,
// internal words collected from its own text (rebuilt when the text changed),
// and a custom dictionary. Candidate lists are malloc'd NUL-terminated texts
// with one word per line, joined by LF without a final one; the caller frees
// them. A null handle, word or text does nothing (null for lists).
#ifndef TEXTENGINE_COMPLETION_H_
#define TEXTENGINE_COMPLETION_H_

#include <cstdint>

#include "textengine/handle.h"

void qv_add_completion_word(_Quivera* handle, const char* word) noexcept;
// The largest word-list file the editor reads into a handle: some millions
// of words, a whole language's forms.
inline constexpr uint64_t kWordListFileLimit = uint64_t{32} << 20;
// One word or phrase per line.
void qv_add_completion_word_list(_Quivera* handle, const char* list) noexcept;
void qv_replace_completion_word_list(_Quivera* handle, const char* list) noexcept;
// Every word of the text.
void qv_add_completion_words_from_text(_Quivera* handle, const char* text) noexcept;
void qv_replace_completion_words_from_text(_Quivera* handle, const char* text) noexcept;
void qv_erase_custom_completions(_Quivera* handle) noexcept;
void qv_add_custom_completion_word(_Quivera* handle, const char* word) noexcept;

// Candidates for prefix from the external words (SMART_EXTERNAL_COMPLETE) and
// the words of the text (SMART_INTERNAL_COMPLETE), each the subsequence
// matches and the words within `tolerance` edits, ordered by fuzzy score
// (full_scoring picks the recursive score) and given the prefix's capitals.
// An empty prefix gives null unless match_empty is set.
char* qv_fuzzy_completions(_Quivera* handle, const char* prefix, bool full_scoring,
                           bool match_empty, int tolerance) noexcept;
// Subsequence matches from the custom words, ordered by fuzzy score, as stored.
char* qv_fuzzy_custom_completions(_Quivera* handle, const char* prefix, bool full_scoring,
                                  bool match_empty) noexcept;

#endif  // TEXTENGINE_COMPLETION_H_
