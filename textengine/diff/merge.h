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
// text at each of them stands in the merged text: text of ours that stands
// unchanged, or with the other side's changes around it, is found there, an
// offset between two such stretches goes with the one it starts (or ends
// the one before). In lines the other side changed, an offset follows the
// bytes they kept by the diff of those lines, and one in bytes they replaced
// or deleted goes to the start of the text that replaced them (where they
// stood); without the steps for that diff, to the start of their text that
// replaced the lines. A line of ours they took from its place (not a blank
// one) goes to a line of theirs that reads the same, put elsewhere (a last
// line without a line break reads as that line with one): as many such
// lines as they took are taken in order, else the nearest to where it
// stood, and the offset is QV_DIFF_UNDECIDED between two as near; a line
// they deleted beside copies of it goes to the copy beside it. A line of
// ours that stands as often in `ours` as in the merged text keeps its
// offsets in the copy as far down the merged text as it is in `ours`,
// unless the merge kept it with the lines around it (blank lines that
// repeat aside); an offset in a copy of its line stays at its own column.
// An offset past the end of `ours` becomes QV_DIFF_UNPLACED, as do all but
// those in lines that stand as often in each text when `ours` is the base
// and the steps run out before its lines are matched with theirs. The
// offsets cost one reading of the texts, however many stand on a line. On
// failure the offsets are left as they were.
char* qv_diff_merge_positions(const char* base, std::uint64_t base_length, const char* ours,
                              std::uint64_t ours_length, const char* theirs,
                              std::uint64_t theirs_length, std::int64_t steps,
                              std::uint64_t* positions, std::uint64_t count) noexcept;

#endif  // TEXTENGINE_DIFF_MERGE_H_
