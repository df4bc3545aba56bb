// merge.h: three-way merge of two texts that both descend from one base.
//
// Conventions as in diff.h: positions are bytes of UTF-8 text, texts are passed
// with their lengths, and the string returned is malloc'd, NUL-terminated and
// freed by the caller with free().
#ifndef TEXTENGINE_DIFF_MERGE_H_
#define TEXTENGINE_DIFF_MERGE_H_

#include <cstdint>

// The base with the changes of both sides (base to ours, base to theirs), each
// standing where its side made it; null when the merge fails. The merge goes
// by lines: it fails when lines one side changed overlap or touch lines the
// other changed (the same change made on both sides counts once), when its
// work takes more than `steps` steps (a negative count sets no limit), or
// when a text is absent. A lone insertion or deletion of lines that repeat
// could stand anywhere along the repetition, and conflicts with a change of
// the other side within it. Where one line became one line on each side,
// the bytes of that line merge by the same rule, with words for lines,
// provided that neither side moved text into, out of or within it and each
// kept at least half of it. A line that both sides took from its place (a
// line both moved, or one moved and the other deleted) fails the merge where
// either side inserts it elsewhere, as it was or edited (a new line that
// differs from it by fewer inserted and deleted bytes than a third of the
// longer holds). Such a line is the base line the diff pairs it with, so of
// lines that repeat each side may move its own. The steps are those of the
// whole merge: the bisection steps of all its diffs and the bytes its
// comparisons read, together. With a limit, the merge inside one line may
// take a share of it in proportion to the line, so that a line rewritten
// beyond a merge fails early; and when ours is the base, placing the
// positions takes a share in proportion to the texts, past which they stay
// unplaced.
char* qv_diff_merge(const char* base, std::uint64_t base_length, const char* ours,
                    std::uint64_t ours_length, const char* theirs, std::uint64_t theirs_length,
                    std::int64_t steps) noexcept;

// A position qv_diff_merge_positions cannot place.
inline constexpr std::uint64_t QV_DIFF_UNPLACED = ~std::uint64_t(0);
// A position whose line the other side put in two places equally near its
// own, between which no text decides.
inline constexpr std::uint64_t QV_DIFF_UNDECIDED = ~std::uint64_t(0) - 1;

// qv_diff_merge that also moves `count` byte offsets of `ours` to where the
// text at each of them stands in the merged text, by one rule:
// - Text of ours that stands unchanged, or with the other side's changes
//   around it, keeps its offsets there: a line the diffs keep in place keeps
//   them, whatever other copies of it do. An offset between two such
//   stretches goes with the one it starts, unless it stands inside a line
//   and their text comes between: then it stays after the text before it.
// - A line of ours they took from its place (a last line without a line
//   break reads as that line with one) goes to a line of theirs put
//   elsewhere that reads the same: the copy whose neighbouring lines that
//   are not blank are its own (as they were or edited), else the nearest to
//   where it stood; one copy to one line; QV_DIFF_UNDECIDED between two as
//   good. A copy they kept in place for another line of ours is this line's
//   only where more of its neighbours are this line's. A line their change
//   holds, as it was or edited, gives way to lines that went elsewhere;
//   blank lines are followed only one to one.
// - A line they took and put nowhere as it was, where their change holds
//   no form of it, goes to a new line of theirs elsewhere that is it edited
//   (moved and changed at once), chosen the same way.
// - Else, in lines they changed, each line goes to the line of theirs that
//   holds at least half its bytes by the diff of the change, else to a line
//   that is it edited, else to the line at its place between those; an
//   offset follows the bytes the diff kept there, or goes to the start of
//   the text that replaced its own, or to its column (the line's end where
//   the line is shorter). A line with no such line goes where it stood (a
//   line deleted beside copies of it, to the copy beside it). Without the
//   steps for the diff, each line goes to the line at its place.
// An offset past the end of `ours` becomes QV_DIFF_UNPLACED, as do all when
// `ours` is the base and the steps run out before its lines are matched
// with theirs. Placing takes a bounded share of the steps the merge left.
// On failure the offsets are left as they were.
char* qv_diff_merge_positions(const char* base, std::uint64_t base_length, const char* ours,
                              std::uint64_t ours_length, const char* theirs,
                              std::uint64_t theirs_length, std::int64_t steps,
                              std::uint64_t* positions, std::uint64_t count) noexcept;

#endif  // TEXTENGINE_DIFF_MERGE_H_
