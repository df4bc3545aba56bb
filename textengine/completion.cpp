// completion.cpp: the handle's completion trees and candidate lists.
#include "textengine/completion.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "markup/d_string.h"
#include "textengine/case_patterns.h"
#include "textengine/handle_internal.h"
#include "textengine/tst_internal.h"

namespace textengine {
namespace {

using c_string = std::unique_ptr<char, decltype(&std::free)>;

// Takes over a string from malloc so that it is freed on each way out of the scope, exceptions
// included; a null pointer is held without calling free.
c_string own(char* s) { return c_string(s, &std::free); }

// The pointer is taken by reference and nulled, so that the next insertion starts a new tree
// instead of following the freed one.
void empty_tree(qv_tst*& tree) {
  qv_tst_free(tree);
  tree = nullptr;
}

// Brings the internal tree up to date with the text; the prefix being typed
// is itself a word of the text and must not complete to itself.
void refresh_internal(_Quivera* h, const char* prefix) {
  // The tree is kept from call to call while this flag is set, so a change of the text has to
  // clear it before new words can appear.
  if (h->internal_current) return;
  empty_tree(h->internal_completions);
  qv_tst_add_words(&h->internal_completions, h->smart_string->text->text, h);
  qv_tst_remove(&h->internal_completions, prefix);
  h->internal_current = 1;
}

}  // namespace
}  // namespace textengine

void qv_add_completion_word(_Quivera* handle, const char* word) noexcept {
  if (handle == nullptr || word == nullptr) return;
  qv_tst_insert(&handle->external_completions, word, handle);
}

void qv_add_completion_word_list(_Quivera* handle, const char* list) noexcept {
  if (handle == nullptr || list == nullptr) return;
  qv_tst_add_lines(&handle->external_completions, list, handle);
}

void qv_replace_completion_word_list(_Quivera* handle, const char* list) noexcept {
  if (handle == nullptr || list == nullptr) return;
  // A null list has already returned and keeps the old words; an empty one gets this far and still
  // drops them.
  textengine::empty_tree(handle->external_completions);
  qv_add_completion_word_list(handle, list);
}

void qv_add_completion_words_from_text(_Quivera* handle, const char* text) noexcept {
  if (handle == nullptr || text == nullptr) return;
  qv_tst_add_words(&handle->external_completions, text, handle);
}

void qv_replace_completion_words_from_text(_Quivera* handle, const char* text) noexcept {
  if (handle == nullptr || text == nullptr) return;
  textengine::empty_tree(handle->external_completions);
  qv_add_completion_words_from_text(handle, text);
}

void qv_erase_custom_completions(_Quivera* handle) noexcept {
  if (handle != nullptr) textengine::empty_tree(handle->custom_completions);
}

void qv_add_custom_completion_word(_Quivera* handle, const char* word) noexcept {
  if (handle == nullptr || word == nullptr) return;
  qv_tst_insert(&handle->custom_completions, word, handle);
}

char* qv_fuzzy_completions(_Quivera* handle, const char* prefix, bool full_scoring,
                           bool match_empty, int tolerance) noexcept {
  using textengine::own;
  if (handle == nullptr || prefix == nullptr) return nullptr;
  if (*prefix == '\0' && !match_empty) return nullptr;
  // std::string may throw when memory runs out, and an exception leaving a noexcept function would
  // end the program; the catch turns it into a null result.
  try {
    const bool internal = (handle->options & SMART_INTERNAL_COMPLETE) != 0;
    const bool external = (handle->options & SMART_EXTERNAL_COMPLETE) != 0;
    if (internal) textengine::refresh_internal(handle, prefix);
    // External words first; an LF only between two lists that both hold words,
    // so no empty candidate appears.
    std::string joined;
    auto add = [&](const qv_tst* tree) {
      const auto list = own(qv_tst_all_matches(tree, prefix, tolerance));
      if (!list || *list == '\0') return;
      // If no external word matches and the text offers "cab", joined is still empty here and
      // becomes "cab" with no leading LF; after an external "cat" it becomes "cat", LF, "cab".
      if (!joined.empty()) joined += '\n';
      joined += list.get();
    };
    if (external) add(handle->external_completions);
    if (internal) add(handle->internal_completions);
    char* ordered = qv_fuzzy_match(prefix, joined.c_str(), full_scoring);
    if (ordered == nullptr) return nullptr;
    const uint16_t code = qv_case_pattern(prefix, uint64_t(-1));
    // Searching and ordering used the prefix as typed; its case is put on the finished list, and
    // for these two patterns alone. Otherwise the candidates keep their own case.
    if (code == QV_CASE_UPPER || code == QV_CASE_INITIAL) {
      qv_apply_case_pattern(ordered, joined.size(), code);
    }
    return ordered;
  } catch (...) {
    return nullptr;
  }
}

char* qv_fuzzy_custom_completions(_Quivera* handle, const char* prefix, bool full_scoring,
                                  bool match_empty) noexcept {
  using textengine::own;
  if (handle == nullptr || prefix == nullptr) return nullptr;
  if (*prefix == '\0' && !match_empty) return nullptr;
  // Unlike qv_fuzzy_completions, this path consults no option bits, takes no tolerance and leaves
  // the case of the result alone.
  const auto list = own(qv_tst_subsequence_matches(handle->custom_completions, prefix));
  if (!list) return nullptr;
  // The list is freed on return, so the result has to be a separate string; it passes to the
  // caller.
  return qv_fuzzy_match(prefix, list.get(), full_scoring);
}
