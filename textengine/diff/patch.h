// patch.h: patches, lists of changes with context that are made from two texts
// and applied to a third that may have drifted; also the change records of the
// text engine's undo history.
//
// Conventions: positions and lengths are byte counts. A patch list belongs to
// whoever holds its head: qv_patch_free() frees every patch with its diffs.
// Operations that take a diff list "ownership passes" free it with the patch;
// the others copy what they keep. Strings returned here are malloc'd and
// freed by the caller with free(). A null settings record means the defaults.
// Nothing here keeps state between calls.
#ifndef TEXTENGINE_DIFF_PATCH_H_
#define TEXTENGINE_DIFF_PATCH_H_

#include <cstdint>

#include "textengine/diff/diff.h"
#include "textengine/diff/match.h"

// One patch: its diffs, read in order from start1, turn the length1 bytes at
// start1 of the source text into the length2 bytes at start2 of the target.
struct qv_patch {
  qv_diff* diffs;         // owned
  std::uint64_t start1;   // position in the source text
  std::uint64_t start2;   // position in the target text
  std::uint64_t length1;  // bytes of the source text covered
  std::uint64_t length2;  // bytes of the target text covered
  qv_patch* next;         // the next patch, or null
};

// A new patch owning `diffs`; next is null.
qv_patch* qv_patch_new(qv_diff* diffs, std::uint64_t start1, std::uint64_t start2,
                       std::uint64_t length1, std::uint64_t length2) noexcept;
// Frees the patch, every patch after it and their diffs; null does nothing.
void qv_patch_free(qv_patch* list) noexcept;
// Deep copies of one patch (next null) or of a whole list; null for null.
qv_patch* qv_patch_copy(const qv_patch* patch) noexcept;
qv_patch* qv_patch_list_copy(const qv_patch* list) noexcept;

// The last diff of the patch; null for a null patch or an empty diff list.
qv_diff* qv_patch_last_diff(const qv_patch* patch) noexcept;
// Puts a diff list (ownership passes) after or before the patch's diffs. A
// null patch does nothing (and leaves the list with the caller).
void qv_patch_append_diffs(qv_patch* patch, qv_diff* diffs) noexcept;
void qv_patch_prepend_diffs(qv_patch* patch, qv_diff* diffs) noexcept;
// Appends a copy of one node.
void qv_patch_append_diff_copy(qv_patch* patch, const qv_diff* diff) noexcept;
// Removes and frees the first diff.
void qv_patch_drop_first_diff(qv_patch* patch) noexcept;

// Patches turning text1 into text2: diff, merge and semantic cleanups, then
// qv_patch_make_from_diffs. Null when either text is absent.
qv_patch* qv_patch_make(const char* text1, const char* text2,
                        const qv_dmp_settings* settings) noexcept;
// Patches from text1 and its diff list (the nodes are copied), each with
// patch-margin bytes of context. The list always starts with one patch record,
// possibly empty; when the last equality is at least twice the margin long it
// ends with an empty record. Null when text1 is absent.
qv_patch* qv_patch_make_from_diffs(const char* text1, const qv_diff* diffs,
                                   const qv_dmp_settings* settings) noexcept;
// The same with text1 rebuilt from the list.
qv_patch* qv_patch_make_from_diff_list(const qv_diff* diffs,
                                       const qv_dmp_settings* settings) noexcept;

// A new text: `text` with the patches applied where their context is found.
// *success is false when any patch could not be placed (the others still
// apply), and for a null list (the answer is then a copy of the text). Null
// only for a null text.
char* qv_patch_apply(const qv_patch* list, const char* text, bool* success,
                     const qv_dmp_settings* settings) noexcept;

// Rewrites each patch of the list so that every patch holds one contiguous
// change: a patch is cut at each non-empty equality inside it, the pieces
// following one another (each start is a position in the text left by the
// pieces before it). The first patch of the list keeps at most 15 bytes of
// leading equal context, later ones lose theirs; the lengths of every piece
// count exactly the bytes its diffs cover. Null does nothing.
void qv_patch_split_changes(qv_patch* list) noexcept;

// Steps of making and applying patches.
// Wraps the patch in patch-margin bytes of `text` on each side (positions by
// start2); an empty text adds nothing.
void qv_patch_add_context(qv_patch* patch, const char* text, std::uint64_t text_length,
                          const qv_dmp_settings* settings) noexcept;
// Replaces every patch covering more than match-max-bits source bytes by
// smaller ones; answers the head of the list, which may have changed.
qv_patch* qv_patch_split_max(qv_patch* list, const qv_dmp_settings* settings) noexcept;
// Moves every patch past a padding of bytes 0x01, 0x02, ... (margin of them)
// and extends the first and last patch into it; answers the padding.
char* qv_patch_add_padding(qv_patch* list, const qv_dmp_settings* settings) noexcept;

#endif  // TEXTENGINE_DIFF_PATCH_H_
