// tst_internal.h: ternary search trees of byte strings, the store of completion words,
// expansion triggers (kept reversed) and key bindings.
//
// A tree is a pointer to its root node; null is the empty tree. Words are
// byte strings without NUL; an empty word is never stored. A word is present
// exactly when its last node carries a non-null payload. The tree owns its
// nodes; it owns the payloads only where qv_tst_free_with_payloads() is used
// (they must then come from malloc()). Split bytes compare as signed 8-bit
// values, so listing a tree in order puts bytes 0x80-0xFF before ASCII.
//
// Every operation walks the tree with loops and explicit stacks, never by
// recursion, so long words cannot exhaust the call stack. Candidate lists are
// malloc'd NUL-terminated texts, one word per line joined by LF (no final LF),
// sorted as the tree lists them, without repeats; the caller frees them.
//
// The match queries keep a flat copy of the tree's words, in tree order, in
// its root: built by the first query, reused by the next ones, kept in step
// by every insert and removal that changes the set of words (or dropped, to
// be built again) and freed with the tree. So queries take the root (never an
// inner node), and nodes are changed only through these operations.
// Not thread-safe; one tree is used by one thread at a time, queries included.
#ifndef TEXTENGINE_TST_INTERNAL_H_
#define TEXTENGINE_TST_INTERNAL_H_

#include <cstdint>
#include <string_view>

struct qv_tst {
  char split;  // compared as a signed byte
  // In a root node: the flat list of the tree's words that the queries build
  // and reuse (see below), 0 when there is none. It fills the padding after
  // split, so the record keeps its size and offsets; other nodes hold 0.
  uint64_t word_list : 56;
  void* payload;
  qv_tst* low;
  qv_tst* equal;
  qv_tst* high;
};

// Stores word with payload (non-null); an existing word's payload is replaced.
void qv_tst_insert(qv_tst** tree, const char* word, void* payload) noexcept;
// Stores word last byte first. False for an empty word and when the word is
// already there: then "Payload already set for TST node" goes to standard
// error and the old payload stays.
bool qv_tst_insert_reversed(qv_tst** tree, const char* word, void* payload) noexcept;
// The word's payload; null when absent.
void* qv_tst_lookup(const qv_tst* tree, const char* word) noexcept;
// Removes the word, prunes the nodes it alone used and returns its payload.
void* qv_tst_remove(qv_tst** tree, const char* word) noexcept;
// In a reversed tree: the payload of the longest stored word that ends text,
// with *offset (may be null) set to where that word starts in text.
void* qv_tst_match_suffix(const qv_tst* tree, const char* text, uint64_t* offset) noexcept;
void qv_tst_free(qv_tst* tree) noexcept;
// Also free()s every payload.
void qv_tst_free_with_payloads(qv_tst* tree) noexcept;

// Longest word the text scanners store; longer runs are skipped, which keeps
// the tree's size proportional to the useful words of a document.
inline constexpr uint64_t kTstMaxScannedWord = 4095;

// Stores each line of text (blanks before it skipped, blanks inside and after
// kept) as one word.
void qv_tst_add_lines(qv_tst** tree, const char* text, void* payload) noexcept;
// Stores each word of text (letters with apostrophes and hyphens); every
// East-Asian character is a word of its own.
void qv_tst_add_words(qv_tst** tree, const char* text, void* payload) noexcept;

// Words holding the pattern's bytes in order (ASCII case ignored).
char* qv_tst_subsequence_matches(const qv_tst* tree, const char* pattern) noexcept;
// Subsequence matches together with the words within `tolerance` edits of
// the pattern (a byte dropped, added, changed, or two neighbours swapped).
char* qv_tst_all_matches(const qv_tst* tree, const char* pattern, int tolerance) noexcept;

namespace textengine {

// The same operations over byte views, for callers that hold a piece of a
// larger text.
void tst_insert(qv_tst** tree, std::string_view word, void* payload);
void* tst_lookup(const qv_tst* tree, std::string_view word);
void* tst_match_suffix(const qv_tst* tree, std::string_view text, uint64_t* offset);
// Suffix match over the bytes of head followed by tail, without joining them.
void* tst_match_suffix(const qv_tst* tree, std::string_view head, std::string_view tail,
                       uint64_t* offset);

}  // namespace textengine

#endif  // TEXTENGINE_TST_INTERNAL_H_
