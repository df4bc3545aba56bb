// merge_p.h: the three-way merge on views, which also tells how much of its
// step budget it spent.
#ifndef TEXTENGINE_DIFF_MERGE_P_H_
#define TEXTENGINE_DIFF_MERGE_P_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace textengine::diff {

// qv_diff_merge_positions: `steps` (negative: no limit) loses the steps the
// merge took, and reads 0 when they ran out (not when only the share of
// one line ran out). The diffs that place positions in the changes of theirs
// run once the merged text is made, on a share of what is left; running out
// there places those positions more coarsely.
std::optional<std::string> merge(std::string_view base, std::string_view ours,
                                 std::string_view theirs, std::int64_t& steps,
                                 std::span<std::uint64_t> positions = {});

}  // namespace textengine::diff

#endif  // TEXTENGINE_DIFF_MERGE_P_H_
