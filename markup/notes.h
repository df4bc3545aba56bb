// notes.h: footnotes, citations, glossary entries and abbreviations: the
// definition step, numbering in order of first reference, inline forms, and
// marking the uses of defined abbreviations and glossary terms in plain text.
//
// Definition records belong to the engine's lists; records made for inline
// notes during a run belong to the export_state.
#ifndef MARKUP_NOTES_H_
#define MARKUP_NOTES_H_

#include <cstdint>
#include <vector>

#include "markup/token.h"

struct export_state;
struct note_record;
struct zrn_engine;

// Records the definition block on the engine's list for its kind and turns
// the block into an emptyBlock.
void process_definition(zrn_engine* engine, token* block) noexcept;
void process_definitions(zrn_engine* engine) noexcept;
// process_definitions(), header_link_records() and
// table_caption_link_records() in one pass; the records and labels are the
// same, in the same order.
void definition_and_target_records(zrn_engine* engine, std::vector<const char*>* labels) noexcept;

// The number of the note a reference token names, numbering it on first use;
// -1 when there is none. Undefined footnotes (and, without bibtex, citations)
// become inline notes.
std::int64_t footnote_ref_number(const char* source, export_state* state, token* t,
                                 std::int16_t* number) noexcept;
std::int64_t citation_ref_number(const char* source, export_state* state, token* t,
                                 std::int16_t* number) noexcept;
std::int64_t glossary_ref_number(const char* source, export_state* state, token* t,
                                 std::int16_t* number) noexcept;
std::int64_t abbreviation_ref_number(const char* source, export_state* state, token* t,
                                     std::int16_t* number) noexcept;

// The number of the defined note that `text` names, numbering it on first
// use; -1 when no definition matches.
std::int64_t footnote_number_for(export_state* state, const char* text) noexcept;
std::int64_t citation_number_for(export_state* state, const char* text) noexcept;
std::int64_t glossary_number_for(export_state* state, const char* text) noexcept;
std::int64_t abbreviation_number_for(export_state* state, const char* text) noexcept;

// Numbers the record on its first use (pushes it on the kind's used list)
// and returns its number; -1 for null.
std::int64_t footnote_mark_used(export_state* state, note_record* record) noexcept;
std::int64_t citation_mark_used(export_state* state, note_record* record) noexcept;
std::int64_t glossary_mark_used(export_state* state, note_record* record) noexcept;
std::int64_t abbreviation_mark_used(export_state* state, note_record* record) noexcept;

// Carves the uses of defined abbreviations and glossary terms out of the text
// tokens of the tree. A use counts only as a whole word.
void find_abbreviations(zrn_engine* engine) noexcept;

#endif  // MARKUP_NOTES_H_
