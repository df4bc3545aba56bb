// merge.cpp: three-way merge by lines, and inside a line where that is certain.
//
// Each side's line diff against the base is cut into hunks: base lines that
// become other lines. Hunks of the two sides that overlap or touch conflict,
// unless both sides made the same change there. A conflict where one base
// line became one line on each side may still merge by the bytes of that
// line, when neither side moved text into, out of or inside it and each side
// kept most of it. Nothing is placed by searching for its context, so a
// change cannot land in a neighbour that reads the same. One budget of steps
// bounds all the work of a merge; a merge that spends it fails.
#include "textengine/diff/merge.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "textengine/diff/diff_list.h"
#include "textengine/diff/line_diff.h"
#include "textengine/diff/merge_p.h"

namespace textengine::diff {
namespace {

using std::string_view;

// The work one merge may do: the bisection steps of all its diffs, and a
// step for each byte a diff or a comparison reads. Once it is spent every
// diff fails, and so does the merge.
class step_budget {
 public:
  explicit step_budget(std::int64_t& steps) : left_(steps) {}

  // Takes `n` steps; false, with none left, when fewer are left.
  bool spend(std::size_t n) {
    if (left_ < 0) return true;
    if (std::uint64_t(left_) < n) {
      left_ = 0;
      return false;
    }
    left_ -= std::int64_t(n);
    return true;
  }

  // What `work` makes of `a` and `b` within the steps left; none when they
  // ran out.
  template <class Work>
  auto within(string_view a, string_view b, Work&& work) -> std::optional<decltype(work())> {
    if (!spend(a.size() + b.size())) return std::nullopt;
    const bisect_step_limit limit(left_);
    auto result = work();
    left_ = limit.left();
    if (limit.ran_out()) return std::nullopt;
    return result;
  }

  std::int64_t& steps() { return left_; }

 private:
  std::int64_t& left_;
};

// While one lives, at most `most` of the steps left may be taken: the rest
// is set aside and given back after. No limit stays no limit.
class step_cap {
 public:
  step_cap(std::int64_t& steps, std::int64_t most) : steps_(steps) {
    if (steps_ > most) {
      aside_ = steps_ - most;
      steps_ = most;
    }
  }
  ~step_cap() { steps_ += aside_; }
  step_cap(const step_cap&) = delete;
  step_cap& operator=(const step_cap&) = delete;

 private:
  std::int64_t& steps_;
  std::int64_t aside_ = 0;
};

// The steps a merge inside one line may take, when the merge has a limit:
// a floor, and this many per byte of the base line and of its two new
// forms, up to a most. Dozens of edits on each side take some 30 to 100
// steps per byte of the line, mostly bytes read; a line one side rewrote
// beyond a merge (its words reversed or mostly replaced) takes thousands,
// mostly bisection paths that cost several times a byte, and so fails at a
// bounded cost rather than spending the whole budget.
constexpr std::int64_t kLineStepsFloor = std::int64_t(1) << 22;
constexpr std::int64_t kLineStepsPerByte = 192;
constexpr std::int64_t kLineStepsMost = std::int64_t(3) << 23;

std::int64_t line_steps(std::size_t bytes) {
  return std::min(kLineStepsMost, kLineStepsFloor + kLineStepsPerByte * std::int64_t(bytes));
}

// The steps a merge that only places positions may take (ours is the base):
// a floor, and one per four bytes of the base and their text. A line diff
// of a few changes takes about one per line; past them the positions stay
// unplaced.
constexpr std::int64_t kPlacingStepsFloor = std::int64_t(1) << 16;

// The steps placing positions in the other side's changes may take, of
// those a merge left, following moved lines included: a position whose
// change costs more goes to its column in the line at its place.
constexpr std::int64_t kPlacingInChangesSteps = std::int64_t(1) << 22;

// A stretch of "ours" [from, to) that stands in the merged text from `at`;
// or, `replaced`, that the other side replaced by text starting at `at`,
// where every offset in it goes; or, `undecided`, a line that stands again
// in two places as good as each other, between which no text decides.
struct kept_stretch {
  std::size_t from = 0, to = 0, at = 0;
  bool replaced = false, undecided = false;
  // Past this many bytes from `at`, positions stay at that end.
  std::size_t most = std::numeric_limits<std::size_t>::max();

  // Leaves out the stretch before `next`.
  void skip_to(std::size_t next) {
    if (!replaced) {
      const std::size_t step = std::min(next - from, most);
      at += step;
      if (most != std::numeric_limits<std::size_t>::max()) most -= step;
    }
    from = next;
  }
};

// *** Inside one line ***

// Base bytes [start, end) become `text`. [low, high] is the stretch of the
// base the change could equally occupy: a lone insertion or deletion slides
// along bytes that repeat it.
struct change {
  std::size_t start = 0, end = 0;
  std::string text;
  std::size_t low = 0, high = 0;
};

bool same_change(const change& a, const change& b) {
  return a.start == b.start && a.end == b.end && a.text == b.text;
}

// Widens each change's stretch over the bytes it could slide across, up to
// its neighbours of the same side (so the walks cover each byte at most
// twice). A change that both deletes and inserts has had its common ends
// moved into the equalities and does not slide.
void add_slides(string_view base, std::vector<change>& changes) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    change& c = changes[i];
    c.low = c.start;
    c.high = c.end;
    const string_view repeated = c.text.empty()     ? base.substr(c.start, c.end - c.start)
                                 : c.start == c.end ? string_view(c.text)
                                                    : string_view();
    const std::size_t m = repeated.size();
    if (m == 0) continue;
    const std::size_t floor = i > 0 ? changes[i - 1].end : 0;
    const std::size_t ceiling = i + 1 < changes.size() ? changes[i + 1].start : base.size();
    for (std::size_t j = 0; c.low > floor && base[c.low - 1] == repeated[m - 1 - j % m]; ++j)
      --c.low;
    for (std::size_t j = 0; c.high < ceiling && base[c.high] == repeated[j % m]; ++j) ++c.high;
  }
}

// The changes turning the base into `side`, in base order, apart from each
// other; none when the diff ran out of steps.
std::optional<std::vector<change>> changes_of(string_view base, string_view side,
                                              step_budget& budget) {
  // Whole words rather than scattered bytes: changes that share a word
  // conflict.
  const std::optional<edit_list> diffed =
      budget.within(base, side, [&] { return semantic_diff(base, side); });
  if (!diffed) return std::nullopt;
  const edit_list& edits = *diffed;
  if (!budget.spend(edits.size())) return std::nullopt;
  std::vector<change> changes;
  std::size_t at = 0;
  bool open = false;
  for (const edit& e : edits) {
    if (e.op == QV_DIFF_EQUAL) {
      // The semantic cleanup can leave empty equalities between edits.
      if (!e.text.empty()) open = false;
      at += e.text.size();
      continue;
    }
    if (!open) changes.push_back({at, at, {}});
    open = true;
    if (e.op == QV_DIFF_DELETE) {
      at += e.text.size();
      changes.back().end = at;
    } else {
      changes.back().text += e.text;
    }
  }
  add_slides(base, changes);
  std::size_t walked = 0;
  for (const change& c : changes) walked += c.high - c.low + 1;
  if (!budget.spend(walked)) return std::nullopt;
  return changes;
}

// A line without its line break: a last line without one reads the same as
// that line with one, wherever it moved.
string_view line_text(string_view line) {
  if (line.empty() || line.back() != '\n') return line;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

string_view trimmed(string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") + 1 - first);
}

// Changes one side may make inside a line that merges by its words: each
// pair of them is compared, and a line changed in more places than this was
// rewritten rather than edited.
constexpr std::size_t kMaxChangesInLine = 64;

// The steps keeps_place takes: the text of each change is looked for in
// every other change.
std::size_t place_check_steps(const std::vector<change>& changes) {
  if (changes.size() > kMaxChangesInLine) return 1;
  std::size_t bytes = 0;
  for (const change& c : changes) bytes += c.text.size() + (c.end - c.start);
  return changes.size() * bytes + 1;
}

// Whether the changes keep the line in its place: at most half of it goes,
// and no text it deletes comes back in another of its insertions (a move or
// a swap, which the diff spells as changes in place).
bool keeps_place(string_view line, const std::vector<change>& changes) {
  if (changes.size() > kMaxChangesInLine) return false;
  std::size_t deleted = 0;
  for (const change& c : changes) deleted += c.end - c.start;
  if (2 * deleted > line.size()) return false;
  for (const change& c : changes) {
    const string_view gone = trimmed(line.substr(c.start, c.end - c.start));
    const string_view added = trimmed(c.text);
    for (const change& other : changes) {
      if (&other == &c) continue;
      if (!gone.empty() && other.text.find(gone) != std::string::npos) return false;
      if (!added.empty() &&
          line.substr(other.start, other.end - other.start).find(added) != string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

// The base with both sides' byte changes, or none when a change of one side
// overlaps or touches a change of the other (the same change counts once).
// `kept`, when given, receives the stretches of our line (base with our
// changes) that the merged line holds, and those the other side replaced,
// in the line's own offsets.
std::optional<std::string> merge_changes(string_view base, const std::vector<change>& mine,
                                         const std::vector<change>& other,
                                         std::vector<kept_stretch>* kept) {
  // Both lists run in base order and their stretches grow with it, so one
  // walk finds every pair whose stretches overlap or touch.
  std::vector<bool> twice(other.size(), false);
  std::size_t first = 0;
  for (const change& a : mine) {
    while (first < other.size() && other[first].high < a.low) ++first;
    for (std::size_t k = first; k < other.size() && other[k].low <= a.high; ++k) {
      if (!same_change(a, other[k])) return std::nullopt;
      twice[k] = true;
    }
  }
  std::string merged;
  std::size_t at = 0, i = 0, k = 0;
  // Our line runs `shift` bytes ahead of the base after our changes so far.
  std::ptrdiff_t shift = 0;
  const auto keep = [&](std::size_t from, std::size_t length) {
    if (kept && length > 0) kept->push_back({from + shift, from + shift + length, merged.size()});
  };
  const auto apply = [&](const change& c, bool ours) {
    keep(at, c.start - at);
    merged.append(base.substr(at, c.start - at));
    if (ours) {
      keep(c.start, c.text.size());
      shift += std::ptrdiff_t(c.text.size()) - std::ptrdiff_t(c.end - c.start);
    } else if (kept && c.end > c.start) {
      kept->push_back({c.start + shift, c.end + shift, merged.size(), true});
    }
    merged.append(c.text);
    at = c.end;
  };
  while (i < mine.size() || k < other.size()) {
    if (k < other.size() && twice[k]) {
      ++k;
    } else if (k == other.size() || (i < mine.size() && mine[i].start < other[k].start)) {
      apply(mine[i++], true);
    } else {
      apply(other[k++], false);
    }
  }
  keep(at, base.size() - at);
  merged.append(base.substr(at));
  return merged;
}

// *** By lines ***

struct numbered_text {
  std::vector<string_view> lines;
  std::vector<std::uint32_t> ids;
};

// Base lines [start, end) become the side's lines [from, to). [low, high] is
// the stretch of base lines the hunk could equally occupy: a lone insertion
// or deletion slides along lines that repeat it, and may slide on into as
// many lines of the unchanged text set aside before or after the numbered
// lines. A wide hunk conflicts over its whole stretch.
struct hunk {
  std::size_t start = 0, end = 0, from = 0, to = 0, low = 0, high = 0;
  std::size_t reach_before = 0, reach_after = 0;
  bool wide = false;

  bool slides() const { return low < start || high > end || reach_before || reach_after; }
  std::size_t first() const { return wide ? low : start; }
  std::size_t last() const { return wide ? high : end; }
  void shift_to(std::size_t at) {
    from = from + at - start;
    to = to + at - start;
    end = end + at - start;
    start = at;
  }
};

// The line of `text` that ends at `at`, and the one that starts there;
// empty at either end.
string_view line_before(string_view text, std::size_t at) {
  const std::size_t newline = at >= 2 ? text.rfind('\n', at - 2) : string_view::npos;
  const std::size_t start = newline == string_view::npos ? 0 : newline + 1;
  return text.substr(start, at - start);
}

string_view line_at(string_view text, std::size_t at) {
  const std::size_t newline = text.find('\n', at);
  return text.substr(at, newline == string_view::npos ? string_view::npos : newline + 1 - at);
}

// The hunks of one side, in base order, with their stretches. `before` and
// `after` are the unchanged text around the base lines.
std::vector<hunk> hunks_of(const line_match& match, const numbered_text& base,
                           const numbered_text& side, string_view before, string_view after) {
  std::vector<hunk> hunks;
  const std::size_t nb = base.ids.size(), ns = side.ids.size();
  for (std::size_t i = 0, j = 0; i < nb || j < ns;) {
    if (i < nb && j < ns && match.kept_a[i] && match.kept_b[j]) {
      ++i, ++j;
      continue;
    }
    hunk h{i, i, j, j};
    while (i < nb && !match.kept_a[i]) ++i;
    while (j < ns && !match.kept_b[j]) ++j;
    h.end = i;
    h.to = j;
    hunks.push_back(h);
  }
  for (std::size_t n = 0; n < hunks.size(); ++n) {
    hunk& h = hunks[n];
    h.low = h.start;
    h.high = h.end;
    const bool deletion = h.from == h.to;
    if (!deletion && h.start != h.end) continue;
    const std::uint32_t* repeated = deletion ? base.ids.data() + h.start : side.ids.data() + h.from;
    const string_view* repeated_lines =
        deletion ? base.lines.data() + h.start : side.lines.data() + h.from;
    const std::size_t m = deletion ? h.end - h.start : h.to - h.from;
    const std::size_t floor = n > 0 ? hunks[n - 1].end : 0;
    const std::size_t ceiling = n + 1 < hunks.size() ? hunks[n + 1].start : nb;
    std::size_t j = 0;
    for (; h.low > floor && base.ids[h.low - 1] == repeated[m - 1 - j % m]; ++j) --h.low;
    for (std::size_t at = before.size(); n == 0 && h.low == 0 && at > 0; ++j) {
      const string_view line = line_before(before, at);
      if (line != repeated_lines[m - 1 - j % m]) break;
      at -= line.size();
      ++h.reach_before;
    }
    for (j = 0; h.high < ceiling && base.ids[h.high] == repeated[j % m]; ++j) ++h.high;
    for (std::size_t at = 0; n + 1 == hunks.size() && h.high == nb && at < after.size(); ++j) {
      const string_view line = line_at(after, at);
      if (line != repeated_lines[j % m]) break;
      at += line.size();
      ++h.reach_after;
    }
  }
  return hunks;
}

// Whether two stretches share more than an edge.
bool share_inside(const hunk& a, const hunk& b) {
  const bool a_point = a.low == a.high, b_point = b.low == b.high;
  if (!a_point && !b_point) return std::max(a.low, b.low) < std::min(a.high, b.high);
  if (a_point && !b_point) return b.low < a.low && a.low < b.high;
  if (b_point && !a_point) return a.low < b.low && b.low < a.high;
  return false;
}

bool meets_at(const hunk& h, std::size_t at) { return h.low <= at && at <= h.high; }

// A hunk that slides could stand at several places. Where another side's
// hunk stands inside its stretch, which line it changed is uncertain: both
// conflict over their whole stretches. Where the other side only touches an
// end of the stretch, the hunk moves to a place clear of it.
void settle_slides(std::vector<hunk>& hunks, std::vector<hunk>& others) {
  std::size_t first = 0;
  for (hunk& h : hunks) {
    if (!h.slides()) continue;
    while (first < others.size() && others[first].high < h.low) ++first;
    bool low_met = false, high_met = false;
    for (std::size_t k = first; k < others.size() && others[k].low <= h.high; ++k) {
      hunk& o = others[k];
      low_met = low_met || meets_at(o, h.low);
      high_met = high_met || meets_at(o, h.high);
      if (share_inside(h, o) || (h.reach_before && meets_at(o, h.low)) ||
          (h.reach_after && meets_at(o, h.high))) {
        h.wide = o.wide = true;
      }
    }
    if (h.wide) continue;
    const std::size_t length = h.end - h.start;
    const std::size_t last_place = h.high - length;
    const auto clear = [&](std::size_t at) {
      return !(at == h.low && low_met) && !(at + length == h.high && high_met);
    };
    for (const std::size_t at : {h.start, h.low, h.low + 1, last_place}) {
      if (at <= last_place && clear(at)) {
        h.shift_to(at);
        break;
      }
    }
  }
}

std::optional<std::size_t> distance(string_view a, string_view b, step_budget& budget) {
  return budget.within(a, b, [&] { return std::size_t(levenshtein(core(a, b))); });
}

// How often each sequence of three bytes stands in a line, counted in
// buckets by a hash of the sequence.
constexpr std::size_t kGramBuckets = 1024;
constexpr std::size_t kGram = 3;
using gram_counts = std::array<std::uint32_t, kGramBuckets>;

gram_counts grams_of(string_view line) {
  gram_counts counts{};
  for (std::size_t i = 0; i + kGram <= line.size(); ++i) {
    const std::uint32_t gram = std::uint32_t(std::uint8_t(line[i])) << 16 |
                               std::uint32_t(std::uint8_t(line[i + 1])) << 8 |
                               std::uint8_t(line[i + 2]);
    ++counts[(gram * 0x9E3779B1u) >> 22];
  }
  return counts;
}

// Whether the bytes two lines do not share number `bound` or more: one
// inserted or deleted byte changes at most 2 * kGram - 1 sequences, so
// counts that differ by 2 * kGram * bound or more prove it (buckets only
// hide differences). The lengths prove it too.
bool differ_by_at_least(string_view a, string_view b, const gram_counts& ga, const gram_counts& gb,
                        std::size_t bound) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) >= bound) return true;
  const std::size_t enough = 2 * kGram * bound;
  std::size_t apart = 0;
  for (std::size_t n = 0; n < kGramBuckets && apart < enough; ++n)
    apart += ga[n] > gb[n] ? ga[n] - gb[n] : gb[n] - ga[n];
  return apart >= enough;
}

// Whether `a` becomes `b` by fewer than `bound` inserted and deleted bytes:
// Myers' greedy search from the start, given up after bound - 1 rounds,
// which costs little for texts far apart. None when the budget ran out.
std::optional<bool> fewer_edits_than(string_view a, string_view b, std::size_t bound,
                                     step_budget& budget) {
  using i64 = std::int64_t;
  const i64 n = i64(a.size()), m = i64(b.size()), most = i64(bound) - 1;
  if (most < 0 || (n > m ? n - m : m - n) > most) return false;
  // n + m edits always do: rounds past them are never needed.
  const i64 rounds = std::min(most, n + m);
  // The furthest x reached on each diagonal k = x - y, -1 where none.
  if (!budget.spend(std::size_t(2 * rounds + 3))) return std::nullopt;
  std::vector<i64> reach(std::size_t(2 * rounds + 3), -1);
  const auto at = [&](i64 k) -> i64& { return reach[std::size_t(k + rounds + 1)]; };
  for (i64 d = 0; d <= rounds; ++d) {
    for (i64 k = -d; k <= d; k += 2) {
      // A deletion from the diagonal below, or an insertion from the one
      // above, whichever reaches further inside the texts.
      if (!budget.spend(1)) return std::nullopt;
      i64 x = -1;
      if (d == 0) x = 0;
      if (d > 0 && at(k - 1) >= 0 && at(k - 1) < n && at(k - 1) - k + 1 <= m) x = at(k - 1) + 1;
      if (d > 0 && at(k + 1) >= 0 && at(k + 1) - k <= m) x = std::max(x, at(k + 1));
      if (x < 0) continue;
      i64 y = x - k;
      const i64 from = x;
      while (x < n && y < m && a[std::size_t(x)] == b[std::size_t(y)]) ++x, ++y;
      if (!budget.spend(std::size_t(x - from))) return std::nullopt;
      at(k) = x;
      if (x == n && y == m) return true;
    }
  }
  return false;
}

// The pairs of copies of one line, taken from their place and put elsewhere,
// whose distances are compared: past this many the copies stay where they
// stood.
constexpr std::size_t kMostCopyPairs = std::size_t(1) << 20;

// Lines passed, blank ones, looking for the neighbours of a moved line.
constexpr std::size_t kNeighbourReach = 16;

// New lines of theirs compared with a line they took, looking for it
// edited elsewhere.
constexpr std::size_t kMaxEditedCopies = 4096;

// Lines one side changed elsewhere that a line's new text is compared with:
// beyond this many the side rewrote too much for a merge inside a line.
constexpr std::size_t kMaxComparedLines = 256;

class line_merger {
 public:
  // Lines that stand unchanged at the start or the end of all three texts
  // are set aside: only the lines between them are numbered and diffed.
  line_merger(string_view base, string_view ours, string_view theirs, std::int64_t& steps)
      : budget_(steps), base_text_(base), ours_text_(ours), theirs_text_(theirs) {
    const std::size_t same_start = std::min(prefix_length(base, ours), prefix_length(base, theirs));
    before_ = base.substr(0, same_start == 0 ? 0 : base.rfind('\n', same_start - 1) + 1);
    const auto rest = [&](string_view text) { return text.substr(same_start); };
    const std::size_t same_end =
        std::min(suffix_length(rest(base), rest(ours)), suffix_length(rest(base), rest(theirs)));
    // The part set aside at the end starts a line in all three texts.
    const std::size_t newline = base.find('\n', base.size() - same_end);
    after_ = base.substr(newline == string_view::npos ? base.size() : newline + 1);
  }

  // `kept`, when given, receives the stretches of ours that the merged text
  // holds.
  std::optional<std::string> merge(std::vector<kept_stretch>* kept,
                                   std::span<const std::uint64_t> positions = {}) {
    kept_ = kept;
    wanted_.assign(positions.begin(), positions.end());
    std::sort(wanted_.begin(), wanted_.end());
    // A hunk that slides into the text set aside is merged again with as
    // many of those lines numbered, so that its whole stretch is seen.
    for (int pass = 0;; ++pass) {
      number_lines();
      std::optional<line_match> mine_match = match_lines(base_.ids, ours_.ids, budget_.steps());
      if (!mine_match) return std::nullopt;
      std::optional<line_match> other_match = match_lines(base_.ids, theirs_.ids, budget_.steps());
      if (!other_match) return std::nullopt;
      mine_ = hunks_of(*mine_match, base_, ours_, before_, after_);
      other_ = hunks_of(*other_match, base_, theirs_, before_, after_);
      std::size_t reach_before = 0, reach_after = 0;
      for (const std::vector<hunk>* hunks : {&mine_, &other_}) {
        if (hunks->empty()) continue;
        reach_before = std::max(reach_before, hunks->front().reach_before);
        reach_after = std::max(reach_after, hunks->back().reach_after);
      }
      if (pass > 0 || (reach_before == 0 && reach_after == 0)) break;
      std::size_t start = before_.size(), end = 0;
      for (; reach_before > 0; --reach_before) start -= line_before(before_, start).size();
      for (; reach_after > 0; --reach_after) end += line_at(after_, end).size();
      before_ = before_.substr(0, start);
      after_ = after_.substr(end);
    }
    settle_slides(mine_, other_);
    settle_slides(other_, mine_);
    if (moved_on_both_sides(mine_, ours_, other_) || moved_on_both_sides(other_, theirs_, mine_))
      return std::nullopt;
    return merge_hunks();
  }

 private:
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  // Our lines in their hunks, in order, each with the merged line it stood
  // before (counted from the first numbered line).
  struct taken_line {
    std::size_t line = 0, base_line = 0, stood = 0;
    std::size_t copy_beside = npos;  // in the merged text
    // Their lines that replaced it, and the one at its place among them.
    std::size_t from = 0, to = 0, near = 0;
    bool followed = false;
  };

  // Ours [from, to), unchanged, that they made `now`, which stands in the
  // merged text from `at`.
  struct their_change {
    std::size_t from = 0, to = 0;
    string_view now;
    std::size_t at = 0;
  };

  void number_lines() {
    line_numbering numbering;
    const bool ours_is_base = ours_text_ == base_text_;
    for (auto [text, into] : {std::pair(base_text_, &base_), std::pair(ours_text_, &ours_),
                              std::pair(theirs_text_, &theirs_)}) {
      if (into == &ours_ && ours_is_base) {
        // The base's lines and numbers, the views moved into ours.
        ours_.lines.clear();
        ours_.lines.reserve(base_.lines.size());
        for (const string_view line : base_.lines)
          ours_.lines.push_back(
              ours_text_.substr(std::size_t(line.data() - base_text_.data()), line.size()));
        ours_.ids = base_.ids;
        continue;
      }
      into->lines =
          split_lines(text.substr(before_.size(), text.size() - before_.size() - after_.size()));
      into->ids = numbering.number(into->lines);
    }
    numbers_ = numbering.size();
  }

  // Whether a line the side inserts is a base line that both it and the
  // other side took away: the side moved a line the other side moved or
  // deleted too, and merged it would stand twice or come back. A line is
  // the base line it was taken from, not any line that reads the same, so
  // of lines that repeat each side may move its own; a new line that is a
  // line taken from elsewhere, edited, counts as that line. Blank lines,
  // which any paragraph brings or takes, are left out. True as well when
  // the comparisons run out of steps.
  bool moved_on_both_sides(const std::vector<hunk>& hunks, const numbered_text& side,
                           const std::vector<hunk>& others) {
    // A deletion that slides may have taken any line of its stretch.
    std::vector<std::uint8_t> taken(base_.ids.size(), 0);
    for (const std::vector<hunk>* each : {&hunks, &others}) {
      const std::uint8_t mark = each == &hunks ? 1 : 2;
      for (const hunk& h : *each) {
        if (h.start == h.end) continue;
        const std::size_t end = h.slides() ? h.high : h.end;
        for (std::size_t n = h.slides() ? h.low : h.start; n < end; ++n) taken[n] |= mark;
      }
    }
    std::vector<std::size_t> both;
    std::vector<bool> both_text(numbers_, false), in_base(numbers_, false);
    for (std::size_t n = 0; n < base_.ids.size(); ++n) {
      in_base[base_.ids[n]] = true;
      if (taken[n] != 3 || trimmed(base_.lines[n]).empty()) continue;
      both.push_back(n);
      both_text[base_.ids[n]] = true;
    }
    if (both.empty()) return false;
    for (const hunk& h : hunks) {
      if (made_on_both_sides(h, side, others)) continue;
      for (std::size_t n = h.from; n < h.to; ++n) {
        const string_view line = side.lines[n];
        if (trimmed(line).empty()) continue;
        if (both_text[side.ids[n]]) return true;
        // Another base line, which the side moved or copied.
        if (in_base[side.ids[n]]) continue;
        bool asked = false;
        for (const std::size_t was : both) {
          if (h.start <= was && was < h.end) continue;
          // A line of its hunk edited in its place is that line.
          if (!asked) {
            asked = true;
            const std::optional<bool> in_place = edits_own_line(h, line);
            if (!in_place) return true;
            if (*in_place) break;
          }
          const std::optional<bool> same = same_line_edited(base_.lines[was], line);
          if (!same || *same) return true;
        }
      }
    }
    return false;
  }

  // Whether `now` is one of the base lines of the hunk, edited; none when
  // the steps ran out.
  std::optional<bool> edits_own_line(const hunk& h, string_view now) {
    for (std::size_t own = h.start; own < h.end; ++own) {
      const std::optional<bool> same = same_line_edited(base_.lines[own], now);
      if (!same || *same) return same;
    }
    return false;
  }

  // Whether `now` is the line `was` edited: they differ by fewer inserted
  // and deleted bytes than a third of the longer holds. None when the steps
  // ran out.
  std::optional<bool> same_line_edited(string_view was, string_view now) {
    const std::size_t bound = (std::max(was.size(), now.size()) + 2) / 3;
    if (!budget_.spend(1)) return std::nullopt;
    if ((was.size() > now.size() ? was.size() - now.size() : now.size() - was.size()) >= bound)
      return false;
    const gram_counts* was_grams = grams(was);
    const gram_counts* now_grams = was_grams ? grams(now) : nullptr;
    if (!now_grams || !budget_.spend(kGramBuckets)) return std::nullopt;
    if (differ_by_at_least(was, now, *was_grams, *now_grams, bound)) return false;
    return fewer_edits_than(was, now, bound, budget_);
  }

  // Whether `now` is the line `was`, as it was or edited; none when the
  // steps ran out.
  std::optional<bool> same_line(string_view was, string_view now) {
    return was == now ? std::optional<bool>(true) : same_line_edited(was, now);
  }

  // Whether the other side made the same change as the hunk, at its place.
  bool made_on_both_sides(const hunk& h, const numbered_text& side,
                          const std::vector<hunk>& others) const {
    const numbered_text& other_side = &side == &ours_ ? theirs_ : ours_;
    const auto same =
        std::lower_bound(others.begin(), others.end(), h,
                         [](const hunk& a, const hunk& b) { return a.start < b.start; });
    for (auto o = same; o != others.end() && o->start == h.start; ++o) {
      if (o->end == h.end &&
          std::equal(side.ids.begin() + h.from, side.ids.begin() + h.to,
                     other_side.ids.begin() + o->from, other_side.ids.begin() + o->to))
        return true;
    }
    return false;
  }

  // Ours [from, to) stands in the merged text from `at`.
  void keep(std::size_t from, std::size_t to, std::size_t at) {
    if (kept_ && to > from) kept_->push_back({from, to, at});
  }

  std::size_t offset_in(string_view text, const numbered_text& side, std::size_t line) const {
    return line < side.lines.size()
               ? static_cast<std::size_t>(side.lines[line].data() - text.data())
               : text.size() - after_.size();
  }

  // Our lines [from, to) copied into the merged text at `at`.
  void keep_lines(std::size_t from, std::size_t to, std::size_t at) {
    keep(offset_in(ours_text_, ours_, from), offset_in(ours_text_, ours_, to), at);
  }

  // Hunks of both sides taken in base order; a run of hunks that overlap or
  // touch is one region, merged as a whole.
  std::optional<std::string> merge_hunks() {
    std::string merged;
    merged.reserve(std::max(ours_text_.size(), theirs_text_.size()));
    merged.append(before_);
    // The ends of the texts are each other's, whatever stood next to them.
    if (kept_) kept_->push_back({0, 0, 0});
    keep(0, before_.size(), 0);
    // Their lines copied into the merged text, where an unchanged line of
    // ours they moved may be found, and the merged line each became (counted
    // from the first numbered line).
    std::vector<std::size_t> theirs_at(kept_ ? theirs_.lines.size() : 0, npos);
    std::vector<std::size_t> theirs_line(theirs_at.size(), npos);
    their_pairs_.assign(theirs_at.size(), npos);
    ours_pairs_.assign(kept_ ? ours_.lines.size() : 0, npos);
    std::size_t merged_lines = 0;
    std::size_t i = 0, k = 0, at = 0;
    std::ptrdiff_t mine_shift = 0, other_shift = 0;
    // Base lines [from, to), which neither side changed.
    const auto unchanged = [&](std::size_t from, std::size_t to) {
      keep_lines(from + mine_shift, to + mine_shift, merged.size());
      for (std::size_t n = from; n < to; ++n) {
        if (kept_) {
          const std::size_t their = n + other_shift;
          theirs_at[their] = merged.size();
          theirs_line[their] = merged_lines;
          their_pairs_[their] = n;
          ours_pairs_[n + mine_shift] = their;
        }
        merged.append(base_.lines[n]);
        ++merged_lines;
      }
    };
    while (i < mine_.size() || k < other_.size()) {
      const bool mine_first =
          k == other_.size() || (i < mine_.size() && mine_[i].first() <= other_[k].first());
      std::size_t low = mine_first ? mine_[i].first() : other_[k].first();
      std::size_t high = low;
      const std::size_t i0 = i, k0 = k;
      std::ptrdiff_t mine_growth = 0, other_growth = 0;
      for (;;) {
        if (i < mine_.size() && mine_[i].first() <= high) {
          high = std::max(high, mine_[i].last());
          mine_growth += growth(mine_[i++]);
        } else if (k < other_.size() && other_[k].first() <= high) {
          high = std::max(high, other_[k].last());
          other_growth += growth(other_[k++]);
        } else {
          break;
        }
      }
      unchanged(at, low);
      const std::size_t mine_from = low + mine_shift, mine_to = high + mine_shift + mine_growth;
      const std::size_t other_from = low + other_shift,
                        other_to = high + other_shift + other_growth;
      if (k == k0 ||
          (i != i0 &&
           std::equal(ours_.ids.begin() + mine_from, ours_.ids.begin() + mine_to,
                      theirs_.ids.begin() + other_from, theirs_.ids.begin() + other_to))) {
        keep_lines(mine_from, mine_to, merged.size());
        append_lines(merged, ours_, mine_from, mine_to);
        merged_lines += mine_to - mine_from;
      } else if (i == i0) {
        if (kept_)
          keep_their_region(low, high, mine_from, other_from, k0, k, merged.size(), merged_lines);
        for (std::size_t n = other_from; n < other_to; ++n) {
          if (kept_) {
            theirs_at[n] = merged.size();
            theirs_line[n] = merged_lines;
          }
          merged.append(theirs_.lines[n]);
          ++merged_lines;
        }
      } else if (high - low == 1 && mine_to - mine_from == 1 && other_to - other_from == 1) {
        std::vector<kept_stretch> in_line;
        std::optional<std::string> line =
            merge_line(low, mine_from, other_from, kept_ ? &in_line : nullptr);
        if (!line) return std::nullopt;
        const std::size_t from = offset_in(ours_text_, ours_, mine_from);
        for (const kept_stretch& s : in_line) {
          if (s.to > s.from)
            kept_->push_back({from + s.from, from + s.to, merged.size() + s.at, s.replaced});
        }
        merged.append(*line);
        ++merged_lines;
      } else {
        return std::nullopt;
      }
      mine_shift += mine_growth;
      other_shift += other_growth;
      at = high;
    }
    unchanged(at, base_.lines.size());
    keep(ours_text_.size() - after_.size(), ours_text_.size(), merged.size());
    merged.append(after_);
    if (kept_) {
      kept_->push_back({ours_text_.size(), ours_text_.size(), merged.size()});
      // Placing takes a share of the steps the merge left.
      const step_cap cap(budget_.steps(), kPlacingInChangesSteps);
      keep_their_changes(follow_moved_lines(theirs_at, theirs_line));
      follow_kept_lines(theirs_at);
    }
    return merged;
  }

  // Our lines from `mine` on, base lines [low, high), that only they changed,
  // by their hunks [first, end); their lines from `other` on stand in the
  // merged text from `at`, as its lines from `at_line` on. The lines both
  // kept are kept; the text of each hunk waits for the merged text to be
  // whole, then is placed by its diff.
  void keep_their_region(std::size_t low, std::size_t high, std::size_t mine, std::size_t other,
                         std::size_t first, std::size_t end, std::size_t at, std::size_t at_line) {
    const std::size_t other_start = offset_in(theirs_text_, theirs_, other);
    const std::size_t other_line = other;
    const auto there = [&](std::size_t line) {
      return at + offset_in(theirs_text_, theirs_, line) - other_start;
    };
    const auto pair_kept = [&](std::size_t count) {
      for (std::size_t n = 0; n < count; ++n) {
        their_pairs_[other + n] = low + n;
        ours_pairs_[mine + n] = other + n;
      }
    };
    for (std::size_t k = first; k < end; ++k) {
      const hunk& h = other_[k];
      const std::size_t same = h.start - low, lines = h.end - h.start;
      pair_kept(same);
      keep_lines(mine, mine + same, there(other));
      mine += same;
      if (lines > 0) {
        const std::size_t text_from = offset_in(theirs_text_, theirs_, h.from);
        their_changes_.push_back(
            {offset_in(ours_text_, ours_, mine), offset_in(ours_text_, ours_, mine + lines),
             theirs_text_.substr(text_from, offset_in(theirs_text_, theirs_, h.to) - text_from),
             there(h.from)});
        // Each line they took stood before the merged line as far into
        // their text as it was into the lines they took. A deletion of lines
        // that the lines before or after it repeat could as well have taken
        // those: each line has its copy there, beside where it stood.
        const std::size_t put = at_line + (h.from - other_line), gap = there(h.from);
        const bool deleted = h.to == h.from;
        const bool before = deleted && h.start - h.low >= lines;
        const bool after = deleted && !before && h.high - h.end >= lines;
        std::size_t copy = gap;
        if (before)
          for (std::size_t n = 0; n < lines; ++n) copy -= ours_.lines[mine + n].size();
        for (std::size_t n = 0; n < lines; ++n) {
          moved_away_.push_back({mine + n, h.start + n, put + std::min(n, h.to - h.from),
                                 before || after ? copy : npos, h.from, h.to,
                                 h.from + std::min(n, h.to - h.from)});
          copy += ours_.lines[mine + n].size();
        }
      }
      mine += lines;
      other = h.to;
      low = h.end;
    }
    pair_kept(high - low);
    keep_lines(mine, mine + (high - low), there(other));
  }

  // The nearest lines around the line [start, end) of `text` that are not
  // blank (nor, with `past_copies`, copies of it), without their line
  // breaks; empty past the text's ends or past kNeighbourReach lines.
  static std::pair<string_view, string_view> neighbours(string_view text, std::size_t start,
                                                        std::size_t end, bool past_copies) {
    const string_view own = line_text(text.substr(start, end - start));
    const auto tells = [&](string_view line) {
      return !trimmed(line_text(line)).empty() && (!past_copies || line_text(line) != own);
    };
    std::pair<string_view, string_view> found;
    for (std::size_t at = start, n = 0; at > 0 && n < kNeighbourReach; ++n) {
      const string_view line = line_before(text, at);
      at -= line.size();
      if (tells(line)) {
        found.first = line_text(line);
        break;
      }
    }
    for (std::size_t at = end, n = 0; at < text.size() && n < kNeighbourReach; ++n) {
      const string_view line = line_at(text, at);
      at += line.size();
      if (tells(line)) {
        found.second = line_text(line);
        break;
      }
    }
    return found;
  }

  // The neighbours of line `line` of a side.
  std::pair<string_view, string_view> around(string_view text, const numbered_text& side,
                                             std::size_t line, bool past_copies = false) const {
    const std::size_t start = offset_in(text, side, line);
    return neighbours(text, start, start + side.lines[line].size(), past_copies);
  }

  // How many of two lines' neighbours are the same line, as it was or
  // reformatted (the same words, with other marks and spaces).
  static std::size_t sharing(const std::pair<string_view, string_view>& a,
                             const std::pair<string_view, string_view>& b) {
    return std::size_t(same_words(a.first, b.first)) + std::size_t(same_words(a.second, b.second));
  }

  // Whether two lines that are not empty hold the same letters and digits
  // in the same order (bytes past ASCII count as letters).
  static bool same_words(string_view a, string_view b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const auto word = [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
    };
    std::size_t i = 0, k = 0;
    for (;;) {
      while (i < a.size() && !word(a[i])) ++i;
      while (k < b.size() && !word(b[k])) ++k;
      if (i == a.size() || k == b.size()) return i == a.size() && k == b.size();
      if (a[i++] != b[k++]) return false;
    }
  }

  // Whether their new line `n` is a line of ours their change took, edited
  // in place: then it is that line's. None when the steps ran out.
  std::optional<bool> edits_a_line_of_its_change(std::size_t n, string_view now) {
    auto t =
        std::upper_bound(moved_away_.begin(), moved_away_.end(), n,
                         [](std::size_t line, const taken_line& was) { return line < was.from; });
    std::size_t compared = 0;
    while (t != moved_away_.begin()) {
      const taken_line& was = *--t;
      if (n >= was.to || ++compared > kMaxComparedLines) break;
      const std::optional<bool> same = same_line_edited(line_text(ours_.lines[was.line]), now);
      if (!same || *same) return same;
    }
    return false;
  }

  // Whether the change that took a line holds it, as it was or edited, near
  // its place there.
  bool held_by_change(const taken_line& was, string_view text) {
    const std::size_t reach = kMaxComparedLines / 2;
    const std::size_t from = std::max(was.from, was.near > reach ? was.near - reach : 0);
    for (std::size_t n = from; n < was.to && n < was.near + reach; ++n) {
      const std::optional<bool> same = same_line(text, line_text(theirs_.lines[n]));
      if (!same || *same) return same.value_or(false);
    }
    return false;
  }

  // A line of ours the diffs kept in place, that holds a position, where
  // none of its neighbours stand around it any more: where one copy of it
  // elsewhere in their text has both, the position goes there (the diff
  // paired copies of a line that moved with its neighbours, as when two
  // days swap).
  void follow_kept_lines(const std::vector<std::size_t>& theirs_at) {
    std::vector<kept_stretch> moved;
    std::size_t last = npos;
    const std::size_t first = before_.size(), end = ours_text_.size() - after_.size();
    for (const std::uint64_t p : wanted_) {
      if (p < first || p >= end) continue;
      const auto holding = std::upper_bound(
          ours_.lines.begin(), ours_.lines.end(), p, [&](std::uint64_t at, string_view line) {
            return at < std::uint64_t(line.data() - ours_text_.data());
          });
      const std::size_t i = std::size_t(holding - ours_.lines.begin()) - 1;
      if (i == last || ours_pairs_[i] == npos) continue;
      last = i;
      const std::size_t j = ours_pairs_[i];
      const string_view text = line_text(ours_.lines[i]);
      if (trimmed(text).empty()) continue;
      // Which of copies side by side stays is not told by their neighbours.
      const std::size_t was = their_pairs_[j];
      if ((was > 0 && line_text(base_.lines[was - 1]) == text) ||
          (was + 1 < base_.lines.size() && line_text(base_.lines[was + 1]) == text))
        continue;
      const auto had = around(base_text_, base_, was, true);
      if (sharing(had, around(theirs_text_, theirs_, j, true)) > 0) continue;
      std::size_t best = npos;
      bool tie = false;
      for (std::size_t k = 0; k < theirs_.lines.size() && !tie; ++k) {
        if (k == j || theirs_at[k] == npos || line_text(theirs_.lines[k]) != text) continue;
        if (sharing(had, around(theirs_text_, theirs_, k, true)) < 2) continue;
        tie = best != npos;
        best = k;
      }
      if (best == npos || tie) continue;
      const std::size_t from = offset_in(ours_text_, ours_, i);
      moved.push_back({from, from + std::min(ours_.lines[i].size(), theirs_.lines[best].size()),
                       theirs_at[best]});
    }
    // Each cut out of the stretch that kept it.
    for (const kept_stretch& m : moved) {
      for (kept_stretch& k : *kept_) {
        if (k.replaced || k.undecided || k.from > m.from || k.to < m.to || k.from == k.to) continue;
        kept_stretch after = k;
        after.skip_to(m.to);
        k.to = m.from;
        if (after.to > after.from) kept_->push_back(after);
        break;
      }
      kept_->push_back(m);
    }
  }

  // Our lines that they took from their place and that hold a position,
  // where their text holds no copy of them and their change no form of
  // them: to a new line of theirs elsewhere that is the line edited (moved
  // and changed at once), chosen as copies are, then placed in it as in a
  // change of theirs. Between two as good, undecided.
  void follow_edited_lines(const std::vector<std::size_t>& theirs_at,
                           const std::vector<std::size_t>& theirs_line,
                           const std::vector<bool>& copied, std::vector<kept_stretch>& followed) {
    std::vector<std::size_t> put;
    std::vector<kept_stretch> found;
    for (std::size_t t = 0; t < moved_away_.size(); ++t) {
      taken_line& was = moved_away_[t];
      if (was.followed || copied[t] || was.copy_beside != npos) continue;
      const std::size_t from = offset_in(ours_text_, ours_, was.line);
      const std::size_t to = from + ours_.lines[was.line].size();
      const auto wanted = std::lower_bound(wanted_.begin(), wanted_.end(), from);
      if (wanted == wanted_.end() || *wanted >= to) continue;
      const string_view text = line_text(ours_.lines[was.line]);
      if (trimmed(text).empty() || held_by_change(was, text)) continue;
      if (put.empty()) {
        for (std::size_t n = 0; n < theirs_at.size(); ++n)
          if (theirs_at[n] != npos && their_pairs_[n] == npos) put.push_back(n);
      }
      const auto had = around(base_text_, base_, was.base_line);
      std::size_t best = npos, best_kept = 0, best_apart = npos, compared = 0;
      bool tie = false;
      for (const std::size_t n : put) {
        if (n >= was.from && n < was.to) continue;
        if (++compared > kMaxEditedCopies) break;
        const string_view now = line_text(theirs_.lines[n]);
        if (now == text) continue;
        const std::optional<bool> edited = same_line_edited(text, now);
        if (!edited) break;
        if (!*edited) continue;
        const std::optional<bool> others = edits_a_line_of_its_change(n, now);
        if (!others) break;
        if (*others) continue;
        const std::size_t kept = sharing(had, around(theirs_text_, theirs_, n));
        const std::size_t line = theirs_line[n];
        const std::size_t apart = line < was.stood ? was.stood - line : line - was.stood + 1;
        if (best == npos || kept > best_kept || (kept == best_kept && apart < best_apart)) {
          best = n, best_kept = kept, best_apart = apart, tie = false;
        } else if (kept == best_kept && apart == best_apart) {
          tie = true;
        }
      }
      if (best == npos) continue;
      was.followed = true;
      found.clear();
      place_in_change({from, to, theirs_.lines[best], theirs_at[best]}, found);
      for (kept_stretch& f : found) {
        f.undecided = tie;
        followed.push_back(f);
        if (kept_) kept_->push_back(f);
      }
    }
  }

  // Our unchanged lines that they took from their place, found where they
  // put them, among the lines of their text that read the same (a last line
  // without a line break reads as that line with one). Each line goes to
  // the copy whose neighbouring lines that are not blank are the ones it
  // had, else to the nearest to where it stood; one copy to one line, best
  // pairs first; between lines whose neighbours the copy shares as much,
  // those that went elsewhere before those whose change holds them, as
  // they were or edited. A line with two copies as good, or that shares its only
  // copy with a line as good, is undecided; a line no copy is left for stays
  // where it stood. Blank lines, which any paragraph brings or takes, are
  // followed only one to one. The stretches of ours so placed, in order.
  std::vector<kept_stretch> follow_moved_lines(const std::vector<std::size_t>& theirs_at,
                                               const std::vector<std::size_t>& theirs_line) {
    std::vector<kept_stretch> followed;
    if (moved_away_.empty()) return followed;
    struct copies {
      std::vector<std::size_t> taken, put;  // into moved_away_; their lines
    };
    std::unordered_map<string_view, copies> by_text;
    for (std::size_t t = 0; t < moved_away_.size(); ++t)
      by_text[line_text(ours_.lines[moved_away_[t].line])].taken.push_back(t);
    for (std::size_t n = 0; n < theirs_at.size() && !by_text.empty(); ++n) {
      if (theirs_at[n] == npos) continue;
      if (const auto found = by_text.find(line_text(theirs_.lines[n])); found != by_text.end())
        found->second.put.push_back(n);
    }
    // Lines whose text stands elsewhere in their text as it was.
    std::vector<bool> copied(moved_away_.size(), false);
    for (const auto& entry : by_text) {
      const copies& c = entry.second;
      if (c.put.empty()) continue;
      for (const std::size_t t : c.taken) copied[t] = true;
      if (c.taken.size() * c.put.size() > kMostCopyPairs) continue;
      if (trimmed(entry.first).empty() && (c.taken.size() > 1 || c.put.size() > 1)) continue;
      // Each pair of a line and a copy: how many of its neighbours the copy
      // has (the other program's view of both: the base's and theirs), and
      // how far the copy is from where the line stood. A merged line before
      // that place is as far from it as the line after it is, one on.
      struct pair {
        std::size_t t, p;
        bool here;
        std::size_t kept, apart;
      };
      std::vector<pair> pairs;
      std::vector<std::pair<string_view, string_view>> had(c.taken.size()), has(c.put.size());
      for (std::size_t t = 0; t < c.taken.size(); ++t)
        had[t] = around(base_text_, base_, moved_away_[c.taken[t]].base_line);
      for (std::size_t p = 0; p < c.put.size(); ++p)
        has[p] = around(theirs_text_, theirs_, c.put[p]);
      // A copy the diff kept in place is another line's, unless more of its
      // neighbours are this line's than that line's.
      std::vector<std::size_t> paired_kept(c.put.size(), 0);
      for (std::size_t p = 0; p < c.put.size(); ++p) {
        const std::size_t was = their_pairs_[c.put[p]];
        if (was != npos) paired_kept[p] = sharing(around(base_text_, base_, was), has[p]);
      }
      for (std::size_t t = 0; t < c.taken.size(); ++t) {
        const std::size_t stood = moved_away_[c.taken[t]].stood;
        const bool here = held_by_change(moved_away_[c.taken[t]], entry.first);
        for (std::size_t p = 0; p < c.put.size(); ++p) {
          const std::size_t kept = sharing(had[t], has[p]);
          // Neighbours that are copies of the line tell nothing of which
          // copy it is.
          if (their_pairs_[c.put[p]] != npos &&
              (kept <= paired_kept[p] || had[t].first == entry.first ||
               had[t].second == entry.first))
            continue;
          const std::size_t line = theirs_line[c.put[p]];
          pairs.push_back({t, p, here, kept, line < stood ? stood - line : line - stood + 1});
        }
      }
      const auto better = [](const pair& a, const pair& b) {
        if (a.kept != b.kept) return a.kept > b.kept;
        return a.here != b.here ? b.here : a.apart < b.apart;
      };
      std::stable_sort(pairs.begin(), pairs.end(), better);
      // For each line taken, the copy it went to; undecided ones too.
      std::vector<std::size_t> there(c.taken.size(), npos);
      std::vector<bool> undecided(c.taken.size(), false), used(c.put.size(), false);
      std::vector<std::size_t> copies_of(c.taken.size()), lines_of(c.put.size());
      for (std::size_t i = 0; i < pairs.size();) {
        // Pairs as good as each other, between lines and copies still free.
        std::size_t end = i;
        while (end < pairs.size() && !better(pairs[i], pairs[end])) ++end;
        const auto free = [&](const pair& q) { return there[q.t] == npos && !used[q.p]; };
        for (std::size_t k = i; k < end; ++k) copies_of[pairs[k].t] = lines_of[pairs[k].p] = 0;
        for (std::size_t k = i; k < end; ++k) {
          if (!free(pairs[k])) continue;
          ++copies_of[pairs[k].t];
          ++lines_of[pairs[k].p];
        }
        for (std::size_t k = i; k < end; ++k) {
          const pair& q = pairs[k];
          if (!free(q)) continue;
          there[q.t] = c.put[q.p];
          if (copies_of[q.t] > 1 || lines_of[q.p] > 1) {
            undecided[q.t] = true;
          } else {
            used[q.p] = true;
          }
        }
        i = end;
      }
      for (std::size_t t = 0; t < c.taken.size(); ++t) {
        if (there[t] == npos) continue;
        moved_away_[c.taken[t]].followed = true;
        const std::size_t line = moved_away_[c.taken[t]].line;
        const std::size_t from = offset_in(ours_text_, ours_, line);
        const std::size_t length =
            std::min(ours_.lines[line].size(), theirs_.lines[there[t]].size());
        followed.push_back({from, from + length, theirs_at[there[t]], false, undecided[t]});
        if (kept_) kept_->push_back(followed.back());
      }
    }
    follow_edited_lines(theirs_at, theirs_line, copied, followed);
    for (const taken_line& was : moved_away_) {
      if (was.followed || was.copy_beside == npos) continue;
      const std::size_t from = offset_in(ours_text_, ours_, was.line);
      followed.push_back({from, from + ours_.lines[was.line].size(), was.copy_beside});
      if (kept_) kept_->push_back(followed.back());
    }
    std::sort(followed.begin(), followed.end(),
              [](const kept_stretch& a, const kept_stretch& b) { return a.from < b.from; });
    return followed;
  }

  // Our text in each hunk of theirs that a position stands in, placed by
  // place_in_change; where none does, it all goes where it stood. The lines
  // followed elsewhere are left out.
  void keep_their_changes(const std::vector<kept_stretch>& followed) {
    std::vector<kept_stretch> found;
    for (const their_change& c : their_changes_) {
      found.clear();
      const auto wanted = std::lower_bound(wanted_.begin(), wanted_.end(), c.from);
      if (c.now.empty() || wanted == wanted_.end() || *wanted >= c.to) {
        found.push_back({c.from, c.to, c.at, true});
      } else {
        place_in_change(c, found);
      }
      for (kept_stretch s : found) {
        auto f = std::upper_bound(followed.begin(), followed.end(), s.from,
                                  [](std::size_t p, const kept_stretch& m) { return p < m.to; });
        for (; f != followed.end() && f->from < s.to; ++f) {
          if (f->from > s.from)
            kept_->push_back({s.from, f->from, s.at, s.replaced, false, s.most});
          s.skip_to(std::min(f->to, s.to));
        }
        if (s.to > s.from) kept_->push_back(s);
      }
    }
  }

  // The stretches of our lines [c.from, c.to) that they made c.now. Each of
  // those lines goes to a line of theirs: the one the diff of the two keeps
  // most of its bytes in, where that is at least half of them (white space
  // aside), in order; a line between two lines so paired, to a line between
  // their pairs that is it edited, else to the line at its place there, as
  // far as those go; a line left over, to a line left over anywhere in the
  // change that is it edited (moved within the change). Without the steps
  // for the diff, every line goes to the line at its place in the change. A
  // position follows the bytes the diff kept, or goes to the start of the
  // text that replaced its own, where that stands in its line's pair; else
  // to its column there, or the end of that line where it is shorter. In a
  // line without a pair it follows the diff, or goes where its line stood.
  void place_in_change(const their_change& c, std::vector<kept_stretch>& found) {
    const string_view was = ours_text_.substr(c.from, c.to - c.from);
    const std::vector<std::size_t> old_starts = starts_of_lines(was),
                                   new_starts = starts_of_lines(c.now);
    const std::size_t lines = old_starts.size() - 1, new_lines = new_starts.size() - 1;
    const std::optional<edit_list> edits =
        budget_.within(was, c.now, [&] { return semantic_diff(was, c.now); });
    // The diff's stretches, in the change's own offsets.
    std::vector<kept_stretch> by_diff;
    std::vector<std::size_t> pair(lines, npos);
    if (edits) {
      // The bytes each of our lines shares with each of theirs, white space
      // aside: both only grow along the diff, so each pair is one run.
      struct shared {
        std::size_t line, with, bytes;
      };
      std::vector<shared> runs;
      std::size_t from = 0, at = 0, line = 0, with = 0;
      for (const edit& e : *edits) {
        const std::size_t n = e.text.size();
        if (e.op != QV_DIFF_INSERT && n > 0)
          by_diff.push_back({from, from + n, at, e.op == QV_DIFF_DELETE});
        for (std::size_t b = 0; e.op == QV_DIFF_EQUAL && b < n; ++b) {
          while (old_starts[line + 1] <= from + b) ++line;
          while (new_starts[with + 1] <= at + b) ++with;
          const char byte = e.text[b];
          if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') continue;
          if (runs.empty() || runs.back().line != line || runs.back().with != with)
            runs.push_back({line, with, 0});
          ++runs.back().bytes;
        }
        if (e.op != QV_DIFF_INSERT) from += n;
        if (e.op != QV_DIFF_DELETE) at += n;
      }
      std::vector<std::size_t> most(lines, 0);
      for (const shared& r : runs) {
        if (r.bytes <= most[r.line]) continue;
        most[r.line] = r.bytes;
        pair[r.line] = r.with;
      }
      // A pair holds at least half of the line's bytes, white space aside.
      for (std::size_t n = 0; n < lines; ++n) {
        std::size_t bytes = 0;
        for (std::size_t b = old_starts[n]; b < old_starts[n + 1]; ++b)
          bytes += was[b] != ' ' && was[b] != '\t' && was[b] != '\r' && was[b] != '\n';
        if (2 * most[n] < bytes) pair[n] = npos;
      }
      for (std::size_t n = 0, next = 0; n < lines; ++n) {
        if (pair[n] == npos) continue;
        if (pair[n] < next) {
          pair[n] = npos;
        } else {
          next = pair[n] + 1;
        }
      }
    }
    // Between two pairs: a line goes to a line there that is it edited,
    // in order, else to the line at its place there.
    const auto line_of = [](string_view text, const std::vector<std::size_t>& starts,
                            std::size_t n) {
      return line_text(text.substr(starts[n], starts[n + 1] - starts[n]));
    };
    for (std::size_t n = 0, free_line = 0, free_with = 0; n <= lines; ++n) {
      if (n < lines && pair[n] == npos) continue;
      const std::size_t end = n < lines ? pair[n] : new_lines;
      std::size_t next = free_with;
      for (std::size_t line = free_line; line < n && next < end; ++line) {
        const string_view old_line = line_of(was, old_starts, line);
        if (trimmed(old_line).empty()) continue;
        for (std::size_t with = next; with < end && with < next + kMaxComparedLines; ++with) {
          const std::optional<bool> same = same_line(old_line, line_of(c.now, new_starts, with));
          if (same && *same) {
            pair[line] = with;
            next = with + 1;
            break;
          }
        }
      }
      for (std::size_t line = free_line, with = free_with; line < n; ++line) {
        if (pair[line] != npos) {
          with = pair[line] + 1;
        } else if (with < end &&
                   (line + 1 == n || pair[line + 1] == npos || with < pair[line + 1])) {
          pair[line] = with++;
        }
      }
      if (n < lines) free_line = n + 1, free_with = pair[n] + 1;
    }
    // A line left over goes to a line left over anywhere in the change that
    // is it edited: they moved it within their change.
    std::vector<bool> taken(new_lines, false);
    for (std::size_t n = 0; n < lines; ++n)
      if (pair[n] != npos) taken[pair[n]] = true;
    for (std::size_t n = 0, compared = 0; n < lines && compared < kMaxEditedCopies; ++n) {
      const string_view old_line = line_of(was, old_starts, n);
      if (pair[n] != npos || trimmed(old_line).empty()) continue;
      for (std::size_t with = 0; with < new_lines && compared < kMaxEditedCopies; ++with) {
        if (taken[with]) continue;
        ++compared;
        const std::optional<bool> same = same_line(old_line, line_of(c.now, new_starts, with));
        if (same && *same) {
          pair[n] = with;
          taken[with] = true;
          break;
        }
      }
    }
    std::size_t d = 0;
    for (std::size_t n = 0; n < lines; ++n) {
      const std::size_t start = old_starts[n], end = old_starts[n + 1];
      const std::size_t with = pair[n];
      const std::size_t to = with == npos ? 0 : new_starts[with];
      const std::size_t length =
          with == npos ? 0 : line_text(c.now.substr(to, new_starts[with + 1] - to)).size();
      const auto add = [&](kept_stretch s) {
        const bool in_pair =
            with != npos && s.at >= to &&
            (s.replaced ? s.at <= to + length : s.at + (s.to - s.from) <= new_starts[with + 1]);
        if (with != npos && !in_pair) {
          const std::size_t column = std::min(s.from - start, length);
          s = {s.from, s.to, to + column, false, false, length - column};
        }
        found.push_back({c.from + s.from, c.from + s.to, c.at + s.at, s.replaced, false, s.most});
      };
      if (!edits) {
        add(with == npos ? kept_stretch{start, end, c.now.size(), true}
                         : kept_stretch{start, end, to});
        continue;
      }
      while (d < by_diff.size() && by_diff[d].to <= start) ++d;
      for (std::size_t k = d; k < by_diff.size() && by_diff[k].from < end; ++k) {
        kept_stretch s = by_diff[k];
        if (s.from < start) s.skip_to(start);
        s.to = std::min(s.to, end);
        add(s);
      }
    }
  }

  // Where each line of `text` starts, and its end.
  static std::vector<std::size_t> starts_of_lines(string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t at = text.find('\n'); at != string_view::npos && at + 1 < text.size();
         at = text.find('\n', at + 1))
      starts.push_back(at + 1);
    starts.push_back(text.size());
    return starts;
  }

  static std::ptrdiff_t growth(const hunk& h) {
    return std::ptrdiff_t(h.to - h.from) - std::ptrdiff_t(h.end - h.start);
  }

  static void append_lines(std::string& to, const numbered_text& text, std::size_t from,
                           std::size_t end) {
    for (std::size_t n = from; n < end; ++n) to.append(text.lines[n]);
  }

  // Base line `at`, which became our line `mine` and their line `other`,
  // merged by its bytes; none unless that is certain.
  std::optional<std::string> merge_line(std::size_t at, std::size_t mine, std::size_t other,
                                        std::vector<kept_stretch>* kept) {
    const string_view line = base_.lines[at];
    const step_cap cap(budget_.steps(), line_steps(line.size() + ours_.lines[mine].size() +
                                                   theirs_.lines[other].size()));
    if (!stays_in_place(at, ours_, mine_, mine) || !stays_in_place(at, theirs_, other_, other)) {
      return std::nullopt;
    }
    std::optional<std::vector<change>> mine_changes = changes_of(line, ours_.lines[mine], budget_);
    if (!mine_changes || !budget_.spend(place_check_steps(*mine_changes)) ||
        !keeps_place(line, *mine_changes)) {
      return std::nullopt;
    }
    std::optional<std::vector<change>> other_changes =
        changes_of(line, theirs_.lines[other], budget_);
    if (!other_changes || !budget_.spend(place_check_steps(*other_changes)) ||
        !keeps_place(line, *other_changes)) {
      return std::nullopt;
    }
    if (!budget_.spend(line.size() + mine_changes->size() + other_changes->size()))
      return std::nullopt;
    return merge_changes(line, *mine_changes, *other_changes, kept);
  }

  // Whether base line `at`, which became the side's line `now`, is that
  // line changed in place rather than a line moved or copied there, or moved
  // away: the new text is no base line, the old one is not kept elsewhere,
  // and neither is closer to a line the side changed elsewhere or to a
  // neighbour than to the other.
  bool stays_in_place(std::size_t at, const numbered_text& side, const std::vector<hunk>& hunks,
                      std::size_t now) {
    const string_view old_line = base_.lines[at], new_line = side.lines[now];
    count_lines();
    // The lines set aside are the same in all three texts.
    const std::uint32_t old_id = base_.ids[at], new_id = side.ids[now];
    const std::vector<std::uint32_t>& side_count = &side == &ours_ ? ours_count_ : theirs_count_;
    if (base_count_[new_id] > 0 || aside_.count(new_line) > 0 ||
        side_count[old_id] >= base_count_[old_id]) {
      return false;
    }
    const std::optional<std::size_t> apart = distance(old_line, new_line, budget_);
    if (!apart) return false;
    // The neighbours, read from the whole base: they may have been set aside.
    std::vector<string_view> old_lines, new_lines;
    const std::size_t offset = static_cast<std::size_t>(old_line.data() - base_text_.data());
    for (std::size_t n = 0, end = offset; n < 2 && end > 0; ++n) {
      old_lines.push_back(line_before(base_text_, end));
      end -= old_lines.back().size();
    }
    for (std::size_t n = 0, start = offset + old_line.size(); n < 2 && start < base_text_.size();
         ++n) {
      old_lines.push_back(line_at(base_text_, start));
      start += old_lines.back().size();
    }
    for (const hunk& h : hunks) {
      if (h.start <= at && at < h.end) continue;
      const std::size_t count =
          old_lines.size() + new_lines.size() + (h.end - h.start) + (h.to - h.from);
      if (count > kMaxComparedLines) return false;
      for (std::size_t n = h.start; n < h.end; ++n) old_lines.push_back(base_.lines[n]);
      for (std::size_t n = h.from; n < h.to; ++n) new_lines.push_back(side.lines[n]);
    }
    // A diff's changed bytes are at least half the bytes it inserts and
    // deletes: lines that differ by twice `apart` or more are not closer,
    // which the counts of their byte sequences mostly show, and a search
    // that stops at that many edits shows otherwise, without a whole diff.
    const auto closer = [&](string_view a, string_view b) {
      const gram_counts* a_grams = grams(a);
      const gram_counts* b_grams = a_grams ? grams(b) : nullptr;
      if (!b_grams || !budget_.spend(kGramBuckets)) return true;
      if (differ_by_at_least(a, b, *a_grams, *b_grams, 2 * *apart)) return false;
      const std::optional<bool> near = fewer_edits_than(a, b, 2 * *apart, budget_);
      if (!near || !*near) return !near;
      const std::optional<std::size_t> d = distance(a, b, budget_);
      return !d || *d < *apart;
    };
    for (const string_view other : old_lines)
      if (closer(new_line, other)) return false;
    for (const string_view other : new_lines)
      if (closer(old_line, other)) return false;
    return true;
  }

  // The counts of a line's byte sequences, counted once per line; null when
  // the budget ran out.
  const gram_counts* grams(string_view line) {
    const auto [at, added] = grams_.try_emplace(line.data());
    if (added) {
      if (!budget_.spend(line.size())) {
        grams_.erase(at);
        return nullptr;
      }
      at->second = grams_of(line);
    }
    return &at->second;
  }

  // How often each numbered line stands in each text, and the lines set
  // aside; counted at the first merge inside a line.
  void count_lines() {
    if (!base_count_.empty()) return;
    for (auto [text, into] : {std::pair(&base_, &base_count_), std::pair(&ours_, &ours_count_),
                              std::pair(&theirs_, &theirs_count_)}) {
      into->assign(numbers_, 0);
      for (const std::uint32_t id : text->ids) ++(*into)[id];
    }
    for (const string_view text : {before_, after_})
      for (const string_view line : split_lines(text)) aside_.insert(line);
  }

  step_budget budget_;
  std::vector<kept_stretch>* kept_ = nullptr;
  string_view base_text_, ours_text_, theirs_text_;
  std::size_t numbers_ = 0;
  std::vector<std::uint32_t> base_count_, ours_count_, theirs_count_;
  std::unordered_set<string_view> aside_;
  // Keyed by where the line starts: each line compared is a view into one
  // of the three texts.
  std::unordered_map<const char*, gram_counts> grams_;
  // The unchanged text set aside before and after the numbered lines.
  string_view before_, after_;
  numbered_text base_, ours_, theirs_;
  std::vector<hunk> mine_, other_;
  std::vector<their_change> their_changes_;
  // The positions to place, in order.
  std::vector<std::uint64_t> wanted_;
  // Our lines in their hunks, in order.
  std::vector<taken_line> moved_away_;
  // For each line of theirs in the merged text that the diff kept, the base
  // line it stands for; npos for their new lines. For each line of ours the
  // diffs kept, their line.
  std::vector<std::size_t> their_pairs_, ours_pairs_;
};

// Each position of ours moved to where its stretch stands in the merged
// text (the stretches do not overlap), or unplaced. A position between two
// stretches goes with the one it starts, unless it stands inside a line of
// ours and text of theirs comes between the two: then it stays after the
// text before it.
void place(std::vector<kept_stretch>& kept, string_view ours, std::span<std::uint64_t> positions) {
  // An empty stretch first where a stretch starts at the same place.
  std::sort(kept.begin(), kept.end(), [](const kept_stretch& a, const kept_stretch& b) {
    return a.from < b.from || (a.from == b.from && a.to < b.to);
  });
  for (std::uint64_t& position : positions) {
    auto after =
        std::upper_bound(kept.begin(), kept.end(), position,
                         [](std::uint64_t p, const kept_stretch& s) { return p < s.from; });
    if (after == kept.begin() || position > std::prev(after)->to) {
      position = QV_DIFF_UNPLACED;
      continue;
    }
    auto s = std::prev(after);
    if (s->from == position && s != kept.begin() && position > 0 && ours[position - 1] != '\n') {
      const kept_stretch& before = *std::prev(s);
      if (before.to == position && before.to > before.from && !before.replaced && !before.undecided)
        s = std::prev(s);
    }
    position = s->undecided  ? QV_DIFF_UNDECIDED
               : s->replaced ? s->at
                             : s->at + std::min(std::size_t(position) - s->from, s->most);
  }
}

}  // namespace

std::optional<std::string> merge(string_view base, string_view ours, string_view theirs,
                                 std::int64_t& steps, std::span<std::uint64_t> positions) {
  if (ours == theirs || theirs == base) return std::string(ours);
  std::vector<kept_stretch> kept;
  std::vector<kept_stretch>* keeping = positions.empty() ? nullptr : &kept;
  if (ours == base) {
    // Their text, whatever the budget; it only places the positions, with
    // steps in proportion to the texts: a rewrite of the whole text leaves
    // them unplaced rather than taking the whole budget.
    if (keeping) {
      const step_cap cap(steps, kPlacingStepsFloor + std::int64_t(base.size() + theirs.size()) / 4);
      if (!line_merger(base, ours, theirs, steps).merge(keeping, positions)) kept.clear();
    }
    place(kept, ours, positions);
    return std::string(theirs);
  }
  std::optional<std::string> merged =
      line_merger(base, ours, theirs, steps).merge(keeping, positions);
  if (merged) place(kept, ours, positions);
  return merged;
}

}  // namespace textengine::diff

namespace td = textengine::diff;

char* qv_diff_merge(const char* base, std::uint64_t base_length, const char* ours,
                    std::uint64_t ours_length, const char* theirs, std::uint64_t theirs_length,
                    std::int64_t steps) noexcept {
  return qv_diff_merge_positions(base, base_length, ours, ours_length, theirs, theirs_length, steps,
                                 nullptr, 0);
}

char* qv_diff_merge_positions(const char* base, std::uint64_t base_length, const char* ours,
                              std::uint64_t ours_length, const char* theirs,
                              std::uint64_t theirs_length, std::int64_t steps,
                              std::uint64_t* positions, std::uint64_t count) noexcept {
  if (!base || !ours || !theirs || (!positions && count > 0)) return nullptr;
  return td::guarded([&]() -> char* {
    const std::optional<std::string> merged =
        td::merge({base, base_length}, {ours, ours_length}, {theirs, theirs_length}, steps,
                  {positions, std::size_t(count)});
    return merged ? td::c_string(*merged) : nullptr;
  });
}
