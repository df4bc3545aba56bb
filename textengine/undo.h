// undo.h: the undo history of a handle.
//
// Every edit that qv_replace applies under RECORD_UNDO becomes an entry
// holding its change as a patch list; runs of typed characters merge by the
// coalesce level. In the ordinary mode a new entry drops the redo tail; in
// history mode (SMART_HISTORY_UNDO) nothing is dropped and an undo is itself
// appended as an entry that reverts the undone one.
//
// Thread safety: one process-wide recursive mutex guards pushes (with their
// coalescing), resets, the stack pointer read and the change token; the rest
// is used by the thread that owns the handle.
#ifndef TEXTENGINE_UNDO_H_
#define TEXTENGINE_UNDO_H_

#include <cstdint>
#include <ctime>

#include "textengine/handle.h"

struct DString;
struct qv_patch;

struct qv_undo_entry {
  qv_patch* changes;  // owned; applied in order to the text before the entry
  time_t time;
  clock_t clock;
  qv_undo_entry* next;
  qv_undo_entry* previous;
  uint64_t tag;  // 1: edit of qv_replace; +4: reverts another entry (history mode)
  qv_undo_entry* reverts;
  qv_undo_entry* reverted_by;
  range selection_before;
  range selection_after;
  uint64_t serial;  // process-wide unique, renewed whenever the changes change
};

void qv_record_undo(_Quivera* handle, uint64_t location, uint64_t length, const DString* text,
                    uint64_t tag, range before, range after) noexcept;
// Takes over changes; returns the new undo stack pointer.
qv_undo_entry* qv_push_undo(_Quivera* handle, qv_patch* changes, uint64_t tag, range before,
                            range after) noexcept;
void qv_coalesce_undo(_Quivera* handle) noexcept;
bool qv_can_undo(_Quivera* handle, uint64_t mask) noexcept;
bool qv_undo(_Quivera* handle) noexcept;
bool qv_can_redo(_Quivera* handle, uint64_t mask) noexcept;
bool qv_redo(_Quivera* handle) noexcept;
qv_undo_entry* qv_undo_stack_pointer(_Quivera* handle) noexcept;
void qv_collapse_undo_stack(_Quivera* handle, qv_undo_entry* entry) noexcept;
void qv_reset_undo_stack(_Quivera* handle) noexcept;
// Change token: equal tokens mean the same history state (the same current
// entry with the same changes); -1 without handle.
uint64_t qv_undo_stack_hash(_Quivera* handle) noexcept;

// Applies the entry's patches to text in order; reports the smallest region
// of the text before that holds every change (location, old and new length).
void qv_undo_entry_apply(DString* text, const qv_undo_entry* entry, uint64_t* location,
                         uint64_t* old_length, uint64_t* new_length) noexcept;
// New entry that undoes entry (the caller frees it with qv_undo_entry_free).
qv_undo_entry* qv_undo_entry_invert(const qv_undo_entry* entry) noexcept;
qv_undo_entry* qv_undo_entry_copy(const qv_undo_entry* entry) noexcept;
void qv_undo_entry_free(qv_undo_entry* entry) noexcept;
bool qv_undo_entry_conflicts(const qv_undo_entry* entry) noexcept;
void qv_undo_entry_merge_changes(qv_undo_entry* entry) noexcept;
// malloc'd CriticMarkup description of the changes (the caller frees it).
char* qv_undo_entry_describe(const qv_undo_entry* entry) noexcept;
// Hands the chain to the caller (first and current entry) and resets the
// history; the caller frees the chain from *first with qv_undo_chain_free.
void qv_detach_undo_stack(_Quivera* handle, qv_undo_entry** first,
                          qv_undo_entry** current) noexcept;
void qv_undo_chain_free(qv_undo_entry* first) noexcept;
void qv_print_undo_stack(_Quivera* handle) noexcept;

#endif  // TEXTENGINE_UNDO_H_
