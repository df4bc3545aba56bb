// diff.cpp: byte-level diff with cleanups, on the working form of diff_list.h.
//
// The diff runs in phases: (1) the common prefix and suffix are set aside;
// (2) the compute step tries containment, then half-match, then Myers'
// bisection, recursing into the parts; (3) the merge cleanup joins runs of
// edits and factors shared bytes out of them; (4) edit boundaries that fall
// inside a UTF-8 sequence are moved to the sequence's edges.
#include "textengine/diff/diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "markup/char_class.h"
#include "textengine/diff/diff_list.h"
#include "textengine/diff/middle_snake_p.h"

namespace textengine::diff {

// *** Working form and conversions ***

void out_of_memory() noexcept {
  std::fputs("Out of memory\n", stderr);
  std::abort();
}

qv_diff* new_node(std::int32_t op, std::string_view text) {
  auto* node = static_cast<qv_diff*>(std::malloc(sizeof(qv_diff)));
  char* copy = c_string(text);
  if (!node) out_of_memory();
  *node = qv_diff{op, copy, nullptr};
  return node;
}

char* c_string(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) out_of_memory();
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

edit_list copy_list(const qv_diff* list) {
  edit_list edits;
  for (; list; list = list->next) edits.push_back({list->operation, list->text ? list->text : ""});
  return edits;
}

edit_list take_list(qv_diff* list) {
  edit_list edits = copy_list(list);
  qv_diff_free(list);
  return edits;
}

qv_diff* to_list(const edit_list& edits) {
  qv_diff* head = nullptr;
  qv_diff** tail = &head;
  for (const edit& e : edits) {
    *tail = new_node(e.op, e.text);
    tail = &(*tail)->next;
  }
  return head;
}

std::size_t prefix_length(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Compare in blocks first: the common prefix of two big texts is the hot path.
  while (i + 64 <= n && std::memcmp(a.data() + i, b.data() + i, 64) == 0) i += 64;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t suffix_length(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + 64 <= n &&
         std::memcmp(a.data() + a.size() - i - 64, b.data() + b.size() - i - 64, 64) == 0) {
    i += 64;
  }
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

namespace {

using std::string_view;

constexpr bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Steps the diffs may still take; -1 while no limit is set.
thread_local std::int64_t bisect_steps_left = -1;
// Whether a diff gave up and answered a coarser delete and insert.
thread_local bool bisect_cut = false;

// Takes `n` steps from the limit in force, if any: a step per path of a
// bisection and per byte a scan, a search or a cleanup reads. Fewer left
// than that spends them all and marks the diff cut.
void charge(std::size_t n) {
  if (bisect_steps_left < 0) return;
  if (std::uint64_t(bisect_steps_left) < n) {
    bisect_steps_left = 0;
    bisect_cut = true;
    return;
  }
  bisect_steps_left -= std::int64_t(n);
}

// Whether the steps are spent, in which case the caller gives up on finer
// work (and the diff counts as cut).
bool out_of_steps() {
  if (bisect_steps_left != 0) return false;
  bisect_cut = true;
  return true;
}

// The coarse diff: all of one text deleted, all of the other inserted.
edit_list coarse(string_view text1, string_view text2) {
  return {{QV_DIFF_DELETE, std::string(text1)}, {QV_DIFF_INSERT, std::string(text2)}};
}

void append(edit_list& to, edit_list&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// *** Containment ***

std::optional<std::size_t> kmp_find(string_view text, string_view pattern) {
  if (pattern.size() > text.size()) return std::nullopt;
  if (pattern.empty()) return 0;
  std::vector<std::size_t> failure(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = failure[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    failure[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = failure[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) return i + 1 - k;
  }
  return std::nullopt;
}

// First occurrence of `pattern` in `text` at or after `from`. Long patterns
// are located by their first bytes, with the C library's search for short
// needles, and checked whole where those match; when the checks have compared
// more than twice the text without success (highly repetitive text), the
// C library's linear two-way search takes over. The answer is the same as
// that of a plain search, unless the steps run out: then none.
std::optional<std::size_t> find_first(string_view text, string_view pattern, std::size_t from = 0) {
  if (from > text.size() || pattern.size() > text.size() - from) return std::nullopt;
  if (pattern.empty()) return from;
  constexpr std::size_t kHead = 32;
  auto two_way = [&](std::size_t at) -> std::optional<std::size_t> {
    const void* hit = memmem(text.data() + at, text.size() - at, pattern.data(), pattern.size());
    if (!hit) {
      charge(text.size() - at);
      return std::nullopt;
    }
    const auto i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    charge(i - at + pattern.size());
    return i;
  };
  if (pattern.size() <= 2 * kHead) return two_way(from);
  // Positions at which the whole pattern still fits.
  const std::size_t last = text.size() - pattern.size();
  std::size_t budget = 2 * text.size();
  for (std::size_t at = from; at <= last;) {
    const void* hit = memmem(text.data() + at, last - at + kHead, pattern.data(), kHead);
    if (!hit) {
      charge(last - at + kHead);
      return std::nullopt;
    }
    const auto i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t same =
        prefix_length(text.substr(i + kHead, pattern.size() - kHead), pattern.substr(kHead));
    charge(i - at + kHead + same);
    if (out_of_steps()) return std::nullopt;
    if (same == pattern.size() - kHead) return i;
    if (same >= budget) return two_way(i + 1);
    budget -= same;
    at = i + 1;
  }
  return std::nullopt;
}

// *** Half-match ***
//
// When a common part at least half as long as the longer text exists, the
// diff splits around it. Seeds of a quarter of the longer text, taken at its
// first and second quarter marks, are looked up in the shorter text.

struct half_match_result {
  string_view text1_a, text1_b, text2_a, text2_b, common;
};

struct seed_match {
  string_view long_a, long_b, short_a, short_b, common;
};

std::optional<seed_match> half_match_seed(string_view long_text, string_view short_text,
                                          std::size_t start) {
  const string_view seed = long_text.substr(start, long_text.size() / 4);
  std::optional<seed_match> best;
  std::size_t from = 0;
  while (const auto hit = find_first(short_text, seed, from)) {
    const std::size_t j = *hit;
    const std::size_t prefix = prefix_length(long_text.substr(start), short_text.substr(j));
    const std::size_t suffix = suffix_length(long_text.substr(0, start), short_text.substr(0, j));
    // Periodic texts match the seed at many places, each compared at length.
    charge(prefix + suffix + 1);
    if (out_of_steps()) return std::nullopt;
    if (!best || best->common.size() < prefix + suffix) {
      best = seed_match{long_text.substr(0, start - suffix), long_text.substr(start + prefix),
                        short_text.substr(0, j - suffix), short_text.substr(j + prefix),
                        short_text.substr(j - suffix, suffix + prefix)};
    }
    from = j + 1;
  }
  if (best && best->common.size() >= long_text.size() / 2) return best;
  return std::nullopt;
}

std::optional<half_match_result> half_match(string_view text1, string_view text2) {
  const bool first_longer = text1.size() > text2.size();
  const string_view long_text = first_longer ? text1 : text2;
  const string_view short_text = first_longer ? text2 : text1;
  if (long_text.size() < 4 || short_text.size() * 2 < long_text.size()) return std::nullopt;
  auto hm1 = half_match_seed(long_text, short_text, (long_text.size() + 3) / 4);
  if (out_of_steps()) return std::nullopt;
  auto hm2 = half_match_seed(long_text, short_text, (long_text.size() + 1) / 2);
  if (!hm1 && !hm2) return std::nullopt;
  const seed_match& hm =
      !hm2 ? *hm1 : (!hm1 ? *hm2 : (hm1->common.size() > hm2->common.size() ? *hm1 : *hm2));
  if (first_longer)
    return half_match_result{hm.long_a, hm.long_b, hm.short_a, hm.short_b, hm.common};
  return half_match_result{hm.short_a, hm.short_b, hm.long_a, hm.long_b, hm.common};
}

// *** Bisection ***

edit_list bisect_split(string_view text1, string_view text2, std::size_t x, std::size_t y) {
  edit_list edits = core(text1.substr(0, x), text2.substr(0, y));
  append(edits, core(text1.substr(x), text2.substr(y)));
  return edits;
}

edit_list bisect_search(string_view text1, string_view text2) {
  const middle_snake middle = find_middle_snake(text1, text2, bisect_steps_left);
  if (middle.end == middle_snake::end_kind::met)
    return bisect_split(text1, text2, static_cast<std::size_t>(middle.x),
                        static_cast<std::size_t>(middle.y));
  if (middle.end == middle_snake::end_kind::cut) bisect_cut = true;
  return coarse(text1, text2);
}

edit_list bisect(string_view text1, string_view text2) {
  try {
    return bisect_search(text1, text2);
  } catch (const std::bad_alloc&) {
    // Too big to search: the coarse pair is still a correct diff.
    std::fputs("Memory allocation failed\n", stderr);
    bisect_cut = true;
    return coarse(text1, text2);
  }
}

// *** Boundary scores ***

bool blank_line_end(string_view text) {
  int line_feeds = 0;
  // The first byte is never examined.
  for (std::size_t i = text.size(); i-- > 1;) {
    if (text[i] == '\r') continue;
    if (text[i] != '\n') return false;
    if (++line_feeds == 2) return true;
  }
  return false;
}

bool blank_line_start(string_view text) {
  std::size_t i = 0;
  for (int line_feeds = 0; line_feeds < 2; ++line_feeds) {
    while (i < text.size() && text[i] == '\r') ++i;
    if (i >= text.size() || text[i] != '\n') return false;
    ++i;
  }
  return true;
}

int boundary_score(string_view one, string_view two) {
  if (one.empty() || two.empty()) return 6;
  const auto c1 = static_cast<unsigned char>(one.back());
  const auto c2 = static_cast<unsigned char>(two.front());
  if (char_is_line_end(c1) && blank_line_end(one)) return 5;
  if (char_is_line_end(c2) && blank_line_start(two)) return 5;
  if (char_is_line_end(c1) || char_is_line_end(c2)) return 4;
  if (!char_is_letter_or_digit(c1) && !char_is_blank_or_line_end(c1) &&
      char_is_blank_or_line_end(c2)) {
    return 3;
  }
  if (char_is_blank_or_line_end(c1) || char_is_blank_or_line_end(c2)) return 2;
  if (!char_is_letter_or_digit(c1) || !char_is_letter_or_digit(c2)) return 1;
  return 0;
}

std::size_t utf8_tail_length(string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_continuation(text[text.size() - 1 - n])) ++n;
  if (n < text.size() && static_cast<unsigned char>(text[text.size() - 1 - n]) >= 0xC0) ++n;
  return n;
}

std::size_t leading_continuations(string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_continuation(text[n])) ++n;
  return n;
}

bool starts_inside_sequence(string_view text) {
  return !text.empty() && is_continuation(text.front());
}

}  // namespace

bisect_step_limit::bisect_step_limit(std::int64_t steps)
    : saved_(bisect_steps_left), saved_cut_(bisect_cut) {
  bisect_steps_left = steps;
  bisect_cut = false;
}

bisect_step_limit::~bisect_step_limit() {
  bisect_steps_left = saved_;
  bisect_cut = saved_cut_ || bisect_cut;
}

bool bisect_step_limit::ran_out() const { return bisect_cut; }

std::int64_t bisect_step_limit::left() const { return bisect_steps_left; }

// *** Core diff and compute step ***

edit_list core(string_view text1, string_view text2) {
  const std::size_t prefix = prefix_length(text1, text2);
  charge(prefix + 1);
  if (prefix == text1.size() && prefix == text2.size())
    return {{QV_DIFF_EQUAL, std::string(text1)}};
  const std::size_t suffix = suffix_length(text1.substr(prefix), text2.substr(prefix));
  charge(suffix);
  edit_list edits;
  if (prefix) edits.push_back({QV_DIFF_EQUAL, std::string(text1.substr(0, prefix))});
  append(edits, compute(text1.substr(prefix, text1.size() - prefix - suffix),
                        text2.substr(prefix, text2.size() - prefix - suffix)));
  if (suffix) edits.push_back({QV_DIFF_EQUAL, std::string(text1.substr(text1.size() - suffix))});
  return edits;
}

edit_list compute(string_view text1, string_view text2) {
  if (text1.empty()) return {{QV_DIFF_INSERT, std::string(text2)}};
  if (text2.empty()) return {{QV_DIFF_DELETE, std::string(text1)}};
  if (out_of_steps()) return coarse(text1, text2);

  const bool first_longer = text1.size() > text2.size();
  const string_view long_text = first_longer ? text1 : text2;
  const string_view short_text = first_longer ? text2 : text1;
  const std::optional<std::size_t> at = find_first(long_text, short_text);
  if (at) {
    const std::int32_t op = first_longer ? QV_DIFF_DELETE : QV_DIFF_INSERT;
    return {{op, std::string(long_text.substr(0, *at))},
            {QV_DIFF_EQUAL, std::string(short_text)},
            {op, std::string(long_text.substr(*at + short_text.size()))}};
  }
  if (short_text.size() == 1) {
    return {{QV_DIFF_DELETE, std::string(text1)}, {QV_DIFF_INSERT, std::string(text2)}};
  }
  if (auto hm = half_match(text1, text2)) {
    edit_list edits = core(hm->text1_a, hm->text2_a);
    edits.push_back({QV_DIFF_EQUAL, std::string(hm->common)});
    append(edits, core(hm->text1_b, hm->text2_b));
    return edits;
  }
  return bisect(text1, text2);
}

// *** Merge cleanup ***
//
// Two passes, repeated while the second one changes anything. The first joins
// each run of edits into one delete and one insert and moves their common
// prefix and suffix into the neighbouring equalities; empty edits and empty
// equalities inside the list vanish. The second slides an edit lying between
// two equalities over one of them when the edit ends (starts) with it, which
// removes that equality; an edit at either end of the list never moves, which
// is what makes the repetition stop. Finally the list is given an equality at
// each end.

namespace {

void merge_runs(edit_list& edits) {
  edit_list out;
  out.reserve(edits.size() + 1);
  std::string deleted, inserted;
  bool have_delete = false, have_insert = false;
  auto flush = [&](std::string* next_equality) {
    if (have_delete && have_insert) {
      const std::size_t prefix = prefix_length(inserted, deleted);
      if (prefix) {
        if (!out.empty() && out.back().op == QV_DIFF_EQUAL) {
          out.back().text.append(inserted, 0, prefix);
        } else {
          out.push_back({QV_DIFF_EQUAL, inserted.substr(0, prefix)});
        }
        inserted.erase(0, prefix);
        deleted.erase(0, prefix);
      }
      const std::size_t suffix = suffix_length(inserted, deleted);
      if (suffix) {
        next_equality->insert(0, inserted, inserted.size() - suffix, suffix);
        inserted.resize(inserted.size() - suffix);
        deleted.resize(deleted.size() - suffix);
      }
    }
    if (!deleted.empty()) out.push_back({QV_DIFF_DELETE, std::move(deleted)});
    if (!inserted.empty()) out.push_back({QV_DIFF_INSERT, std::move(inserted)});
    deleted.clear();
    inserted.clear();
    have_delete = have_insert = false;
  };
  for (std::size_t i = 0; i <= edits.size(); ++i) {
    const bool last = (i == edits.size());
    if (!last) charge(edits[i].text.size() + 1);
    if (!last && edits[i].op == QV_DIFF_DELETE) {
      deleted += edits[i].text;
      have_delete = true;
    } else if (!last && edits[i].op == QV_DIFF_INSERT) {
      inserted += edits[i].text;
      have_insert = true;
    } else {
      std::string equality = last ? std::string() : std::move(edits[i].text);
      // An empty equality inside the list joins the runs around it.
      if (equality.empty() && !last) continue;
      flush(&equality);
      if (!out.empty() && out.back().op == QV_DIFF_EQUAL) {
        out.back().text += equality;
      } else if (!equality.empty() || !last) {
        out.push_back({QV_DIFF_EQUAL, std::move(equality)});
      }
    }
  }
  edits = std::move(out);
}

bool slide_single_edits(edit_list& edits) {
  bool changes = false;
  for (std::size_t i = 1; i + 1 < edits.size(); ++i) {
    edit& previous = edits[i - 1];
    edit& current = edits[i];
    edit& next = edits[i + 1];
    charge(1);
    if (previous.op != QV_DIFF_EQUAL || next.op != QV_DIFF_EQUAL) continue;
    const string_view cur = current.text;
    // Each slide copies the three texts and closes the gap in the list.
    charge((cur.size() >= previous.text.size() ? previous.text.size() : 0) +
           (cur.size() >= next.text.size() ? next.text.size() : 0));
    if (cur.size() >= previous.text.size() &&
        cur.substr(cur.size() - previous.text.size()) == previous.text) {
      // Move the edit left over the previous equality.
      charge(2 * previous.text.size() + cur.size() + next.text.size() + edits.size() - i);
      current.text = previous.text + std::string(cur.substr(0, cur.size() - previous.text.size()));
      next.text = previous.text + next.text;
      edits.erase(edits.begin() + static_cast<std::ptrdiff_t>(i - 1));
      changes = true;
    } else if (cur.size() >= next.text.size() && cur.substr(0, next.text.size()) == next.text) {
      // Move the edit right over the next equality.
      charge(previous.text.size() + cur.size() + 2 * next.text.size() + edits.size() - i);
      previous.text += next.text;
      current.text = std::string(cur.substr(next.text.size())) + next.text;
      edits.erase(edits.begin() + static_cast<std::ptrdiff_t>(i + 1));
      changes = true;
    }
  }
  return changes;
}

}  // namespace

void cleanup_merge(edit_list& edits) {
  do {
    merge_runs(edits);
  } while (slide_single_edits(edits));
  if (edits.empty() || edits.front().op != QV_DIFF_EQUAL) {
    edits.insert(edits.begin(), edit{QV_DIFF_EQUAL, {}});
  }
  if (edits.back().op != QV_DIFF_EQUAL) edits.push_back({QV_DIFF_EQUAL, {}});
}

// *** UTF-8 boundaries ***
//
// A run of edits between equalities A and B covers whole characters when
// neither text continues a sequence at its start and B does not start with
// continuation bytes. Otherwise the run becomes one delete and one insert,
// A's incomplete sequence moves to the front of both and B's leading
// continuation bytes to the end of both, so text1 and text2 stay as they were.
// When B is used up, the run after it joins this one.

void fix_utf8_boundaries(edit_list& edits) {
  edit_list out;
  out.reserve(edits.size() + 2);
  const std::size_t n = edits.size();
  std::size_t i = 0;
  while (i < n) {
    charge(1);
    if (edits[i].op == QV_DIFF_EQUAL) {
      out.push_back(std::move(edits[i++]));
      continue;
    }
    std::size_t j = i;
    while (j < n && edits[j].op != QV_DIFF_EQUAL) ++j;
    charge(j - i);
    edit* before = (!out.empty() && out.back().op == QV_DIFF_EQUAL) ? &out.back() : nullptr;
    const string_view after = j < n ? string_view(edits[j].text) : string_view();
    // First byte of text1 and of text2 after the run's start.
    string_view first_deleted, first_inserted;
    for (std::size_t k = i; k < j; ++k) {
      if (edits[k].text.empty()) continue;
      auto& first = edits[k].op == QV_DIFF_DELETE ? first_deleted : first_inserted;
      if (first.empty()) first = edits[k].text;
    }
    if (first_deleted.empty()) first_deleted = after;
    if (first_inserted.empty()) first_inserted = after;
    const bool bad_start =
        before && !before->text.empty() &&
        (starts_inside_sequence(first_deleted) || starts_inside_sequence(first_inserted));
    if (!bad_start && !starts_inside_sequence(after)) {
      for (; i < j; ++i) out.push_back(std::move(edits[i]));
      continue;
    }
    std::string deleted, inserted;
    auto take_run = [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) {
        charge(edits[k].text.size());
        (edits[k].op == QV_DIFF_DELETE ? deleted : inserted) += edits[k].text;
      }
    };
    take_run(i, j);
    if (bad_start) {
      const std::size_t tail = utf8_tail_length(before->text);
      const string_view moved = string_view(before->text).substr(before->text.size() - tail);
      deleted.insert(0, moved);
      inserted.insert(0, moved);
      before->text.resize(before->text.size() - tail);
    }
    while (j < n && starts_inside_sequence(edits[j].text)) {
      const std::size_t count = leading_continuations(edits[j].text);
      deleted.append(edits[j].text, 0, count);
      inserted.append(edits[j].text, 0, count);
      edits[j].text.erase(0, count);
      if (!edits[j].text.empty() || j + 1 >= n || edits[j + 1].op == QV_DIFF_EQUAL) break;
      std::size_t k = j + 1;
      while (k < n && edits[k].op != QV_DIFF_EQUAL) ++k;
      take_run(j + 1, k);
      j = k;
    }
    if (!deleted.empty()) out.push_back({QV_DIFF_DELETE, std::move(deleted)});
    if (!inserted.empty()) out.push_back({QV_DIFF_INSERT, std::move(inserted)});
    i = j;
  }
  edits = std::move(out);
}

edit_list semantic_diff(std::string_view text1, std::string_view text2) {
  edit_list edits = core(text1, text2);
  cleanup_merge(edits);
  fix_utf8_boundaries(edits);
  cleanup_semantic(edits);
  return edits;
}

// *** Semantic cleanup ***
//
// An equality no longer than the edits on both sides of it is turned into a
// delete and an insert of its text; the merge cleanup then joins the runs and
// edit boundaries go back to character boundaries.

void cleanup_semantic(edit_list& edits) {
  std::vector<std::size_t> equalities;
  bool have_last = false;
  std::size_t last_length = 0;
  std::size_t inserted1 = 0, deleted1 = 0, inserted2 = 0, deleted2 = 0;
  bool changes = false;
  std::size_t i = (!edits.empty() && edits[0].op == QV_DIFF_EQUAL && edits[0].text.empty()) ? 1 : 0;
  while (i < edits.size()) {
    charge(1);
    if (edits[i].op == QV_DIFF_EQUAL) {
      equalities.push_back(i);
      inserted1 = inserted2;
      deleted1 = deleted2;
      inserted2 = deleted2 = 0;
      have_last = true;
      last_length = edits[i].text.size();
      ++i;
      continue;
    }
    (edits[i].op == QV_DIFF_INSERT ? inserted2 : deleted2) += edits[i].text.size();
    if (have_last && last_length <= std::max(inserted1, deleted1) &&
        last_length <= std::max(inserted2, deleted2)) {
      const std::size_t at = equalities.back();
      // The copy, and the list moved up behind it.
      charge(edits[at].text.size() + edits.size() - at);
      edits[at].op = QV_DIFF_DELETE;
      edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   edit{QV_DIFF_INSERT, edits[at].text});
      equalities.pop_back();
      if (!equalities.empty()) equalities.pop_back();
      inserted1 = deleted1 = inserted2 = deleted2 = 0;
      changes = true;
      if (!equalities.empty()) {
        // The earlier equality is the last one again; the length in force
        // stays that of the equality just split.
        i = equalities.back() + 1;
      } else {
        have_last = false;
        i = 0;
      }
      continue;
    }
    ++i;
  }
  if (changes) {
    cleanup_merge(edits);
    // The merge factors shared bytes out of the runs it joins, which can cut
    // a character (é against è share their lead byte).
    fix_utf8_boundaries(edits);
  }
  cleanup_semantic_lossless(edits);
}

// *** Lossless alignment ***
//
// An edit between two equalities can slide over bytes its neighbours share
// without changing either text. In the joined text T = equality1 + edit +
// equality2 every position p at which the edit may start gives the split
// T[0, p) | T[p, p + |edit|) | rest; the best scoring split wins, ties to the
// right. Splits inside a UTF-8 sequence are never chosen.

void cleanup_semantic_lossless(edit_list& edits) {
  for (std::size_t i = 1; i + 1 < edits.size(); ++i) {
    if (edits[i - 1].op != QV_DIFF_EQUAL || edits[i + 1].op != QV_DIFF_EQUAL ||
        edits[i].op == QV_DIFF_EQUAL) {
      continue;
    }
    const std::string joined = edits[i - 1].text + edits[i].text + edits[i + 1].text;
    // The copy, and the slide that reads at most all of it.
    charge(2 * joined.size());
    const string_view t = joined;
    const std::size_t edit_size = edits[i].text.size();
    const std::size_t original = edits[i - 1].text.size();
    auto whole_characters = [&](std::size_t p) {
      return !starts_inside_sequence(t.substr(p)) &&
             !starts_inside_sequence(t.substr(p + edit_size));
    };
    auto score = [&](std::size_t p) {
      return boundary_score(t.substr(0, p), t.substr(p, edit_size)) +
             boundary_score(t.substr(p, edit_size), t.substr(p + edit_size));
    };
    std::size_t p = original - suffix_length(edits[i - 1].text, edits[i].text);
    std::optional<std::size_t> best;
    int best_score = -1;
    for (;;) {
      if (whole_characters(p)) {
        const int s = score(p);
        if (s >= best_score) best_score = s, best = p;
      }
      if (edit_size == 0 || p + edit_size >= t.size() || t[p] != t[p + edit_size]) break;
      ++p;
    }
    if (best && *best != original) {
      edits[i - 1].text = std::string(t.substr(0, *best));
      edits[i].text = std::string(t.substr(*best, edit_size));
      edits[i + 1].text = std::string(t.substr(*best + edit_size));
    }
  }
}

// *** Measures ***

std::string text1_of(const edit_list& edits) {
  std::string text;
  for (const edit& e : edits) {
    if (e.op != QV_DIFF_INSERT) text += e.text;
  }
  return text;
}

std::string text2_of(const edit_list& edits) {
  std::string text;
  for (const edit& e : edits) {
    if (e.op != QV_DIFF_DELETE) text += e.text;
  }
  return text;
}

std::uint64_t x_index(const edit_list& edits, std::uint64_t location) {
  std::uint64_t chars1 = 0, chars2 = 0, last1 = 0, last2 = 0;
  const edit* found = nullptr;
  for (const edit& e : edits) {
    if (e.op != QV_DIFF_INSERT) chars1 += e.text.size();
    if (e.op != QV_DIFF_DELETE) chars2 += e.text.size();
    if (chars1 > location) {
      found = &e;
      break;
    }
    last1 = chars1;
    last2 = chars2;
  }
  if (found && found->op == QV_DIFF_DELETE) return last2;
  return last2 + (location - last1);
}

std::uint64_t levenshtein(const edit_list& edits) {
  std::uint64_t total = 0, inserted = 0, deleted = 0;
  for (const edit& e : edits) {
    if (e.op == QV_DIFF_INSERT) {
      inserted += e.text.size();
    } else if (e.op == QV_DIFF_DELETE) {
      deleted += e.text.size();
    } else {
      total += std::max(inserted, deleted);
      inserted = deleted = 0;
    }
  }
  return total + std::max(inserted, deleted);
}

}  // namespace textengine::diff

// *** Public surface ***

namespace td = textengine::diff;

namespace {

std::string_view view(const char* text, std::uint64_t length) { return {text, length}; }

// Runs a cleanup of the working form over a list taken over from the caller.
template <class Cleanup>
qv_diff* clean(qv_diff* list, Cleanup cleanup) noexcept {
  if (!list) return nullptr;
  return td::guarded([&] {
    td::edit_list edits = td::take_list(list);
    cleanup(edits);
    return td::to_list(edits);
  });
}

}  // namespace

qv_diff* qv_diff_new(std::int32_t operation, const char* bytes, std::uint64_t length) noexcept {
  return td::guarded([&] { return td::new_node(operation, bytes ? view(bytes, length) : ""); });
}

void qv_diff_free(qv_diff* list) noexcept {
  while (list) {
    qv_diff* next = list->next;
    std::free(list->text);
    std::free(list);
    list = next;
  }
}

qv_diff* qv_diff_main(const char* text1, const char* text2, std::uint64_t length1,
                      std::uint64_t length2) noexcept {
  if (!text1 || !text2) return nullptr;
  return td::guarded([&] {
    td::edit_list edits = td::core(view(text1, length1), view(text2, length2));
    td::cleanup_merge(edits);
    td::fix_utf8_boundaries(edits);
    return td::to_list(edits);
  });
}

qv_diff* qv_diff_main_cstr(const char* text1, const char* text2) noexcept {
  if (!text1 || !text2) return nullptr;
  return qv_diff_main(text1, text2, std::strlen(text1), std::strlen(text2));
}

qv_diff* qv_diff_core(const char* text1, const char* text2, std::uint64_t length1,
                      std::uint64_t length2) noexcept {
  if (!text1 || !text2) return nullptr;
  return td::guarded(
      [&] { return td::to_list(td::core(view(text1, length1), view(text2, length2))); });
}

qv_diff* qv_diff_compute(const char* text1, const char* text2, std::uint64_t length1,
                         std::uint64_t length2) noexcept {
  if (!text1 || !text2) return nullptr;
  return td::guarded(
      [&] { return td::to_list(td::compute(view(text1, length1), view(text2, length2))); });
}

qv_diff* qv_diff_bisect(const char* text1, const char* text2, std::uint64_t length1,
                        std::uint64_t length2) noexcept {
  if (!text1 || !text2) return nullptr;
  return td::guarded(
      [&] { return td::to_list(td::bisect(view(text1, length1), view(text2, length2))); });
}

qv_diff* qv_diff_bisect_split(const char* text1, const char* text2, std::uint64_t length1,
                              std::uint64_t length2, std::uint64_t x, std::uint64_t y) noexcept {
  if (!text1 || !text2) return nullptr;
  return td::guarded([&] {
    return td::to_list(td::bisect_split(view(text1, length1), view(text2, length2),
                                        std::min(x, length1), std::min(y, length2)));
  });
}

qv_diff* qv_diff_cleanup_merge(qv_diff* list) noexcept { return clean(list, td::cleanup_merge); }

qv_diff* qv_diff_cleanup_semantic(qv_diff* list) noexcept {
  return clean(list, td::cleanup_semantic);
}

qv_diff* qv_diff_cleanup_semantic_lossless(qv_diff* list) noexcept {
  return clean(list, td::cleanup_semantic_lossless);
}

qv_diff* qv_diff_fix_utf8_boundaries(qv_diff* list) noexcept {
  return clean(list, td::fix_utf8_boundaries);
}

char* qv_diff_text1(const qv_diff* list) noexcept {
  return td::guarded([&] { return td::c_string(td::text1_of(td::copy_list(list))); });
}

char* qv_diff_text2(const qv_diff* list) noexcept {
  return td::guarded([&] { return td::c_string(td::text2_of(td::copy_list(list))); });
}

std::uint64_t qv_diff_x_index(const qv_diff* list, std::uint64_t location) noexcept {
  return td::guarded([&] { return td::x_index(td::copy_list(list), location); });
}

std::uint64_t qv_diff_levenshtein(const qv_diff* list) noexcept {
  return td::guarded([&] { return td::levenshtein(td::copy_list(list)); });
}

char* qv_diff_to_critic(const qv_diff* list) noexcept {
  return td::guarded([&] {
    std::string out;
    for (const qv_diff* node = list; node; node = node->next) {
      const char* text = node->text ? node->text : "";
      if (node->operation == QV_DIFF_DELETE && node->next &&
          node->next->operation == QV_DIFF_INSERT) {
        out.append("{~~").append(text).append("~>");
        node = node->next;
        out.append(node->text ? node->text : "").append("~~}");
      } else if (node->operation == QV_DIFF_DELETE) {
        out.append("{--").append(text).append("--}");
      } else if (node->operation == QV_DIFF_INSERT) {
        out.append("{++").append(text).append("++}");
      } else {
        out.append(text);
      }
    }
    return td::c_string(out);
  });
}

void qv_common_prefix_suffix(const char* a, const char* b, std::uint64_t* prefix,
                             std::uint64_t* suffix) noexcept {
  std::uint64_t p = 0, s = 0;
  if (a && b) {
    const std::string_view va(a), vb(b);
    p = td::prefix_length(va, vb);
    s = td::suffix_length(va.substr(p), vb.substr(p));
  }
  if (prefix) *prefix = p;
  if (suffix) *suffix = s;
}

std::uint64_t qv_common_prefix(const char* a, const char* b) noexcept {
  return a && b ? td::prefix_length(a, b) : 0;
}

std::uint64_t qv_common_suffix(const char* a, const char* b) noexcept {
  return a && b ? td::suffix_length(a, b) : 0;
}

const char* qv_kmp_search(const char* text, std::uint64_t text_length, const char* pattern,
                          std::uint64_t pattern_length) noexcept {
  if (!text || !pattern) return nullptr;
  return td::guarded([&]() -> const char* {
    auto at = td::kmp_find(view(text, text_length), view(pattern, pattern_length));
    return at ? text + *at : nullptr;
  });
}

int qv_diff_boundary_score(const char* one, const char* two) noexcept {
  return td::boundary_score(one ? one : "", two ? two : "");
}

bool qv_blank_line_end(const char* text, std::uint64_t length) noexcept {
  return text && td::blank_line_end(view(text, length));
}

bool qv_blank_line_start(const char* text, std::uint64_t length) noexcept {
  return text && td::blank_line_start(view(text, length));
}

std::uint64_t qv_utf8_tail_length(const char* text, std::uint64_t length) noexcept {
  return text ? td::utf8_tail_length(view(text, length)) : 0;
}

namespace {

// Replaces a node's text by `text`.
void set_text(qv_diff* node, std::string_view text) {
  char* copy = td::c_string(text);
  std::free(node->text);
  node->text = copy;
}

std::string_view node_text(const qv_diff* node) {
  return node->text ? std::string_view(node->text) : std::string_view();
}

}  // namespace

void qv_diff_prepend_text(qv_diff* node, const char* bytes, std::uint64_t length) noexcept {
  if (!node || !bytes) return;
  td::guarded([&] { set_text(node, std::string(view(bytes, length)).append(node_text(node))); });
}

void qv_diff_append_text(qv_diff* node, const char* bytes, std::uint64_t length) noexcept {
  if (!node || !bytes) return;
  td::guarded([&] { set_text(node, std::string(node_text(node)).append(view(bytes, length))); });
}

void qv_diff_drop_front(qv_diff* node, std::uint64_t count) noexcept {
  if (!node) return;
  td::guarded([&] {
    const std::string_view text = node_text(node);
    set_text(node, text.substr(std::min<std::uint64_t>(count, text.size())));
  });
}

void qv_diff_drop_back(qv_diff* node, std::uint64_t count) noexcept {
  if (!node) return;
  td::guarded([&] {
    const std::string_view text = node_text(node);
    set_text(node, text.substr(0, text.size() - std::min<std::uint64_t>(count, text.size())));
  });
}

qv_diff* qv_diff_list_append_copy(qv_diff* list, const qv_diff* from) noexcept {
  return td::guarded([&] {
    qv_diff* copy = td::to_list(td::copy_list(from));
    if (!list) return copy;
    qv_diff* tail = list;
    while (tail->next) tail = tail->next;
    tail->next = copy;
    return list;
  });
}
