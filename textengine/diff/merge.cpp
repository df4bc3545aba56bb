// merge.cpp: three-way merge from the diffs of each side against the base.
//
// Each side's diff is cut into changes, base ranges with their new bytes.
// The merge lays both sides' changes over the base untouched by each other;
// it never places a change by searching for its context, so a change cannot
// land in a neighbour that reads the same.
#include "textengine/diff/merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textengine/diff/diff_list.h"

namespace textengine::diff {
namespace {

using std::string_view;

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
                                              std::int64_t steps) {
  edit_list edits;
  {
    const bisect_step_limit limit(steps);
    // Whole words and lines rather than scattered bytes: changes that share
    // a word conflict.
    edits = semantic_diff(base, side);
    if (limit.ran_out()) return std::nullopt;
  }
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
  return changes;
}

std::optional<std::string> merge(string_view base, string_view ours, string_view theirs,
                                 std::int64_t steps) {
  std::optional<std::vector<change>> mine = changes_of(base, ours, steps);
  if (!mine) return std::nullopt;
  std::optional<std::vector<change>> other = changes_of(base, theirs, steps);
  if (!other) return std::nullopt;
  // Both lists run in base order and their stretches grow with it, so one
  // walk finds every pair whose stretches overlap or touch.
  std::vector<bool> twice(other->size(), false);
  std::size_t first = 0;
  for (const change& a : *mine) {
    while (first < other->size() && (*other)[first].high < a.low) ++first;
    for (std::size_t k = first; k < other->size() && (*other)[k].low <= a.high; ++k) {
      if (!same_change(a, (*other)[k])) return std::nullopt;
      twice[k] = true;
    }
  }
  // Apart from each other, the changes of both sides apply in base order.
  std::string merged;
  merged.reserve(std::max(ours.size(), theirs.size()));
  std::size_t at = 0, i = 0, k = 0;
  const auto apply = [&](const change& c) {
    merged.append(base.substr(at, c.start - at));
    merged.append(c.text);
    at = c.end;
  };
  while (i < mine->size() || k < other->size()) {
    if (k < other->size() && twice[k]) {
      ++k;
    } else if (k == other->size() || (i < mine->size() && (*mine)[i].start < (*other)[k].start)) {
      apply((*mine)[i++]);
    } else {
      apply((*other)[k++]);
    }
  }
  merged.append(base.substr(at));
  return merged;
}

}  // namespace
}  // namespace textengine::diff

namespace td = textengine::diff;

char* qv_diff_merge(const char* base, std::uint64_t base_length, const char* ours,
                    std::uint64_t ours_length, const char* theirs, std::uint64_t theirs_length,
                    std::int64_t steps) noexcept {
  if (!base || !ours || !theirs) return nullptr;
  return td::guarded([&]() -> char* {
    const std::optional<std::string> merged =
        td::merge({base, base_length}, {ours, ours_length}, {theirs, theirs_length}, steps);
    return merged ? td::c_string(*merged) : nullptr;
  });
}
