// undo.cpp: the undo chain of a handle: recording, coalescing, undo and
// redo in the ordinary and the history mode, collapsing and the change token.
//
// Each entry holds its change as a patch list whose patches apply in order,
// each at its start in the text as the patches before it left it. Undo and
// redo touch only the region that the patches cover, never the whole text.
#include "textengine/undo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "markup/d_string.h"
#include "textengine/diff/diff.h"
#include "textengine/diff/diff_list.h"
#include "textengine/diff/patch.h"
#include "textengine/edit_internal.h"
#include "textengine/handle_internal.h"
#include "textengine/selection.h"

namespace {

// Bisection steps for the diff of one recorded replacement: about a tenth of
// a second; beyond them the record is coarser, never wrong.
constexpr std::int64_t kUndoDiffSteps = std::int64_t(1) << 25;

// One lock serves the chains of all handles. It must be recursive: qv_detach_undo_stack calls
// qv_reset_undo_stack, which calls qv_push_undo, which calls qv_coalesce_undo, each taking it
// again.
std::recursive_mutex& undo_mutex() {
  static std::recursive_mutex m;
  return m;
}

// Serials are never reused within the process, so equal change tokens mean
// the same entry holding the same changes.
std::atomic<uint64_t> next_serial{1};

// Relaxed order is enough, since only the uniqueness of the number matters.
uint64_t fresh_serial() { return next_serial.fetch_add(1, std::memory_order_relaxed); }

// Coalesce class of the first byte of a change.
constexpr uint8_t coalesce_class(uint8_t b) {
  // qv_coalesce_undo merges a change when its class is not above the handle's level. At level 2,
  // letters, blanks and symbols join the step before them, while a period (3) or a line break
  // (255) starts a new one. Bytes of 0x80 and up fall in class 0 with letters and digits.
  switch (b) {
    case '!':
    case '.':
    case ':':
    case ';':
    case '?':
      return 3;
    case '\n':
    case '\r':
      return 255;
    case '\t':
    case ' ':
    case '"':
    case '@':
    case '`':
    case '|':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
    case '<':
    case '=':
    case '>':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '_':
    case '{':
    case '}':
    case '~':
      return 2;
    default:
      return 0;
  }
}

// Lengths come from strlen, so the text of a diff ends at its first NUL; a missing diff or text
// counts as 0.
uint64_t text_length(const qv_diff* d) { return d && d->text ? std::strlen(d->text) : 0; }

// The entry takes over changes. When null comes back nothing was taken, and the caller still has
// them. The links start out null.
qv_undo_entry* entry_new(qv_patch* changes, uint64_t tag, range before, range after) {
  auto* e = static_cast<qv_undo_entry*>(std::calloc(1, sizeof(qv_undo_entry)));
  if (!e) return nullptr;
  e->changes = changes;
  e->time = std::time(nullptr);
  e->clock = std::clock();
  e->tag = tag;
  e->selection_before = before;
  e->selection_after = after;
  e->serial = fresh_serial();
  return e;
}

qv_patch* last_patch(qv_patch* p) {
  while (p && p->next) p = p->next;
  return p;
}

qv_diff* copy_diffs(const qv_diff* d, bool invert) {
  qv_diff* head = nullptr;
  qv_diff** tail = &head;
  for (; d; d = d->next) {
    // Taking the code from 4 swaps insert and delete and keeps equal, which holds only while those
    // two codes add up to 4 and equal is 2.
    const int32_t op = invert ? 4 - d->operation : d->operation;
    *tail = qv_diff_new(op, d->text, text_length(d));
    if (!*tail) break;
    tail = &(*tail)->next;
  }
  return head;
}

// Inverse of a patch list: each patch inverted, in reverse order.
qv_patch* invert_patches(const qv_patch* p) {
  // Each patch's start counts on the patches before it, so the last one must be undone first;
  // putting each inverse at the head gives that order. The old and new starts and lengths change
  // places too.
  qv_patch* head = nullptr;
  for (; p; p = p->next) {
    qv_patch* q =
        qv_patch_new(copy_diffs(p->diffs, true), p->start2, p->start1, p->length2, p->length1);
    if (!q) break;
    q->next = head;
    head = q;
  }
  return head;
}

// Bytes a patch reads from the text before it and writes after it.
void patch_extent(const qv_patch* p, uint64_t* consumed, uint64_t* produced) {
  *consumed = *produced = 0;
  // Unchanged text counts on both sides. Deleting "ab" and inserting "x" consumes 2 bytes and
  // produces 1.
  for (const qv_diff* d = p->diffs; d; d = d->next) {
    const uint64_t n = text_length(d);
    if (d->operation != QV_DIFF_INSERT) *consumed += n;
    if (d->operation != QV_DIFF_DELETE) *produced += n;
  }
}

// The smallest region of the text before the patches that holds them all.
void patch_region(const qv_patch* patches, uint64_t* location, uint64_t* old_length,
                  uint64_t* new_length) {
  // The bounds are kept in the text as the patches so far left it. Inserting 3 bytes at 10 gives
  // 10 to 13; deleting 2 bytes at 20 then stretches the end to 22 and pulls it back to 20. The new
  // length is 10, the net growth 1, so the old length is 9. An empty list gives zeros.
  uint64_t lo = 0, hi = 0;
  int64_t delta = 0;
  bool first = true;
  for (const qv_patch* p = patches; p; p = p->next) {
    uint64_t consumed, produced;
    patch_extent(p, &consumed, &produced);
    const uint64_t s = p->start1;
    if (first) {
      lo = s;
      hi = s + consumed;
      first = false;
    } else {
      if (s < lo) lo = s;
      if (s + consumed > hi) hi = s + consumed;
    }
    // The end is at least start plus consumed by now, so this unsigned step cannot go below zero.
    hi = hi + produced - consumed;
    delta += static_cast<int64_t>(produced) - static_cast<int64_t>(consumed);
  }
  *location = lo;
  *new_length = hi - lo;
  *old_length = static_cast<uint64_t>(static_cast<int64_t>(*new_length) - delta);
}

// Applies the patches to a copy of the region [location, location + old).
bool build_region(const char* text, uint64_t text_len, const qv_patch* patches, uint64_t location,
                  uint64_t old_length, std::string* out) {
  // Written as a subtraction so that a huge length cannot overflow the sum. False means the
  // patches do not fit this text.
  if (location > text_len || old_length > text_len - location) return false;
  out->assign(text + location, old_length);
  for (const qv_patch* p = patches; p; p = p->next) {
    // The region starts at the lowest patch start, so this cannot wrap. Each patch works on what
    // the earlier ones left in out, as its start expects.
    uint64_t at = p->start1 - location;
    for (const qv_diff* d = p->diffs; d; d = d->next) {
      const uint64_t n = text_length(d);
      if (at > out->size()) return false;
      switch (d->operation) {
        case QV_DIFF_DELETE:
          // Only lengths are checked; the removed bytes are not compared with the diff's text. The
          // position stays put after a deletion, because the following bytes move down to it.
          if (n > out->size() - at) return false;
          out->erase(at, n);
          break;
        case QV_DIFF_INSERT:
          out->insert(at, d->text, n);
          at += n;
          break;
        default:
          at += n;
          break;
      }
    }
  }
  return true;
}

// Widens a region built by build_region to whole characters: the patches'
// bytes may start or end inside a UTF-8 sequence the old and new texts share,
// and callers that mirror the change count characters.
void widen_to_characters(const char* text, uint64_t text_len, uint64_t* location,
                         uint64_t* old_length, std::string* region) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and cannot start one.
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (*location > 0 && ((*location < text_len && continuation(text[*location])) ||
                           (!region->empty() && continuation(region->front())))) {
    // Both versions take in the same byte on the left. When C3 A9 becomes C3 A8, the patch may
    // cover just the second byte at offset 1; this moves the region to offset 0, with an old
    // length of 2 and both new bytes in it.
    --*location;
    ++*old_length;
    region->insert(region->begin(), text[*location]);
  }
  uint64_t end = *location + *old_length;
  // The bytes behind the region are the same in the old and the new text, so testing the old text
  // is enough here.
  while (end < text_len && continuation(text[end])) {
    region->push_back(text[end]);
    ++*old_length;
    ++end;
  }
}

// The neighbours are joined and the revert links that point back at e are cleared, so no entry is
// left with a pointer to it. The handle's first_undo and undo_pointer are not touched; callers
// must move them if they name e.
void unlink_entry(qv_undo_entry* e) {
  if (e->previous) e->previous->next = e->next;
  if (e->next) e->next->previous = e->previous;
  if (e->reverts && e->reverts->reverted_by == e) e->reverts->reverted_by = nullptr;
  if (e->reverted_by && e->reverted_by->reverts == e) e->reverted_by->reverts = nullptr;
  e->next = e->previous = nullptr;
}

void free_entry(qv_undo_entry* e) {
  if (!e) return;
  qv_patch_free(e->changes);
  std::free(e);
}

// Appends e's changes to d, merges them, and frees e.
void absorb(qv_undo_entry* d, qv_undo_entry* e) {
  // Here e must directly follow d, because its starts are offsets in the text that d left.
  if (d->changes) {
    last_patch(d->changes)->next = e->changes;
  } else {
    d->changes = e->changes;
  }
  // The patches belong to d now; cleared so that freeing e does not free them too.
  e->changes = nullptr;
  qv_undo_entry_merge_changes(d);
  // The merged step keeps d's selection from before and takes e's from after, so it spans both
  // edits. It holds other changes than d did, hence the new serial.
  d->selection_after = e->selection_after;
  d->serial = fresh_serial();
  unlink_entry(e);
  free_entry(e);
}

qv_undo_entry* last_entry(qv_undo_entry* e) {
  while (e && e->next) e = e->next;
  return e;
}

// In the ordinary mode a new edit discards the entries that could be redone. In the history mode
// they stay, and an undo is itself appended as an entry linked to the one it reverts.
bool history_mode(const _Quivera* h) { return h->options & SMART_HISTORY_UNDO; }

// Whether undo may run; the entry it would undo, or null.
qv_undo_entry* undo_candidate(_Quivera* h, uint64_t mask) {
  qv_undo_entry* current = h->undo_pointer;
  if (!current) {
    std::fprintf(stderr, "Smart String: Attempt to undo without a stack.\n");
    return nullptr;
  }
  // The first entry is the base that qv_reset_undo_stack pushes; it stands for the starting text
  // and cannot be undone.
  if (!current->previous) return nullptr;
  if (!history_mode(h)) return (current->tag & mask) ? current : nullptr;
  for (qv_undo_entry* e = current; e && e->previous; e = e->previous) {
    if ((e->tag & mask) && !qv_undo_entry_conflicts(e)) return current;
  }
  return nullptr;
}

qv_undo_entry* redo_candidate(_Quivera* h, uint64_t mask) {
  qv_undo_entry* current = h->undo_pointer;
  if (!current) {
    std::fprintf(stderr, "Smart String: Attempt to redo without a stack.\n");
    return nullptr;
  }
  for (qv_undo_entry* e = current->next; e; e = e->next) {
    if (!(e->tag & mask) || qv_undo_entry_conflicts(e)) continue;
    // Past the pointer the history chain also holds the entries that undo appended; an entry
    // counts for redo only once something has reverted it.
    if (history_mode(h) && !e->reverted_by) continue;
    return e;
  }
  return nullptr;
}

// Applies patches to the handle's text as one replacement of their region.
bool apply_to_handle(_Quivera* h, const qv_patch* patches, range* region_out) {
  uint64_t location, old_length, new_length;
  patch_region(patches, &location, &old_length, &new_length);
  DString* text = h->smart_string->text;
  std::string region;
  // The new region is built aside first, so a patch list that does not fit leaves the handle
  // untouched.
  if (!build_region(text->text, text->length, patches, location, old_length, &region)) return false;
  widen_to_characters(text->text, text->length, &location, &old_length, &region);
  new_length = region.size();
  textengine::apply_replacement(h, location, old_length, region.data(), region.size());
  // This range is in the text before the change, while region_out is in the text after it; they
  // share the start and differ in length.
  h->replaced_range = {location, old_length};
  region_out->location = location;
  region_out->length = new_length;
  return true;
}

}  // namespace

// --- recording --------------------------------------------------------------------

void qv_record_undo(_Quivera* h, uint64_t location, uint64_t length, const DString* text,
                    uint64_t tag, range before, range after) noexcept {
  // Must run before the edit is applied, because the replaced bytes are read from the handle's
  // current text.
  if (!h || !text) return;
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) return;
  const char* old = h->smart_string->text->text + r.location;
  // A replacement by the same bytes changes nothing: no step to undo, and
  // the redo tail stays.
  if (r.length == text->length && std::memcmp(old, text->text, r.length) == 0) return;
  qv_patch* patch = nullptr;
  // Only when both sides exceed 50 bytes is a real diff worth its cost. Shorter changes are
  // recorded as one replacement with the common start and end trimmed.
  if (r.length > 50 && text->length > 50) {
    // The diff only refines the record: a replacement by unrelated text must
    // not keep the user waiting for the finest one (minutes at 100 KB).
    const textengine::diff::bisect_step_limit limit(kUndoDiffSteps);
    qv_diff* diffs = qv_diff_main(old, text->text, r.length, text->length);
    patch = qv_patch_new(diffs, r.location, r.location, r.length, text->length);
    // Each piece then starts where the pieces before it left the text.
    qv_patch_split_changes(patch);
  } else {
    // Copied so that it ends after r.length bytes; the pointer old runs on to the end of the
    // document.
    const std::string old_text(old, r.length);
    uint64_t prefix = 0, suffix = 0;
    qv_common_prefix_suffix(text->text, old_text.c_str(), &prefix, &suffix);
    // Replacing "cat" at 10 by "cart" has prefix 2 and suffix 1: nothing is removed and "r" is
    // inserted at 12. The subtractions need a prefix and suffix that do not overlap.
    const uint64_t removed = r.length - prefix - suffix;
    const uint64_t inserted = text->length - prefix - suffix;
    qv_diff* insert = qv_diff_new(QV_DIFF_INSERT, text->text + prefix, inserted);
    qv_diff* head = insert;
    if (removed) {
      head = qv_diff_new(QV_DIFF_DELETE, old_text.c_str() + prefix, removed);
      head->next = insert;
    }
    patch = qv_patch_new(head, r.location + prefix, r.location + prefix, removed, inserted);
  }
  qv_push_undo(h, patch, tag, before, after);
}

// Takes over changes on every path, freeing them when no entry can be made. The result is the
// current entry afterwards, which may be an older one that absorbed the new change, or the
// previous current entry after a failed allocation.
qv_undo_entry* qv_push_undo(_Quivera* h, qv_patch* changes, uint64_t tag, range before,
                            range after) noexcept {
  if (!h) {
    qv_patch_free(changes);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(undo_mutex());
  qv_undo_entry* e = entry_new(changes, tag, before, after);
  if (!e) {
    qv_patch_free(changes);
    return h->undo_pointer;
  }
  qv_undo_entry* current = h->undo_pointer;
  if (!current) {
    h->first_undo = e;
  } else if (history_mode(h)) {
    // Appended at the end of the chain rather than behind the current entry, so undone entries and
    // their reverts survive a new edit.
    qv_undo_entry* last = last_entry(h->first_undo);
    last->next = e;
    e->previous = last;
  } else {
    // The redo tail describes a text that the new edit makes unreachable. Each successor is read
    // before its entry is freed.
    qv_undo_entry* tail = current->next;
    while (tail) {
      qv_undo_entry* next = tail->next;
      unlink_entry(tail);
      free_entry(tail);
      tail = next;
    }
    current->next = e;
    e->previous = current;
  }
  h->undo_pointer = e;
  qv_coalesce_undo(h);
  return h->undo_pointer;
}

// Folds the current entry into the one before it while both look like one run of typing or
// deleting, then tries again with the result. A level of 0 turns this off.
void qv_coalesce_undo(_Quivera* h) noexcept {
  if (!h) return;
  std::lock_guard<std::recursive_mutex> lock(undo_mutex());
  qv_undo_entry* e = h->undo_pointer;
  if (h->coalesce_level == 0 || !e || !e->changes) return;
  for (;;) {
    qv_patch* p = e->changes;
    // Only single patches that remove and insert fewer than 2 bytes qualify, so a pasted word, or
    // a character of several bytes inserted whole, stays a step of its own.
    if (!p || p->next || p->length1 >= 2 || p->length2 >= 2) return;
    qv_undo_entry* d = e->previous;
    // The base entry has no changes, so it is not merged into and the start of the chain stays.
    if (!d || d->tag != e->tag || !d->changes) return;
    // Entries that revert or are reverted are linked to others; keep them whole.
    if (d->reverts || d->reverted_by || e->reverts || e->reverted_by) return;
    const qv_diff* first = p->diffs;
    const uint8_t b = first && first->text ? static_cast<uint8_t>(first->text[0]) : 0;
    if (coalesce_class(b) > h->coalesce_level) return;
    const int32_t op = first ? first->operation : 0;
    qv_patch* dl = last_patch(d->changes);
    const qv_diff* d_last = qv_patch_last_diff(dl);
    if (d_last && first && d->changes->diffs) {
      // Matching either end of the older entry lets typing continue a replacement, which starts
      // with a delete and ends with an insert.
      if (op != d_last->operation && op != d->changes->diffs->operation) return;
    }
    if (!dl) return;
    // Both offsets refer to the text the older entry left. After "a" typed at 4 the end is 5,
    // where the next key lands. After a Backspace that removed byte 5 the end is 5, and the next
    // one removes byte 4, so start plus 1 matches.
    const uint64_t end = dl->start1 + dl->length2;
    const bool adjacent = p->start1 == end ||
                          (op == QV_DIFF_DELETE && (p->start1 + 1 == end || p->start1 == end + 1));
    if (!adjacent) return;
    // Must be read before absorb() frees e; otherwise the handle could keep a pointer to a freed
    // entry.
    const bool was_current = h->undo_pointer == e;
    absorb(d, e);
    if (was_current) h->undo_pointer = d;
    e = d;
  }
}

// --- undo and redo ----------------------------------------------------------------

bool qv_can_undo(_Quivera* h, uint64_t mask) noexcept {
  if (!h) return false;
  // A mask of 0 accepts any tag that has at least one bit set.
  return undo_candidate(h, mask ? mask : UINT64_MAX) != nullptr;
}

bool qv_can_redo(_Quivera* h, uint64_t mask) noexcept {
  if (!h) return false;
  return redo_candidate(h, mask ? mask : UINT64_MAX) != nullptr;
}

// Applies the inverse of the current entry, then steps the pointer back. All that can fail comes
// before the selection, pointer and flags are changed. Only entries whose tag has the lowest bit
// set can start it, since the mask is 1.
bool qv_undo(_Quivera* h) noexcept {
  if (!h) return false;
  qv_undo_entry* e = undo_candidate(h, 1);
  if (!e) return false;
  qv_undo_entry* inverse = qv_undo_entry_invert(e);
  if (!inverse) return false;
  range region;
  if (!apply_to_handle(h, inverse->changes, &region)) {
    qv_undo_entry_free(inverse);
    return false;
  }
  // The inverse has its selections swapped, so this is the selection from before the undone edit.
  h->selection = inverse->selection_after;
  if (history_mode(h)) {
    // Adding 4 leaves the two lowest bits of the tag alone, so the appended entry answers a mask
    // of 1 just as the original does.
    qv_undo_entry* pushed = qv_push_undo(h, inverse->changes, e->tag + 4, inverse->selection_before,
                                         inverse->selection_after);
    // The push took over the patches, so freeing the inverse below must not reach them.
    inverse->changes = nullptr;
    if (pushed) {
      // Linked both ways; such entries are left out of coalescing and of the conflict test.
      pushed->reverts = e;
      e->reverted_by = pushed;
    }
  }
  qv_undo_entry_free(inverse);
  {
    std::lock_guard<std::recursive_mutex> lock(undo_mutex());
    // In the history mode the push has just made the reverting entry current, so the pointer is
    // set back to the step before the undone one.
    h->undo_pointer = e->previous;
  }
  h->dirty = 1;
  h->new_range = region;
  // A forgotten last key keeps a Tab typed next from passing for a continued run in qv_table_tab.
  h->last_typed = 0;
  return true;
}

bool qv_redo(_Quivera* h) noexcept {
  if (!h) return false;
  if (!redo_candidate(h, 1)) return false;
  qv_undo_entry* e = h->undo_pointer->next;
  if (!e) {
    std::fprintf(stderr, "Smart String: Error maintaining stack.\n");
    return false;
  }
  range region;
  // The pointer stands just before e, so the text is as e found it and its patches apply as
  // recorded.
  if (!apply_to_handle(h, e->changes, &region)) return false;
  h->selection = e->selection_after;
  {
    std::lock_guard<std::recursive_mutex> lock(undo_mutex());
    if (history_mode(h)) {
      qv_undo_entry* last = last_entry(h->first_undo);
      // Redoing cancels the revert, so that entry is dropped when it is last. With A, B and B's
      // revert in the chain, redoing B leaves A, B; unlinking also clears B's reverted_by, so B no
      // longer counts as undone.
      if (last && last != e && last->reverts == e) {
        unlink_entry(last);
        free_entry(last);
      }
    }
    h->undo_pointer = e;
  }
  h->dirty = 1;
  h->new_range = region;
  h->last_typed = 0;
  return true;
}

qv_undo_entry* qv_undo_stack_pointer(_Quivera* h) noexcept {
  if (!h) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(undo_mutex());
  // The entry stays the handle's own; a later push may merge or free it.
  return h->undo_pointer;
}

// Makes one step of all the entries after b up to the current one; b itself stays as it is.
void qv_collapse_undo_stack(_Quivera* h, qv_undo_entry* b) noexcept {
  if (!h || !b) return;
  qv_undo_entry* current;
  {
    std::lock_guard<std::recursive_mutex> lock(undo_mutex());
    current = h->undo_pointer;
  }
  if (!current || !current->previous) return;
  bool found = false;
  // Starts two steps back, since with b directly before the current entry there is nothing to
  // merge. The marker is only compared here, so one that is not found in the chain changes
  // nothing.
  for (qv_undo_entry* e = current->previous->previous; e && !found; e = e->previous) found = e == b;
  if (!found) return;
  // Works backwards: with b, X, Y, Z and Z current, Z goes into Y and Y into X, and it stops once
  // X follows b. Redo entries behind Z stay linked.
  while (current->previous != b) {
    qv_undo_entry* before = current->previous;
    absorb(before, current);
    current = before;
  }
  h->undo_pointer = current;
}

void qv_reset_undo_stack(_Quivera* h) noexcept {
  if (!h) return;
  std::lock_guard<std::recursive_mutex> lock(undo_mutex());
  qv_undo_chain_free(h->first_undo);
  // Cleared before the push below, which would otherwise link the new base entry to freed ones.
  h->first_undo = nullptr;
  h->undo_pointer = nullptr;
  h->undo_generation += 85;
  // The base entry has no changes and tag 0, so no mask selects it.
  qv_push_undo(h, nullptr, 0, {0, 0}, no_range);
}

uint64_t qv_undo_stack_hash(_Quivera* h) noexcept {
  if (!h) return UINT64_MAX;
  std::lock_guard<std::recursive_mutex> lock(undo_mutex());
  // Undoing back to an entry gives the same token it had before, as long as nothing was merged
  // into it since.
  return h->undo_pointer ? h->undo_pointer->serial : h->undo_generation;
}

void qv_detach_undo_stack(_Quivera* h, qv_undo_entry** first, qv_undo_entry** current) noexcept {
  if (!h) return;
  std::lock_guard<std::recursive_mutex> lock(undo_mutex());
  // The chain passes to the caller, who frees it with qv_undo_chain_free. Without a place to put
  // it, it is freed here.
  if (first) *first = h->first_undo;
  if (current) *current = h->undo_pointer;
  if (!first) qv_undo_chain_free(h->first_undo);
  // Cleared first so that the reset does not free the chain just handed over; the handle then
  // starts again with a new base entry.
  h->first_undo = nullptr;
  h->undo_pointer = nullptr;
  qv_reset_undo_stack(h);
}

void qv_undo_chain_free(qv_undo_entry* first) noexcept {
  while (first) {
    qv_undo_entry* next = first->next;
    free_entry(first);
    first = next;
  }
}

// --- entries ----------------------------------------------------------------------

void qv_undo_entry_apply(DString* text, const qv_undo_entry* entry, uint64_t* location,
                         uint64_t* old_length, uint64_t* new_length) noexcept {
  // Works on a bare string without a handle. If the entry has no changes or does not fit, text and
  // results stay as they were; the three results are written only when all the pointers are given.
  if (!text || !entry) return;
  try {
    uint64_t loc, old_len, new_len;
    patch_region(entry->changes, &loc, &old_len, &new_len);
    std::string region;
    if (!entry->changes ||
        !build_region(text->text, text->length, entry->changes, loc, old_len, &region))
      return;
    widen_to_characters(text->text, text->length, &loc, &old_len, &region);
    new_len = region.size();
    textengine::splice(text, loc, old_len, region.data(), region.size());
    if (location && old_length && new_length) {
      *location = loc;
      *old_length = old_len;
      *new_length = new_len;
    }
  } catch (...) {
  }
}

qv_undo_entry* qv_undo_entry_invert(const qv_undo_entry* entry) noexcept {
  if (!entry) return nullptr;
  // The selections swap along with the patches. The result is outside any chain, has a serial of
  // its own and must be freed by the caller.
  return entry_new(invert_patches(entry->changes), entry->tag, entry->selection_after,
                   entry->selection_before);
}

qv_undo_entry* qv_undo_entry_copy(const qv_undo_entry* entry) noexcept {
  // A null entry gives an empty one with no changes and no selection.
  if (!entry) return entry_new(nullptr, 0, no_range, no_range);
  qv_undo_entry* e =
      entry_new(nullptr, entry->tag, entry->selection_before, entry->selection_after);
  if (!e) return nullptr;
  qv_patch* head = nullptr;
  qv_patch** tail = &head;
  for (const qv_patch* p = entry->changes; p; p = p->next) {
    *tail = qv_patch_new(copy_diffs(p->diffs, false), p->start1, p->start2, p->length1, p->length2);
    if (!*tail) break;
    tail = &(*tail)->next;
  }
  e->changes = head;
  // The copy points into the original chain, but the chain does not point back. Free it with
  // qv_undo_entry_free; qv_undo_chain_free would run on into the original entries. The links are
  // good only as long as those live.
  e->next = entry->next;
  e->previous = entry->previous;
  e->reverts = entry->reverts;
  e->reverted_by = entry->reverted_by;
  return e;
}

void qv_undo_entry_free(qv_undo_entry* entry) noexcept { free_entry(entry); }

// Tells whether a later entry changed bytes that this one wrote. Each patch's place is followed
// through the later edits, as the text moves under it. The last entry, and entries that revert or
// are reverted, do not conflict.
bool qv_undo_entry_conflicts(const qv_undo_entry* entry) noexcept {
  if (!entry || entry->reverts || entry->reverted_by || !entry->next) return false;
  for (const qv_patch* p = entry->changes; p; p = p->next) {
    uint64_t at = p->start1;
    const uint64_t len = p->length2;
    for (const qv_undo_entry* later = entry->next; later; later = later->next) {
      // An edit and its revert cancel out, so neither moves the place nor counts as an overlap.
      if (later->reverts || later->reverted_by) continue;
      for (const qv_patch* q = later->changes; q; q = q->next) {
        const range mine = {at, len};
        const range theirs = {q->start1, q->length1};
        if (qv_range_intersects(mine, theirs) || qv_range_intersects(theirs, mine)) return true;
        // An edit wholly in front shifts the place: for 3 bytes written at 10, a later deletion of
        // 2 bytes at 4 ends at 6, so they are now looked for at 8.
        if (q->start1 + q->length1 <= at) at = at + q->length2 - q->length1;
      }
    }
  }
  return false;
}

void qv_undo_entry_merge_changes(qv_undo_entry* entry) noexcept {
  if (!entry) return;
  qv_patch* p = entry->changes;
  while (p && p->next) {
    qv_patch* q = p->next;
    // The second change starts where the first one's output ends: "a" typed at 4 and "b" at 5
    // become one patch at 4.
    if (q->start1 == p->start2 + p->length2) {
      qv_patch_append_diffs(p, q->diffs);
    } else if (p->length2 == 0 && q->length2 == 0 && q->start1 + q->length1 == p->start2) {
      // Backspacing runs backwards: "b" deleted at 5, then "a" at 4, touch because 4 + 1 is 5. The
      // later diffs go in front so that the text reads "ab", and the start moves to 4.
      qv_diff* tail = q->diffs;
      while (tail && tail->next) tail = tail->next;
      if (tail) {
        tail->next = p->diffs;
        p->diffs = q->diffs;
      }
      p->start1 = q->start1;
      p->start2 = q->start2;
    } else {
      // Moves on only when nothing was merged, so a grown patch is tried against its new neighbour
      // as well.
      p = q;
      continue;
    }
    // The diffs and the successor belong to p now; both links are cleared so that freeing q takes
    // only q.
    q->diffs = nullptr;
    p->length1 += q->length1;
    p->length2 += q->length2;
    p->next = q->next;
    q->next = nullptr;
    qv_patch_free(q);
  }
}

// Writes each patch as CriticMarkup: "a" replaced by "b" gives {~~a~>b~~}, a pure deletion
// {--a--}, a pure insertion {++b++}. Unchanged text inside a patch appears on both sides. The
// caller releases the result with free(); it is null for a null entry or when memory runs out.
char* qv_undo_entry_describe(const qv_undo_entry* entry) noexcept {
  if (!entry) return nullptr;
  try {
    std::string out;
    for (const qv_patch* p = entry->changes; p; p = p->next) {
      std::string before, after;
      for (const qv_diff* d = p->diffs; d; d = d->next) {
        if (d->operation != QV_DIFF_INSERT) before += d->text;
        if (d->operation != QV_DIFF_DELETE) after += d->text;
      }
      if (!before.empty() && !after.empty()) {
        out += "{~~" + before + "~>" + after + "~~}";
      } else if (!before.empty()) {
        out += "{--" + before + "--}";
      } else if (!after.empty()) {
        out += "{++" + after + "++}";
      }
    }
    return strdup(out.c_str());
  } catch (...) {
    return nullptr;
  }
}

void qv_print_undo_stack(_Quivera* h) noexcept {
  if (!h) return;
  std::fprintf(stderr, "----\nstack:\n");
  for (qv_undo_entry* e = h->first_undo; e; e = e->next) {
    char* text = qv_undo_entry_describe(e);
    // A description that could not be made is shown as empty, since a std::string must not be
    // built from null.
    std::string shown = text ? text : "";
    std::free(text);
    if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
    // A star marks the current entry, X one that conflicts with a later edit and a bullet the
    // others; then come the processor clock at recording, the tag and the shortened change.
    std::fprintf(stderr, "%s%s%ld %lu %s\n", e == h->undo_pointer ? "* " : "",
                 qv_undo_entry_conflicts(e) ? "X " : "\xE2\x80\xA2 ", static_cast<long>(e->clock),
                 static_cast<unsigned long>(e->tag), shown.c_str());
  }
  std::fprintf(stderr, "\n----\n");
}
