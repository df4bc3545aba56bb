// diff_list.h: the working form of diff lists inside the diff and patch code.
//
// The public lists are singly linked C records; the algorithms work on a
// vector of (operation, text) pairs and convert at the boundary.
#ifndef TEXTENGINE_DIFF_DIFF_LIST_H_
#define TEXTENGINE_DIFF_DIFF_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textengine/diff/diff.h"

namespace textengine::diff {

struct edit {
  std::int32_t op;
  std::string text;
};
using edit_list = std::vector<edit>;

// Prints the fixed message and ends the process.
[[noreturn]] void out_of_memory() noexcept;

// Runs `work` and turns an allocation failure into out_of_memory(): the public
// functions never throw.
template <class Work>
auto guarded(Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    out_of_memory();
  }
}

// Conversions between the linked form and the working form. take_list frees
// the list it reads; to_list builds a new one (null for an empty vector).
edit_list copy_list(const qv_diff* list);
edit_list take_list(qv_diff* list);
qv_diff* to_list(const edit_list& edits);
qv_diff* new_node(std::int32_t op, std::string_view text);

// A malloc'd NUL-terminated copy, for strings handed to callers.
char* c_string(std::string_view text);

// While one lives on this thread, the diffs made here take at most `steps`
// steps together: bisection paths, and bytes that their scans, searches and
// cleanups read. A part still to diff after that becomes one deletion and
// one insertion, a correct but coarser diff. Without one a diff runs to
// completion, which for unrelated texts costs time in proportion to the
// product of their lengths.
class bisect_step_limit {
 public:
  explicit bisect_step_limit(std::int64_t steps);
  ~bisect_step_limit();
  bisect_step_limit(const bisect_step_limit&) = delete;
  bisect_step_limit& operator=(const bisect_step_limit&) = delete;

  // Whether a bisection made since this limit was set was left coarse.
  bool ran_out() const;
  // The steps still left (-1 without a limit).
  std::int64_t left() const;

 private:
  std::int64_t saved_;
  bool saved_cut_;
};

// Bytes two texts share at their start, and at their end.
std::size_t prefix_length(std::string_view a, std::string_view b);
std::size_t suffix_length(std::string_view a, std::string_view b);

// The algorithms, on the working form (see diff.h for what each does).
edit_list core(std::string_view text1, std::string_view text2);
edit_list compute(std::string_view text1, std::string_view text2);
void cleanup_merge(edit_list& edits);
void cleanup_semantic(edit_list& edits);
void cleanup_semantic_lossless(edit_list& edits);
void fix_utf8_boundaries(edit_list& edits);
// The diff changes are cut from (patches, merges): core, then the merge
// cleanup, whole UTF-8 characters and the semantic cleanup.
edit_list semantic_diff(std::string_view text1, std::string_view text2);
std::string text1_of(const edit_list& edits);
std::string text2_of(const edit_list& edits);
std::uint64_t x_index(const edit_list& edits, std::uint64_t location);
std::uint64_t levenshtein(const edit_list& edits);

}  // namespace textengine::diff

#endif  // TEXTENGINE_DIFF_DIFF_LIST_H_
