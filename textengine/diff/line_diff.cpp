// line_diff.cpp: Myers' middle-snake bisection over line numbers.
//
// The same search as the byte diff's, on numbers instead of bytes: common
// ends are set aside, the rest is bisected at the point where the forward
// and the reverse paths meet, and both halves are diffed in turn.
#include "textengine/diff/line_diff.h"

#include <algorithm>
#include <utility>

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
  matcher(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, i64 steps)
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
    const auto* const a = a_.data() + a0;
    const auto* const b = b_.data() + b0;
    const i64 n1 = static_cast<i64>(a1 - a0);
    const i64 n2 = static_cast<i64>(b1 - b0);
    const i64 max_d = (n1 + n2 + 1) / 2;
    const i64 width = 2 * max_d + 2;
    std::vector<i64> v1(static_cast<std::size_t>(width), -1), v2(v1);
    const auto at = [&](std::vector<i64>& v, i64 k) -> i64& {
      return v[static_cast<std::size_t>(k + max_d + 1)];
    };
    at(v1, 1) = 0;
    at(v2, 1) = 0;
    const i64 delta = n1 - n2;
    const bool front = delta % 2 != 0;
    const bool limited = steps_ >= 0;
    i64 k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (i64 d = 0; d < max_d; ++d) {
      if (limited && steps_ <= 0) {
        cut_ = true;
        return std::nullopt;
      }
      for (i64 k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        i64 x1 = (k1 == -d || (k1 != d && at(v1, k1 - 1) < at(v1, k1 + 1))) ? at(v1, k1 + 1)
                                                                            : at(v1, k1 - 1) + 1;
        i64 y1 = x1 - k1;
        const i64 from = x1;
        while (x1 < n1 && y1 < n2 && a[x1] == b[y1]) ++x1, ++y1;
        if (limited) steps_ -= 1 + (x1 - from);
        at(v1, k1) = x1;
        if (x1 > n1) {
          k1end += 2;
        } else if (y1 > n2) {
          k1start += 2;
        } else if (front) {
          const i64 k2 = delta - k1;
          if (k2 >= -max_d && k2 <= max_d && at(v2, k2) != -1 && x1 >= n1 - at(v2, k2))
            return std::pair(a0 + static_cast<std::size_t>(x1), b0 + static_cast<std::size_t>(y1));
        }
      }
      for (i64 k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        i64 x2 = (k2 == -d || (k2 != d && at(v2, k2 - 1) < at(v2, k2 + 1))) ? at(v2, k2 + 1)
                                                                            : at(v2, k2 - 1) + 1;
        i64 y2 = x2 - k2;
        const i64 from = x2;
        while (x2 < n1 && y2 < n2 && a[n1 - x2 - 1] == b[n2 - y2 - 1]) ++x2, ++y2;
        if (limited) steps_ -= 1 + (x2 - from);
        at(v2, k2) = x2;
        if (x2 > n1) {
          k2end += 2;
        } else if (y2 > n2) {
          k2start += 2;
        } else if (!front) {
          const i64 k1 = delta - k2;
          if (k1 >= -max_d && k1 <= max_d && at(v1, k1) != -1) {
            const i64 x1 = at(v1, k1);
            const i64 y1 = x1 - k1;
            if (x1 >= n1 - x2)
              return std::pair(a0 + static_cast<std::size_t>(x1),
                               b0 + static_cast<std::size_t>(y1));
          }
        }
      }
    }
    return std::nullopt;
  }

  std::span<const std::uint32_t> a_, b_;
  i64 steps_;
  bool cut_ = false;
  line_match match_;
};

}  // namespace

std::optional<line_match> match_lines(std::span<const std::uint32_t> a,
                                      std::span<const std::uint32_t> b, std::int64_t steps) {
  return matcher(a, b, steps).run();
}

}  // namespace textengine::diff
