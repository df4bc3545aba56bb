// patch.cpp: making, splitting and applying patches.
//
// Patch making walks the diff list with a rolling context: the text before
// each patch is the source with the earlier patches already applied, so the
// context of every patch is what the applier will see. Application pads the
// text, splits patches to what a bitap pattern can hold, locates each patch
// fuzzily near where it is expected and, when the text there drifted, maps
// the patch's edits through a diff of what it expected against what it found.
#include "textengine/diff/patch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "markup/char_class.h"
#include "textengine/diff/diff_list.h"

namespace textengine::diff {
namespace {

using std::string_view;

// Stands in wherever a caller passes null settings; see settings_or_defaults().
constexpr qv_dmp_settings kDefaults{0.5f, 1000, 31, 0.5f, 4};

// Context kept in front of the first change of an undo record.
constexpr std::uint64_t kUndoContext = 15;

// A patch while it is being worked on. Lengths count bytes: length1 covers the equal and deleted
// text, length2 the equal and inserted text, so context adds to both. Patches made here count both
// starts in the text with the earlier patches applied, not in the original source.
struct patch_work {
  edit_list diffs;
  std::uint64_t start1 = 0, start2 = 0, length1 = 0, length2 = 0;
};
using patch_list = std::vector<patch_work>;

// A negative margin reads as 0; cast to size_t as it stands, it would become a huge number.
std::size_t margin_of(const qv_dmp_settings& s) {
  return static_cast<std::size_t>(std::max(s.patch_margin, 0));
}
std::size_t max_bits_of(const qv_dmp_settings& s) {
  return static_cast<std::size_t>(std::max(s.match_max_bits, 0));
}

// *** Conversions ***

patch_work copy_patch(const qv_patch& p) {
  return {copy_list(p.diffs), p.start1, p.start2, p.length1, p.length2};
}

patch_list copy_patches(const qv_patch* list) {
  patch_list patches;
  for (; list; list = list->next) patches.push_back(copy_patch(*list));
  return patches;
}

// Takes over `diffs`: the pointer itself goes into the record, and qv_patch_free() frees it with
// the record. The record comes from malloc because that function releases it with free().
qv_patch* new_patch(qv_diff* diffs, std::uint64_t start1, std::uint64_t start2,
                    std::uint64_t length1, std::uint64_t length2) {
  auto* patch = static_cast<qv_patch*>(std::malloc(sizeof(qv_patch)));
  // out_of_memory() must not return, since the next statement writes through the null pointer.
  if (!patch) out_of_memory();
  *patch = qv_patch{diffs, start1, start2, length1, length2, nullptr};
  return patch;
}

qv_patch* to_patches(const patch_list& patches) {
  qv_patch* head = nullptr;
  // `tail` points at the link to fill next, first the head and then the `next` of the newest
  // record, so the first patch needs no special case and an empty list gives null.
  qv_patch** tail = &head;
  for (const patch_work& p : patches) {
    *tail = new_patch(to_list(p.diffs), p.start1, p.start2, p.length1, p.length2);
    tail = &(*tail)->next;
  }
  return head;
}

// Writes a working patch back into an existing record, keeping its next link.
void store(qv_patch* into, const patch_work& p) {
  // Built before the old diffs are freed, so running out of memory here leaves the record as it
  // was.
  qv_diff* diffs = to_list(p.diffs);
  qv_diff_free(into->diffs);
  *into = qv_patch{diffs, p.start1, p.start2, p.length1, p.length2, into->next};
}

// *** Making ***

void add_context(patch_work& p, string_view text, std::size_t margin) {
  // `text` must be the text before this patch: the prefix ends at start2 and the suffix begins
  // length1 bytes later, after what the patch deletes. With "abcdefghijkl", start2 6, length1 2
  // and margin 4, the prefix is "cdef", the suffix "ijkl", start2 becomes 2 and length1 10.
  if (text.empty()) return;
  // Clamped because substr throws for a position past the end, which a start or length that does
  // not fit the text would give.
  const std::size_t at = std::min<std::uint64_t>(p.start2, text.size());
  const std::size_t prefix_from = at > margin ? at - margin : 0;
  const string_view prefix = text.substr(prefix_from, at - prefix_from);
  const std::size_t suffix_at = std::min<std::uint64_t>(at + p.length1, text.size());
  const string_view suffix = text.substr(suffix_at, std::min(margin, text.size() - suffix_at));
  if (!prefix.empty()) p.diffs.insert(p.diffs.begin(), edit{QV_DIFF_EQUAL, std::string(prefix)});
  if (!suffix.empty()) p.diffs.push_back({QV_DIFF_EQUAL, std::string(suffix)});
  // start1 is clamped because it may be smaller than the prefix. start2 needs no clamp: the prefix
  // is cut from the bytes before it and cannot be longer.
  p.start1 -= std::min<std::uint64_t>(p.start1, prefix.size());
  p.start2 -= prefix.size();
  p.length1 += prefix.size() + suffix.size();
  p.length2 += prefix.size() + suffix.size();
}

patch_list make_from_diffs(string_view text1, const edit_list& diffs, const qv_dmp_settings& s) {
  const std::size_t margin = margin_of(s);
  // The last patch is the open one, and it stays empty until a change arrives. If nothing changes,
  // the result is that one empty patch, not an empty list.
  patch_list patches(1);
  std::uint64_t count1 = 0, count2 = 0;
  // prepatch holds the patches closed so far and supplies the context of the open one; postpatch
  // also holds the changes of the open patch.
  std::string prepatch(text1), postpatch(text1);
  for (std::size_t i = 0; i < diffs.size(); ++i) {
    const edit& d = diffs[i];
    const std::size_t n = d.text.size();
    patch_work& p = patches.back();
    // The start is fixed at the first change. Equal text before it is not stored, since
    // add_context() takes the prefix from prepatch.
    if (p.diffs.empty() && d.op != QV_DIFF_EQUAL) {
      p.start1 = count1;
      p.start2 = count2;
    }
    if (d.op == QV_DIFF_INSERT) {
      p.diffs.push_back(d);
      p.length2 += n;
      // count2 is the place in postpatch, as that text already has the changes up to here. The
      // clamp keeps insert from throwing when the diffs do not belong to text1.
      postpatch.insert(std::min<std::uint64_t>(count2, postpatch.size()), d.text);
    } else if (d.op == QV_DIFF_DELETE) {
      p.length1 += n;
      p.diffs.push_back(d);
      postpatch.erase(std::min<std::uint64_t>(count2, postpatch.size()), n);
    } else if (!p.diffs.empty()) {
      // A short equality between two changes keeps them in one patch: with margin 4, one of 5
      // bytes joins, while one of 9 closes the patch. A short equality at the very end is left out
      // because the suffix context will supply it.
      if (n <= 2 * margin && i + 1 != diffs.size()) {
        p.diffs.push_back(d);
        p.length1 += n;
        p.length2 += n;
      }
      if (n >= 2 * margin) {
        // Must run before prepatch moves on, since the context has to come from the text without
        // this patch's own changes.
        add_context(p, prepatch, margin);
        patches.emplace_back();
        prepatch = postpatch;
        // From here text1 positions also count in the patched text. After 5 equal and 3 inserted
        // bytes, count1 goes from 5 to 8, and both counts then advance by this equality.
        count1 = count2;
      }
    }
    if (d.op != QV_DIFF_INSERT) count1 += n;
    if (d.op != QV_DIFF_DELETE) count2 += n;
  }
  if (!patches.back().diffs.empty()) add_context(patches.back(), prepatch, margin);
  return patches;
}

// *** Padding and splitting ***

std::string add_padding(patch_list& patches, std::size_t margin) {
  // The padding is the bytes 1 up to the margin, in order. It gives a change at the very start or
  // end of the text something to match beside it.
  std::string padding;
  for (std::size_t i = 1; i <= margin; ++i) padding.push_back(static_cast<char>(i));
  if (patches.empty()) return padding;
  // Every start moves by the margin because apply() puts the same padding in front of the text.
  for (patch_work& p : patches) {
    p.start1 += margin;
    p.start2 += margin;
  }
  patch_work& first = patches.front();
  if (first.diffs.empty() || first.diffs.front().op != QV_DIFF_EQUAL) {
    first.diffs.insert(first.diffs.begin(), edit{QV_DIFF_EQUAL, padding});
    first.start1 -= margin;
    first.start2 -= margin;
    first.length1 += margin;
    first.length2 += margin;
  } else if (first.diffs.front().text.size() < margin) {
    std::string& text = first.diffs.front().text;
    const std::size_t extra = margin - text.size();
    // Adds just the end of the padding, the part that borders the text. With margin 4 and a first
    // equality of 2 bytes, bytes 3 and 4 go in front and both starts move back by 2.
    text.insert(0, padding, text.size(), extra);
    first.start1 -= extra;
    first.start2 -= extra;
    first.length1 += extra;
    first.length2 += extra;
  }
  // This may be the same patch as `first`; the test then sees the diffs with the front padding
  // already in place.
  patch_work& last = patches.back();
  if (last.diffs.empty() || last.diffs.back().op != QV_DIFF_EQUAL) {
    last.diffs.push_back({QV_DIFF_EQUAL, padding});
    last.length1 += margin;
    last.length2 += margin;
  } else if (last.diffs.back().text.size() < margin) {
    std::string& text = last.diffs.back().text;
    const std::size_t extra = margin - text.size();
    // At the end of the text the start of the padding is what borders it, so the missing bytes are
    // taken from its front.
    text.append(padding, 0, extra);
    last.length1 += extra;
    last.length2 += extra;
  }
  return padding;
}

// The first `count` bytes of text1 of the remaining diffs.
std::string text1_head(const std::deque<edit>& diffs, std::size_t count) {
  std::string head;
  for (const edit& d : diffs) {
    if (head.size() >= count) break;
    // Insertions are skipped, as they are not in text1. The last diff is cut so that the head does
    // not exceed `count`.
    if (d.op != QV_DIFF_INSERT) head.append(d.text, 0, count - head.size());
  }
  return head;
}

void split_max(patch_list& patches, const qv_dmp_settings& s) {
  const std::size_t size = max_bits_of(s);
  const std::size_t margin = margin_of(s);
  // With no room for a change between the contexts nothing could be split.
  if (size <= 2 * margin) return;
  patch_list out;
  out.reserve(patches.size());
  for (patch_work& big : patches) {
    // The limit is on length1 alone, because text1 is what the matcher searches for; insertions
    // may be of any length.
    if (big.length1 <= size) {
      out.push_back(std::move(big));
      continue;
    }
    std::deque<edit> rest(std::make_move_iterator(big.diffs.begin()),
                          std::make_move_iterator(big.diffs.end()));
    // These mark where the unconsumed diffs begin, in text1 and text2. A piece starts before them
    // by its precontext, and they advance by what the piece consumes, not by its context.
    std::uint64_t start1 = big.start1, start2 = big.start2;
    std::string precontext;
    while (!rest.empty()) {
      patch_work p;
      bool empty = true;
      p.start1 = start1 - std::min<std::uint64_t>(start1, precontext.size());
      p.start2 = start2 - std::min<std::uint64_t>(start2, precontext.size());
      if (!precontext.empty()) {
        p.length1 = p.length2 = precontext.size();
        p.diffs.push_back({QV_DIFF_EQUAL, precontext});
      }
      // Leaves room for the context behind. With size 32 and margin 4 a piece fills to 28 bytes
      // and its postcontext brings it to at most 32. The precontext is at most one margin, so the
      // size check at the top ensures that every round consumes something.
      while (!rest.empty() && p.length1 < size - margin) {
        edit& d = rest.front();
        const std::size_t n = d.text.size();
        // An insertion goes in whole, since it adds nothing to the text searched for.
        if (d.op == QV_DIFF_INSERT) {
          p.length2 += n;
          start2 += n;
          p.diffs.push_back(std::move(d));
          rest.pop_front();
          empty = false;
        } else if (d.op == QV_DIFF_DELETE && p.diffs.size() == 1 &&
                   p.diffs.front().op == QV_DIFF_EQUAL && n > 2 * size) {
          // A long deletion goes whole: the applier matches its two ends.
          p.length1 += n;
          // length1 is now past the size, so the inner loop ends with this deletion, and apply()
          // places the piece by its first and last max_bits bytes.
          start1 += n;
          p.diffs.push_back(std::move(d));
          rest.pop_front();
          empty = false;
        } else {
          // The loop condition keeps the room above zero, so a diff with text always shrinks. With
          // size 32, margin 4 and 4 bytes of precontext, up to 24 bytes are taken and the rest
          // waits at the front of the queue.
          const std::size_t take = std::min<std::size_t>(n, size - p.length1 - margin);
          p.length1 += take;
          start1 += take;
          if (d.op == QV_DIFF_EQUAL) {
            p.length2 += take;
            start2 += take;
          } else {
            empty = false;
          }
          p.diffs.push_back({d.op, d.text.substr(0, take)});
          if (take == n) {
            rest.pop_front();
          } else {
            d.text.erase(0, take);
          }
        }
      }
      // The context in front of the next piece comes from text2, because this piece will have been
      // applied when the next one is looked for.
      const std::string text2 = text2_of(p.diffs);
      precontext = text2.substr(text2.size() - std::min(margin, text2.size()));
      // The context behind comes from text1, as those diffs are not applied yet. They are copied,
      // not consumed, and come up again in the next piece.
      const std::string postcontext = text1_head(rest, margin);
      if (!postcontext.empty()) {
        p.length1 += postcontext.size();
        p.length2 += postcontext.size();
        if (!p.diffs.empty() && p.diffs.back().op == QV_DIFF_EQUAL) {
          p.diffs.back().text += postcontext;
        } else {
          p.diffs.push_back({QV_DIFF_EQUAL, postcontext});
        }
      }
      // A piece of equalities alone changes nothing and is dropped; the starts have already moved
      // past it, so later pieces keep their places.
      if (!empty) out.push_back(std::move(p));
    }
  }
  patches = std::move(out);
}

// *** Application ***

std::string apply(const qv_patch* list, const char* source, bool& success,
                  const qv_dmp_settings& s) {
  success = true;
  // All work is done on copies, so the caller's patches keep their starts and diffs.
  patch_list patches = copy_patches(list);
  const std::size_t margin = margin_of(s);
  const std::size_t max_bits = max_bits_of(s);
  const std::string padding = add_padding(patches, margin);
  std::string text = padding;
  text.append(source).append(padding);
  // Splitting comes after padding because the padding lengthens the first and last patch, which
  // could then exceed the size.
  split_max(patches, s);

  std::int64_t delta = 0;
  for (const patch_work& p : patches) {
    const std::int64_t expected = static_cast<std::int64_t>(p.start2) + delta;
    const std::string text1 = text1_of(p.diffs);
    // `end` stays -1 unless the patch is placed by head and tail; the length of the match below
    // depends on that.
    std::int64_t start = -1, end = -1;
    if (text1.size() > max_bits) {
      // Too long for one bitap pattern: place its head and its tail.
      start = qv_match_main(text.c_str(), text.size(), text1.c_str(), max_bits, expected, &s);
      if (start != -1) {
        const std::int64_t tail_at = static_cast<std::int64_t>(text1.size() - max_bits);
        end = qv_match_main(text.c_str(), text.size(), text1.c_str() + tail_at, max_bits,
                            expected + tail_at, &s);
        // A tail that is missing, or does not begin after the head, encloses no usable stretch, so
        // the patch counts as not found.
        if (end == -1 || start >= end) start = -1;
      }
    } else {
      start = qv_match_main(text.c_str(), text.size(), text1.c_str(), text1.size(), expected, &s);
    }
    if (start == -1) {
      success = false;
      // Later starts assume this patch was applied, so its change in length is taken back: if it
      // would have added 5 bytes, the following ones are looked for 5 bytes earlier.
      delta -= static_cast<std::int64_t>(p.length2) - static_cast<std::int64_t>(p.length1);
      continue;
    }
    delta = start - expected;
    const auto at = static_cast<std::size_t>(start);
    // A patch placed by its ends spans from the head's start to the tail's end: with max_bits 32,
    // a head at 10 and a tail at 90, that is 90 + 32 - 10 = 112 bytes.
    const std::size_t found_length =
        end == -1 ? text1.size() : static_cast<std::size_t>(end) + max_bits - at;
    const std::string found = text.substr(at, found_length);
    if (found == text1) {
      text.replace(at, text1.size(), text2_of(p.diffs));
      continue;
    }
    // Maps positions in the expected text to positions in the text found, so that edits can land
    // where their surroundings have moved.
    edit_list drift = compute(text1, found);
    // For a long patch only the two ends were matched, so the middle may be quite different. With
    // a threshold of 0.5, an edit distance of 60 over 100 expected bytes rejects it.
    if (text1.size() > max_bits &&
        static_cast<double>(levenshtein(drift)) / static_cast<double>(text1.size()) >
            s.patch_delete_threshold) {
      success = false;
      continue;
    }
    cleanup_semantic_lossless(drift);
    std::uint64_t index1 = 0;
    for (const edit& d : p.diffs) {
      if (d.op != QV_DIFF_EQUAL) {
        const std::uint64_t index2 = x_index(drift, index1);
        const std::size_t where = std::min<std::size_t>(at + index2, text.size());
        if (d.op == QV_DIFF_INSERT) {
          text.insert(where, d.text);
        } else {
          const std::size_t until =
              std::min<std::size_t>(at + x_index(drift, index1 + d.text.size()), text.size());
          // If the text to delete is already missing here, both ends map to the same place and
          // nothing is erased.
          if (until > where) text.erase(where, until - where);
        }
      }
      // Deleted bytes are gone from `text` by now, so equal and inserted bytes alone move the
      // place of the next edit.
      if (d.op != QV_DIFF_DELETE) index1 += d.text.size();
    }
  }
  // Takes the padding off both ends; a text shorter than the two paddings together gives an empty
  // result.
  const std::size_t keep = text.size() >= 2 * margin ? text.size() - 2 * margin : 0;
  std::string result = text.substr(std::min(margin, text.size()), keep);
  // A patch placed in drifted text can land inside a character; a result
  // that breaks the source's UTF-8 is no success.
  if (success && utf8_find_invalid(result.c_str()) && !utf8_find_invalid(source)) success = false;
  // Returned on failure too, with the changes of those patches that could be placed.
  return result;
}

// *** Undo records ***

void split_changes(qv_patch* list) {
  bool first = true;
  for (qv_patch* patch = list; patch;) {
    // Saved first, because new records are linked in between this one and the next.
    qv_patch* const following = patch->next;
    patch_work p = copy_patch(*patch);
    // Leading equal context: the first patch keeps its last bytes, which the
    // walk below then carries along; later patches drop it.
    std::uint64_t context = 0;
    std::size_t from = 0;
    if (!p.diffs.empty() && p.diffs.front().op == QV_DIFF_EQUAL) {
      const std::uint64_t n = p.diffs.front().text.size();
      // For the first patch an equality of 20 bytes loses 5 and keeps 15, and one of 10 bytes
      // stays whole. Later patches lose theirs entirely.
      const std::uint64_t dropped = first ? (n > kUndoContext ? n - kUndoContext : 0) : n;
      if (first) {
        p.diffs.front().text.erase(0, dropped);
        context = n - dropped;
        // The walk starts behind the kept context; otherwise it would cut there and make a piece
        // without a change.
        from = 1;
      } else {
        p.diffs.erase(p.diffs.begin());
      }
      p.start1 += dropped;
      p.start2 += dropped;
      p.length1 -= std::min(p.length1, dropped);
      p.length2 -= std::min(p.length2, dropped);
    }
    // Cut at each equality with text; every piece starts where the text left
    // by the pieces before it has the piece's change.
    patch_list pieces;
    std::uint64_t deleted = 0, inserted = 0;
    patch_work current{{}, p.start1, p.start2, 0, 0};
    current.diffs.assign(p.diffs.begin(), p.diffs.begin() + static_cast<std::ptrdiff_t>(from));
    std::uint64_t remaining1 = p.length1, remaining2 = p.length2;
    for (std::size_t i = from; i < p.diffs.size(); ++i) {
      edit& d = p.diffs[i];
      // An empty equality does not cut; it stays among the diffs of the current piece and adds to
      // neither count.
      if (d.op == QV_DIFF_EQUAL && !d.text.empty()) {
        const std::uint64_t n = d.text.size();
        current.length1 = context + deleted;
        current.length2 = context + inserted;
        // The position after this piece is applied: inserted bytes count, deleted ones do not.
        // From start 10 with no context, 3 bytes deleted, 5 inserted and 7 equal, the next piece
        // starts at 22.
        const std::uint64_t next_start = current.start1 + context + inserted + n;
        // Tracks what is left of the record's own lengths for the last piece; the clamp keeps
        // lengths that do not fit the diffs from wrapping.
        remaining1 -= std::min(remaining1, context + deleted + n);
        remaining2 -= std::min(remaining2, context + inserted + n);
        pieces.push_back(std::move(current));
        current = patch_work{{}, next_start, next_start, 0, 0};
        context = deleted = inserted = 0;
        continue;
      }
      if (d.op == QV_DIFF_DELETE) deleted += d.text.size();
      if (d.op == QV_DIFF_INSERT) inserted += d.text.size();
      current.diffs.push_back(std::move(d));
    }
    // The last piece takes the remainder instead of its own counts. When the diffs end in an
    // equality with text, this piece has no diffs.
    current.length1 = remaining1;
    current.length2 = remaining2;
    pieces.push_back(std::move(current));

    // The first piece reuses the caller's record, so pointers to it, including the head of the
    // list, stay valid.
    store(patch, pieces.front());
    qv_patch* tail = patch;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const patch_work& q = pieces[i];
      tail->next = new_patch(to_list(q.diffs), q.start1, q.start2, q.length1, q.length2);
      tail = tail->next;
    }
    tail->next = following;
    // Continues after the new records, which are already split.
    patch = following;
    first = false;
  }
}

}  // namespace
}  // namespace textengine::diff

namespace td = textengine::diff;

namespace {

const qv_dmp_settings& settings_or_defaults(const qv_dmp_settings* settings) {
  return settings ? *settings : td::kDefaults;
}

}  // namespace

// The new patch takes over `diffs`; the caller must not free them separately.
qv_patch* qv_patch_new(qv_diff* diffs, std::uint64_t start1, std::uint64_t start2,
                       std::uint64_t length1, std::uint64_t length2) noexcept {
  return td::guarded([&] { return td::new_patch(diffs, start1, start2, length1, length2); });
}

void qv_patch_free(qv_patch* list) noexcept {
  while (list) {
    qv_patch* next = list->next;
    qv_diff_free(list->diffs);
    std::free(list);
    list = next;
  }
}

// Copies one record with its diffs; the copy's `next` is null even when `patch` stands in a list.
qv_patch* qv_patch_copy(const qv_patch* patch) noexcept {
  if (!patch) return nullptr;
  return td::guarded([&] {
    return td::new_patch(td::to_list(td::copy_list(patch->diffs)), patch->start1, patch->start2,
                         patch->length1, patch->length2);
  });
}

qv_patch* qv_patch_list_copy(const qv_patch* list) noexcept {
  return td::guarded([&] { return td::to_patches(td::copy_patches(list)); });
}

qv_diff* qv_patch_last_diff(const qv_patch* patch) noexcept {
  if (!patch) return nullptr;
  qv_diff* last = patch->diffs;
  while (last && last->next) last = last->next;
  return last;
}

// `diffs` is linked in, not copied, and belongs to the patch from then on. The lengths and starts
// are left for the caller to adjust, as they are in the other functions here that edit the diffs
// of a patch.
void qv_patch_append_diffs(qv_patch* patch, qv_diff* diffs) noexcept {
  if (!patch) return;
  if (qv_diff* last = qv_patch_last_diff(patch)) {
    last->next = diffs;
  } else {
    patch->diffs = diffs;
  }
}

void qv_patch_prepend_diffs(qv_patch* patch, qv_diff* diffs) noexcept {
  // Null `diffs` must return here, since the walk to their end reads the first one.
  if (!patch || !diffs) return;
  qv_diff* last = diffs;
  while (last->next) last = last->next;
  last->next = patch->diffs;
  patch->diffs = diffs;
}

void qv_patch_append_diff_copy(qv_patch* patch, const qv_diff* diff) noexcept {
  if (!patch || !diff) return;
  qv_patch_append_diffs(patch, qv_diff_new(diff->operation, diff->text, std::strlen(diff->text)));
}

void qv_patch_drop_first_diff(qv_patch* patch) noexcept {
  if (!patch || !patch->diffs) return;
  qv_diff* first = patch->diffs;
  patch->diffs = first->next;
  // Unlinked first, because qv_diff_free() frees a whole list and would take the remaining diffs
  // along.
  first->next = nullptr;
  qv_diff_free(first);
}

qv_patch* qv_patch_make(const char* text1, const char* text2,
                        const qv_dmp_settings* settings) noexcept {
  if (!text1 || !text2) return nullptr;
  return td::guarded([&] {
    return td::to_patches(td::make_from_diffs(text1, td::semantic_diff(text1, text2),
                                              settings_or_defaults(settings)));
  });
}

qv_patch* qv_patch_make_from_diffs(const char* text1, const qv_diff* diffs,
                                   const qv_dmp_settings* settings) noexcept {
  if (!text1) return nullptr;
  return td::guarded([&] {
    return td::to_patches(
        td::make_from_diffs(text1, td::copy_list(diffs), settings_or_defaults(settings)));
  });
}

qv_patch* qv_patch_make_from_diff_list(const qv_diff* diffs,
                                       const qv_dmp_settings* settings) noexcept {
  return td::guarded([&] {
    // No source text is needed: the equal and deleted diffs together spell text1.
    const td::edit_list edits = td::copy_list(diffs);
    return td::to_patches(
        td::make_from_diffs(td::text1_of(edits), edits, settings_or_defaults(settings)));
  });
}

char* qv_patch_apply(const qv_patch* list, const char* text, bool* success,
                     const qv_dmp_settings* settings) noexcept {
  bool ok = false;
  char* result = nullptr;
  if (text) {
    result = td::guarded([&] {
      // A null list gives back a copy of the text but reports no success, unlike a single patch
      // without diffs, which counts as applied.
      if (!list) return td::c_string(text);
      if (!list->diffs && !list->next) {
        ok = true;
        return td::c_string(text);
      }
      return td::c_string(td::apply(list, text, ok, settings_or_defaults(settings)));
    });
  }
  if (success) *success = ok;
  return result;
}

void qv_patch_split_changes(qv_patch* list) noexcept {
  td::guarded([&] { td::split_changes(list); });
}

void qv_patch_add_context(qv_patch* patch, const char* text, std::uint64_t text_length,
                          const qv_dmp_settings* settings) noexcept {
  if (!patch || !text) return;
  td::guarded([&] {
    td::patch_work p = td::copy_patch(*patch);
    td::add_context(p, {text, text_length}, td::margin_of(settings_or_defaults(settings)));
    td::store(patch, p);
  });
}

qv_patch* qv_patch_split_max(qv_patch* list, const qv_dmp_settings* settings) noexcept {
  if (!list) return nullptr;
  return td::guarded([&] {
    td::patch_list patches = td::copy_patches(list);
    td::split_max(patches, settings_or_defaults(settings));
    // The old records are freed here, so the caller must go on with the list returned and drop
    // pointers into the old one.
    qv_patch_free(list);
    return td::to_patches(patches);
  });
}

char* qv_patch_add_padding(qv_patch* list, const qv_dmp_settings* settings) noexcept {
  return td::guarded([&] {
    td::patch_list patches = td::copy_patches(list);
    const std::string padding =
        td::add_padding(patches, td::margin_of(settings_or_defaults(settings)));
    // add_padding() neither adds nor removes patches, so records and working copies pair up one to
    // one and `p` needs no null check. A null list just yields the padding.
    qv_patch* p = list;
    for (const td::patch_work& w : patches) {
      td::store(p, w);
      p = p->next;
    }
    return td::c_string(padding);
  });
}
