// middle_snake_p.h: the middle-snake search of Myers' bisection, shared by
// the byte diff (diff.cpp) and the line diff (line_diff.cpp).
#ifndef TEXTENGINE_DIFF_MIDDLE_SNAKE_P_H_
#define TEXTENGINE_DIFF_MIDDLE_SNAKE_P_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace textengine::diff {

// Furthest reaching x per diagonal k, -1 where no path has been. Storage
// grows with the number of diagonals visited rather than with the texts, so a
// search that ends after few edits touches little memory.
class diagonals {
 public:
  explicit diagonals(std::int64_t limit) : limit_(limit) {
    grow(std::min<std::int64_t>(limit, 1024));
  }

  std::int64_t get(std::int64_t k) const { return k < -half_ || k > half_ ? -1 : x_[half_ + k]; }

  void set(std::int64_t k, std::int64_t x) {
    const std::int64_t need = k < 0 ? -k : k;
    if (need > half_) grow(std::min(limit_, std::max(need, 2 * half_)));
    x_[half_ + k] = x;
  }

 private:
  void grow(std::int64_t half) {
    std::vector<std::int64_t> wider(static_cast<std::size_t>(2 * half + 1), -1);
    if (!x_.empty()) std::copy(x_.begin(), x_.end(), wider.begin() + (half - half_));
    x_ = std::move(wider);
    half_ = half;
  }

  std::int64_t limit_;
  std::int64_t half_ = 0;
  std::vector<std::int64_t> x_;
};

struct middle_snake {
  enum class end_kind { met, cut, apart };
  end_kind end;
  // Where the paths met: a splits at x, b at y.
  std::int64_t x = 0, y = 0;
};

// Walks the forward paths from the start of `a` and `b` and the reverse paths
// from their ends, a round of each per edit count d, until they overlap at
// the point where a shortest edit path crosses the middle. `steps` (-1: no
// limit) loses one per path and one per element of its snake, down to 0 (a
// count that went below would read as no limit); when it is spent at the
// start of a round the search ends `cut`. `apart` when the
// paths never met (the sequences share nothing). `Seq` indexes like an array:
// the bytes of a string_view, the line numbers of a span.
template <class Seq>
middle_snake find_middle_snake(Seq a, Seq b, std::int64_t& steps) {
  using i64 = std::int64_t;
  using end_kind = middle_snake::end_kind;
  const i64 n1 = static_cast<i64>(a.size());
  const i64 n2 = static_cast<i64>(b.size());
  const i64 max_d = (n1 + n2 + 1) / 2;
  if (max_d == 0) return {end_kind::apart};
  diagonals v1(max_d + 1), v2(max_d + 1);
  v1.set(1, 0);
  v2.set(1, 0);
  const i64 delta = n1 - n2;
  const bool front = (delta % 2 != 0);
  const bool limited = steps >= 0;
  i64 k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  for (i64 d = 0; d < max_d; ++d) {
    if (limited && steps <= 0) return {end_kind::cut};
    for (i64 k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      i64 x1 = (k1 == -d || (k1 != d && v1.get(k1 - 1) < v1.get(k1 + 1))) ? v1.get(k1 + 1)
                                                                          : v1.get(k1 - 1) + 1;
      i64 y1 = x1 - k1;
      const i64 from1 = x1;
      while (x1 < n1 && y1 < n2 && a[x1] == b[y1]) ++x1, ++y1;
      if (limited) steps = std::max<i64>(0, steps - 1 - (x1 - from1));
      v1.set(k1, x1);
      if (x1 > n1) {
        k1end += 2;
      } else if (y1 > n2) {
        k1start += 2;
      } else if (front) {
        const i64 k2 = delta - k1;
        if (k2 >= -max_d && k2 < max_d && v2.get(k2) != -1) {
          const i64 x2 = n1 - v2.get(k2);
          if (x1 >= x2) return {end_kind::met, x1, y1};
        }
      }
    }
    for (i64 k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      i64 x2 = (k2 == -d || (k2 != d && v2.get(k2 - 1) < v2.get(k2 + 1))) ? v2.get(k2 + 1)
                                                                          : v2.get(k2 - 1) + 1;
      i64 y2 = x2 - k2;
      const i64 from2 = x2;
      while (x2 < n1 && y2 < n2 && a[n1 - x2 - 1] == b[n2 - y2 - 1]) ++x2, ++y2;
      if (limited) steps = std::max<i64>(0, steps - 1 - (x2 - from2));
      v2.set(k2, x2);
      if (x2 > n1) {
        k2end += 2;
      } else if (y2 > n2) {
        k2start += 2;
      } else if (!front) {
        const i64 k1 = delta - k2;
        if (k1 >= -max_d && k1 < max_d && v1.get(k1) != -1) {
          const i64 x1 = v1.get(k1);
          const i64 y1 = x1 - k1;
          if (x1 >= n1 - x2) return {end_kind::met, x1, y1};
        }
      }
    }
  }
  return {end_kind::apart};
}

}  // namespace textengine::diff

#endif  // TEXTENGINE_DIFF_MIDDLE_SNAKE_P_H_
