// diff_fixtures.h: helpers shared by the diff, match and patch tests: lists as
// values, and seeded random text pairs for the differential tests.
#ifndef TESTS_TEXTENGINE_DIFF_DIFF_FIXTURES_H_
#define TESTS_TEXTENGINE_DIFF_DIFF_FIXTURES_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "textengine/textengine.h"

namespace diff_fixtures {

using diff_ptr = std::unique_ptr<qv_diff, test_support::c_free<&qv_diff_free>>;
using patch_ptr = std::unique_ptr<qv_patch, test_support::c_free<&qv_patch_free>>;
using string_ptr = std::unique_ptr<char, test_support::c_free<&std::free>>;

inline constexpr std::int32_t D = QV_DIFF_DELETE;
inline constexpr std::int32_t E = QV_DIFF_EQUAL;
inline constexpr std::int32_t I = QV_DIFF_INSERT;

struct node {
  std::int32_t op;
  std::string text;
  bool operator==(const node&) const = default;
};
using nodes = std::vector<node>;

inline std::ostream& operator<<(std::ostream& out, const node& n) {
  return out << (n.op == D ? "-" : n.op == I ? "+" : "=") << '"' << n.text << '"';
}

inline nodes to_nodes(const qv_diff* list) {
  nodes out;
  for (; list; list = list->next) out.push_back({list->operation, list->text});
  return out;
}

inline qv_diff* to_list(const nodes& in) {
  qv_diff* head = nullptr;
  qv_diff** tail = &head;
  for (const node& n : in) {
    *tail = qv_diff_new(n.op, n.text.data(), n.text.size());
    tail = &(*tail)->next;
  }
  return head;
}

inline std::string take(char* text) {
  return text ? std::string(string_ptr(text).get()) : "<null>";
}

inline std::string text1_of(const qv_diff* list) { return take(qv_diff_text1(list)); }
inline std::string text2_of(const qv_diff* list) { return take(qv_diff_text2(list)); }

inline bool is_continuation(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 && b <= 0xBF;
}

// Applies the patches one after another, each diff from the patch's start1,
// as the undo history does; fails the test when a diff does not fit.
inline std::string apply_in_order(const qv_patch* list, std::string text) {
  for (; list; list = list->next) {
    std::size_t at = list->start1;
    for (const qv_diff* d = list->diffs; d; d = d->next) {
      const std::string piece = d->text;
      if (d->operation == I) {
        text.insert(at, piece);
        at += piece.size();
      } else {
        if (text.compare(at, piece.size(), piece) != 0) {
          ADD_FAILURE() << "diff text not found at " << at;
          return text;
        }
        if (d->operation == D) {
          text.erase(at, piece.size());
        } else {
          at += piece.size();
        }
      }
    }
  }
  return text;
}

// Seeded random text pairs: the second text is the first with a few runs of
// characters inserted, deleted or replaced (sometimes a fresh text), over a
// small alphabet so that texts share many bytes.
class pair_source {
 public:
  pair_source(std::uint32_t seed, std::vector<std::string> alphabet)
      : rng_(seed), alphabet_(std::move(alphabet)) {}

  std::pair<std::string, std::string> next() {
    std::vector<std::string> first = characters(uniform(0, 120));
    std::vector<std::string> second;
    if (uniform(0, 9) == 0) {
      second = characters(uniform(0, 120));
    } else {
      second = first;
      for (int edits = uniform(0, 5); edits > 0; --edits) {
        const auto at = static_cast<std::size_t>(uniform(0, static_cast<int>(second.size())));
        const auto count = static_cast<std::size_t>(
            std::min<int>(uniform(0, 8), static_cast<int>(second.size() - at)));
        const int kind = uniform(0, 2);
        if (kind != 0) second.erase(second.begin() + at, second.begin() + at + count);
        if (kind != 1) {
          auto inserted = characters(uniform(1, 8));
          second.insert(second.begin() + at, inserted.begin(), inserted.end());
        }
      }
    }
    return {join(first), join(second)};
  }

 private:
  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::vector<std::string> characters(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(
          alphabet_[static_cast<std::size_t>(uniform(0, static_cast<int>(alphabet_.size()) - 1))]);
    }
    return out;
  }

  static std::string join(const std::vector<std::string>& characters) {
    std::string out;
    for (const auto& c : characters) out += c;
    return out;
  }

  std::mt19937 rng_;
  std::vector<std::string> alphabet_;
};

inline std::vector<std::string> ascii_alphabet() {
  return {"a", "b", "c", " ", "\n", "x", ".", "ab"};
}

// Two-, three- and four-byte characters, several sharing lead bytes.
inline std::vector<std::string> utf8_alphabet() {
  return {"a",
          " ",
          "\xC3\xA9",
          "\xC3\xA8",
          "\xC3\xA0",
          "\xE4\xB8\xAD",
          "\xE4\xB8\x8D",
          "\xF0\x9F\x98\x80",
          "\xF0\x9F\x98\x81",
          "\n"};
}

// Calls check(a, b) on `count` seeded random pairs over ASCII and as many over
// multi-byte UTF-8, tracing the pair on failure; stops at a fatal failure.
template <class Check>
void for_random_pairs(std::uint32_t seed, int count, Check check) {
  const struct {
    const char* name;
    std::vector<std::string> alphabet;
  } sources[] = {{"ascii", ascii_alphabet()}, {"utf8", utf8_alphabet()}};
  for (const auto& source : sources) {
    pair_source pairs(seed++, source.alphabet);
    for (int n = 0; n < count; ++n) {
      const auto [a, b] = pairs.next();
      SCOPED_TRACE(testing::Message()
                   << source.name << " pair " << n << ": \"" << a << "\" -> \"" << b << '"');
      check(a, b);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace diff_fixtures

#endif  // TESTS_TEXTENGINE_DIFF_DIFF_FIXTURES_H_
