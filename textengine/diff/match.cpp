// match.cpp: shift-or (bitap) searches and the scored fuzzy matcher.
#include "textengine/diff/match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "textengine/diff/diff_list.h"

namespace textengine::diff {
namespace {

using std::string_view;

// Patterns are cut to this length so that every bitap state fits in one word.
constexpr std::size_t kMaxBitapPattern = 31;
// The matcher's distance, whatever the settings say.
constexpr std::int32_t kMatchDistance = 1000;

// Stands in when a caller passes null settings, and is the starting content of a new settings
// object. The values are positional, so their order has to follow the fields of the struct.
constexpr qv_dmp_settings kDefaults{0.5f, kMatchDistance, 31, 0.5f, 4};

// True means the caller must give up and answer null. The searches test bit `length` of a 64-bit
// state, so bits 0 to `length` all have to fit; 31 still passes. The message repeats the limit as
// text and has to change along with the constant.
bool refuse_long_pattern(std::size_t length) {
  if (length <= kMaxBitapPattern) return false;
  std::fputs("bitap search pattern > 31 characters.\n", stderr);
  return true;
}

// Bit i of a byte's mask is clear where pattern byte i is that byte.
using alphabet = std::array<std::uint64_t, 256>;

// With `reversed`, bit 0 stands for the last pattern byte, so a scan from the end of the text
// towards its start can use the same shift step as a forward scan.
alphabet masks(string_view pattern, bool reversed) {
  alphabet m;
  m.fill(~std::uint64_t{0});
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c =
        static_cast<unsigned char>(reversed ? pattern[pattern.size() - 1 - i] : pattern[i]);
    m[c] &= ~(std::uint64_t{1} << i);
  }
  return m;
}

// Approximate shift-or states, one word per error level (Wu-Manber).
class fuzzy_states {
 public:
  // A clear bit k means that the first k pattern bytes, in scan order, have matched up to the
  // current text byte. Bit 0 starts clear because the empty prefix matches anywhere.
  explicit fuzzy_states(int errors)
      : states_(static_cast<std::size_t>(errors) + 1, ~std::uint64_t{1}) {}

  // Advances every level over one byte; answers whether level k now holds a
  // complete match of `length` bytes.
  bool step(std::uint64_t mask, std::size_t length) {
    std::uint64_t old_below = states_[0];
    states_[0] = (states_[0] | mask) << 1;
    for (std::size_t d = 1; d < states_.size(); ++d) {
      // The next level needs this level's value from before the byte for its substitution and
      // insertion terms, while its deletion term reads the value just updated. Levels must
      // therefore be advanced from 0 upwards.
      const std::uint64_t old = states_[d];
      states_[d] = ((old | mask) << 1)      // match
                   & (old_below << 1)       // substitution
                   & (states_[d - 1] << 1)  // deletion of a pattern byte
                   & old_below;             // insertion of a text byte
      old_below = old;
    }
    // The last level is the loosest: it also accepts matches with fewer errors, so it is the only
    // one that needs testing.
    return (states_.back() & (std::uint64_t{1} << length)) == 0;
  }

 private:
  std::vector<std::uint64_t> states_;
};

// Finds the last exact occurrence by scanning backwards. For "ab" in "xab", 'b' clears bit 1, then
// 'a' clears bit 2, which is the pattern length, and the answer is offset 1. An empty pattern
// gives the start of the text, not its end.
const char* rfind_exact(string_view text, string_view pattern) {
  if (pattern.empty()) return text.data();
  if (refuse_long_pattern(pattern.size())) return nullptr;
  const alphabet m = masks(pattern, true);
  std::uint64_t state = ~std::uint64_t{1};
  for (std::size_t i = text.size(); i-- > 0;) {
    state = (state | m[static_cast<unsigned char>(text[i])]) << 1;
    if ((state & (std::uint64_t{1} << pattern.size())) == 0) return text.data() + i;
  }
  return nullptr;
}

const char* rfind_fuzzy(string_view text, string_view pattern, int errors) {
  if (pattern.empty()) return text.data();
  if (refuse_long_pattern(pattern.size())) return nullptr;
  const alphabet m = masks(pattern, true);
  fuzzy_states states(std::max(errors, 0));
  for (std::size_t i = text.size(); i-- > 0;) {
    // Scanning backwards, the byte that completes a match is its first byte in the text, so its
    // position can be returned as it is.
    if (states.step(m[static_cast<unsigned char>(text[i])], pattern.size())) return text.data() + i;
  }
  return nullptr;
}

struct matcher {
  string_view text;
  std::size_t pattern_length;
  std::int64_t location;
  std::int32_t distance;

  // Lower is better: the share of wrong pattern bytes plus the distance from the expected place.
  // One error in 4 bytes, 100 bytes away at distance 1000, gives 0.25 + 0.1 = 0.35. The pattern
  // must not be empty, as its length is a divisor.
  double score(int errors, std::int64_t at) const {
    const double accuracy = static_cast<double>(errors) / static_cast<double>(pattern_length);
    if (distance == 0) return at == location ? accuracy : 1.0;
    return accuracy + static_cast<double>(std::llabs(at - location)) / distance;
  }
};

// Exact hits on both sides of the location come first and set the score to beat; then each error
// level is searched in a window around the location. The pattern must be NUL-terminated as well as
// measured, because the forward search runs to its NUL. Patterns over 31 bytes get only that
// forward search.
const char* match_bitap(string_view text, const char* pattern, std::size_t pattern_length,
                        std::int64_t location, std::int32_t distance,
                        const qv_dmp_settings& settings) {
  location = std::clamp<std::int64_t>(location, 0, static_cast<std::int64_t>(text.size()));
  const auto loc = static_cast<std::size_t>(location);
  if (pattern_length == 0) return text.data() + loc;
  const matcher m{text, pattern_length, location, distance};
  const char* best = nullptr;
  double best_score = 10.0;

  // Exact occurrences after and before the expected location.
  const std::size_t whole = std::strlen(pattern);
  if (const void* hit = memmem(text.data() + loc, text.size() - loc, pattern, whole)) {
    best = static_cast<const char*>(hit);
    // A hit right at the location scores 0, so no other search could improve on it.
    if (best == text.data() + loc) return best;
    best_score = m.score(0, best - text.data());
  }
  const string_view exact(pattern, pattern_length);
  // The slice ends where a match starting at the location would end, so later starts are left to
  // the forward search.
  if (const char* hit = rfind_exact(text.substr(0, loc + pattern_length), exact)) {
    const double s = m.score(0, hit - text.data());
    // The strict comparison keeps the forward hit on a tie, such as hits 4 bytes before and 4
    // bytes after the location.
    if (s < best_score) best = hit, best_score = s;
  }
  // An exact hit already found narrows the windows below, since a fuzzy hit is only useful if it
  // scores better. Fuzzy hits do not lower this value further.
  const double threshold = std::min<double>(settings.match_threshold, best_score);

  // Per error level, the widest window in which such a match could still
  // score under the threshold shrinks; search it backwards.
  if (pattern_length > 1 && pattern_length <= kMaxBitapPattern) {
    const std::size_t first_width = text.size() + pattern_length;
    std::size_t bin_max = first_width, width = first_width;
    for (std::size_t e = 1; e < pattern_length; ++e) {
      std::size_t bin_mid;
      if (distance != 0) {
        std::size_t bin_min = 0;
        bin_mid = bin_max;
        // Bisects for the largest offset that still scores within the threshold. With 4 pattern
        // bytes, e = 1, distance 1000 and threshold 0.5, a starting width of 600 ends at 250, as
        // 0.25 + 0.25 = 0.5.
        while (bin_min < bin_mid) {
          const double s =
              static_cast<double>(e) / pattern_length + static_cast<double>(bin_mid) / distance;
          if (s <= threshold) {
            bin_min = bin_mid;
          } else {
            bin_max = bin_mid;
          }
          bin_mid = bin_min + (bin_max - bin_min) / 2;
        }
        // More errors never allow a wider window, so the next level starts its bisection from this
        // width.
        bin_max = bin_mid;
      } else {
        // At distance 0 a hit away from the location scores 1.0, so only a threshold of at least 1
        // makes looking elsewhere worthwhile.
        bin_mid = threshold >= 1.0 ? width : 0;
        width = bin_mid;
      }
      // The comparison keeps the unsigned subtraction from wrapping when the window reaches past
      // the start of the text.
      const std::size_t from = loc > bin_mid ? loc - bin_mid : 0;
      const std::size_t to = std::min(loc + pattern_length + bin_mid, text.size());
      if (from < to) {
        if (const char* hit =
                rfind_fuzzy(text.substr(from, to - from), exact, static_cast<int>(e))) {
          // The hit points into the whole text, so its offset needs no correction for the window.
          // It is charged for all e errors, even if it has fewer.
          const double s = m.score(static_cast<int>(e), hit - text.data());
          if (s < best_score) best = hit, best_score = s;
        }
      }
      // Higher levels could not widen an empty window again, so the search ends here.
      if (bin_mid == 0) break;
    }
  }
  // The last window is searched even at width 0, where a hit may still score over the threshold;
  // this check rejects it.
  return best && best_score <= settings.match_threshold ? best : nullptr;
}

}  // namespace
}  // namespace textengine::diff

namespace td = textengine::diff;

// Answers null when allocation fails. The caller owns the object and releases it with
// qv_dmp_settings_free().
qv_dmp_settings* qv_dmp_settings_new() noexcept {
  auto* settings = static_cast<qv_dmp_settings*>(std::malloc(sizeof(qv_dmp_settings)));
  if (settings) *settings = td::kDefaults;
  return settings;
}

void qv_dmp_settings_free(qv_dmp_settings* settings) noexcept { std::free(settings); }

// Answers a byte offset or -1, trying the cheap cases before the fuzzy matcher. Both strings must
// be NUL-terminated, because the equality test ignores the lengths.
std::int64_t qv_match_main(const char* text, std::uint64_t text_length, const char* pattern,
                           std::uint64_t pattern_length, std::int64_t expected_location,
                           const qv_dmp_settings* settings) noexcept {
  if (!text || !pattern) {
    std::fputs("Invalid match request.\n", stderr);
    return -1;
  }
  if (text_length == 0) {
    std::fputs("Empty text for match.\n", stderr);
    return -1;
  }
  if (std::strcmp(text, pattern) == 0) return 0;
  const auto loc =
      std::clamp<std::int64_t>(expected_location, 0, static_cast<std::int64_t>(text_length));
  // The length test comes first so that memcmp stays inside the text. An empty pattern matches
  // here and gives the clamped location.
  if (static_cast<std::uint64_t>(loc) + pattern_length <= text_length &&
      std::memcmp(text + loc, pattern, pattern_length) == 0) {
    return loc;
  }
  return qv_match_bitap_offset(text, pattern, loc, text_length, pattern_length, settings);
}

const char* qv_match_bitap(const char* text, const char* pattern, std::int64_t location,
                           std::int32_t distance, std::uint64_t text_length,
                           std::uint64_t pattern_length, const qv_dmp_settings* settings) noexcept {
  if (!text || !pattern) return nullptr;
  // The fuzzy states allocate, and an exception must not leave a noexcept function.
  return td::guarded([&] {
    return td::match_bitap({text, text_length}, pattern, pattern_length, location, distance,
                           settings ? *settings : td::kDefaults);
  });
}

std::int64_t qv_match_bitap_offset(const char* text, const char* pattern, std::int64_t location,
                                   std::uint64_t text_length, std::uint64_t pattern_length,
                                   const qv_dmp_settings* settings) noexcept {
  const char* hit = qv_match_bitap(text, pattern, location, td::kMatchDistance, text_length,
                                   pattern_length, settings);
  return hit ? hit - text : -1;
}

const char* qv_bitap_find(const char* text, const char* pattern,
                          std::uint64_t pattern_length) noexcept {
  if (!text || !pattern) return nullptr;
  if (pattern_length == 0) return text;
  if (td::refuse_long_pattern(pattern_length)) return nullptr;
  const td::alphabet m = td::masks({pattern, pattern_length}, false);
  std::uint64_t state = ~std::uint64_t{1};
  for (const char* p = text; *p; ++p) {
    state = (state | m[static_cast<unsigned char>(*p)]) << 1;
    // The match is noticed at its last byte, so the start lies pattern_length - 1 bytes back.
    if ((state & (std::uint64_t{1} << pattern_length)) == 0) return p + 1 - pattern_length;
  }
  return nullptr;
}

const char* qv_bitap_rfind(const char* text, std::uint64_t text_length, const char* pattern,
                           std::uint64_t pattern_length) noexcept {
  if (!text || !pattern) return nullptr;
  return td::rfind_exact({text, text_length}, {pattern, pattern_length});
}

const char* qv_bitap_find_fuzzy(const char* text, const char* pattern, std::uint64_t pattern_length,
                                int errors) noexcept {
  if (!text || !pattern) return nullptr;
  if (pattern_length == 0) return text;
  if (td::refuse_long_pattern(pattern_length)) return nullptr;
  return td::guarded([&]() -> const char* {
    const td::alphabet m = td::masks({pattern, pattern_length}, false);
    td::fuzzy_states states(std::max(errors, 0));
    for (const char* p = text; *p; ++p) {
      if (states.step(m[static_cast<unsigned char>(*p)], pattern_length)) {
        const std::size_t end = static_cast<std::size_t>(p - text);
        // Only the end of the match is known, so the start is estimated as if it were as long as
        // the pattern. "abc" with one error matches "ac" after two bytes; three bytes back would
        // lie before the text, so the text's start is returned.
        return end + 1 >= pattern_length ? p + 1 - pattern_length : text;
      }
    }
    return nullptr;
  });
}

const char* qv_bitap_rfind_fuzzy(const char* text, std::uint64_t text_length, const char* pattern,
                                 std::uint64_t pattern_length, int errors) noexcept {
  if (!text || !pattern) return nullptr;
  return td::guarded([&] {
    // Empty and overlong patterns are handled inside the search, and a negative error count is
    // treated as 0.
    return td::rfind_fuzzy({text, text_length}, {pattern, pattern_length}, errors);
  });
}
