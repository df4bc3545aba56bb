// line_diff.h: the diff of two texts by whole lines, for the three-way merge.
//
// Lines are views into the caller's text: each runs up to and including its
// line feed, and a last line without one stands on its own. Equal lines get
// one number, and the diff works on those numbers.
#ifndef TEXTENGINE_DIFF_LINE_DIFF_H_
#define TEXTENGINE_DIFF_LINE_DIFF_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace textengine::diff {

std::vector<std::string_view> split_lines(std::string_view text);

// Numbers lines so that equal lines, in any of the texts numbered by one
// numbering, get the same number.
class line_numbering {
 public:
  std::vector<std::uint32_t> number(const std::vector<std::string_view>& lines);
  std::size_t size() const { return numbers_.size(); }

 private:
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

// Which lines of `a` and of `b` belong to one longest common subsequence:
// the k-th kept line of `a` pairs with the k-th kept line of `b`.
struct line_match {
  std::vector<bool> kept_a, kept_b;
};

// Myers' bisection on line numbers; null when it needs more than `steps`
// steps (paths and snake lines, counted as the byte diff counts them; a
// negative count sets no limit). The steps taken are taken from `steps`.
std::optional<line_match> match_lines(std::span<const std::uint32_t> a,
                                      std::span<const std::uint32_t> b, std::int64_t& steps);

}  // namespace textengine::diff

#endif  // TEXTENGINE_DIFF_LINE_DIFF_H_
