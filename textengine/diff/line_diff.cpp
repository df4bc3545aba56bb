// line_diff.cpp: Myers' middle-snake bisection over line numbers.
//
// The byte diff's search (middle_snake_p.h), on numbers instead of bytes: common
// ends are set aside, the rest is bisected at the point where the forward
// and the reverse paths meet, and both halves are diffed in turn.
#include "textengine/diff/line_diff.h"

#include <algorithm>
#include <utility>

#include "textengine/diff/middle_snake_p.h"

namespace textengine::diff {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::vector<std::uint32_t> line_numbering::number(const std::vector<std::string_view>& lines) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(lines.size());
  numbers_.reserve(numbers_.size() + lines.size());
  for (const std::string_view line : lines) {
    const auto [at, added] =
        numbers_.try_emplace(line, static_cast<std::uint32_t>(numbers_.size()));
    numbers.push_back(at->second);
  }
  return numbers;
}

namespace {

using i64 = std::int64_t;

class matcher {
 public:
  matcher(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, i64& steps)
      : a_(a), b_(b), steps_(steps) {
    match_.kept_a.assign(a.size(), false);
    match_.kept_b.assign(b.size(), false);
  }

  std::optional<line_match> run() && {
    diff(0, a_.size(), 0, b_.size());
    if (cut_) return std::nullopt;
    return std::move(match_);
  }

 private:
  void keep(std::size_t i, std::size_t j) {
    match_.kept_a[i] = true;
    match_.kept_b[j] = true;
  }

  void diff(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) keep(a0++, b0++);
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) keep(--a1, --b1);
    if (a0 == a1 || b0 == b1 || cut_) return;
    const std::optional<std::pair<std::size_t, std::size_t>> split = bisect(a0, a1, b0, b1);
    if (!split) return;
    diff(a0, split->first, b0, split->second);
    diff(split->first, a1, split->second, b1);
  }

  // The point (x, y) where a shortest edit path crosses the middle, or none
  // when the parts share nothing or the steps ran out.
  std::optional<std::pair<std::size_t, std::size_t>> bisect(std::size_t a0, std::size_t a1,
                                                            std::size_t b0, std::size_t b1) {
    const middle_snake middle =
        find_middle_snake(a_.subspan(a0, a1 - a0), b_.subspan(b0, b1 - b0), steps_);
    if (middle.end == middle_snake::end_kind::cut) cut_ = true;
    if (middle.end != middle_snake::end_kind::met) return std::nullopt;
    return std::pair(a0 + static_cast<std::size_t>(middle.x),
                     b0 + static_cast<std::size_t>(middle.y));
  }

  std::span<const std::uint32_t> a_, b_;
  i64& steps_;
  bool cut_ = false;
  line_match match_;
};

}  // namespace

std::optional<line_match> match_lines(std::span<const std::uint32_t> a,
                                      std::span<const std::uint32_t> b, std::int64_t& steps) {
  return matcher(a, b, steps).run();
}

}  // namespace textengine::diff
