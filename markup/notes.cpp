/*
 * Turns definition blocks into records, numbers notes when they are first referred to, and marks
 * defined abbreviations and glossary terms in running text. Definition passes push records onto
 * the engine's stacks and empty the blocks. During export, the state's tables lead from a
 * reference's text to its record, whose number stays -1 until it joins a "used" stack. A reference
 * that matches no record can become an inline note built from its own tokens. The search for
 * abbreviations reads the labels and texts that the definition pass stores, so it has to run after
 * that pass.
 */
#include "markup/notes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markup/char_class.h"
#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/links.h"
#include "markup/match_trie_internal.h"
#include "markup/token_kind.h"

namespace {

// Edits in place: ">  MD" becomes "MD". The ranges overlap, hence memmove(), and the + 1 carries
// the terminator along. Empty text returns early because text + 1 would lie past its end.
void drop_first_byte_and_blanks(char* text) {
  if (!text || !*text) return;
  char* p = text + 1;
  while (*p == ' ' || *p == '\t') ++p;
  std::memmove(text, p, std::strlen(p) + 1);
}

void consume(token* t) {
  if (t) t->type = kind::consumed;
}

// Takes the first child and its partner as the enclosing pair and consumes just those two; the
// tokens between them keep their types.
void consume_markers(token* t) {
  if (t && t->child) {
    if (t->child->partner) consume(t->child->partner);
    consume(t->child);
  }
}

// A number of -1 means "not used yet". The push comes before the count is read, so the first
// record gets 1, the second 2, and a later call for either returns the same number without a
// second push.
std::int64_t mark_used(stack* used, note_record* r) {
  if (!r || !used) return -1;
  if (r->number == -1) {
    stack_push(used, r);
    r->number = std::int64_t(used->count);
  }
  return r->number;
}

// Looks the text up in the table by its cleaned form, then by its label, and
// numbers the record on first use.
std::int64_t number_for(keyed_table<note_record>& table, stack* used, std::string_view text,
                        bool lower) {
  note_record* r = find_by_text(table, text, lower);
  return r ? mark_used(used, r) : -1;
}

std::int64_t number_for(keyed_table<note_record>& table, stack* used, const char* text,
                        bool lower) {
  // The null test has to come first, since a string_view cannot be built from a null pointer.
  return text ? number_for(table, used, std::string_view(text), lower) : -1;
}

// Stores and returns in one step so that every exit of the reference functions also sets the
// optional out value. The return value keeps the full width.
std::int64_t set_number(std::int16_t* out, std::int64_t n) {
  if (out) *out = static_cast<std::int16_t>(n);
  return n;
}

// The key text of a glossary or abbreviation reference: the inner text
// without its marker byte, or the whole source of a carved token.
std::string reference_key(const char* source, const token* t) {
  if (t->child) {
    char* inner = token_inner_text(source, t);
    // An inner text of ">HTML" gives "HTML". Testing for an empty string first keeps inner + 1
    // from stepping past the terminator.
    std::string key = inner && *inner ? inner + 1 : "";
    std::free(inner);
    return key;
  }
  return std::string(source + t->start, t->length);
}

// Looks at direct children only; parentheses nested deeper are not found.
token* first_parens_child(token* t) {
  for (token* c = t->child; c; c = c->next)
    if (c->type == kind::parens) return c;
  return nullptr;
}

}  // namespace

// For callers that already hold the record, so no lookup is made. Each of the four kinds counts on
// its own used stack, so a footnote and a citation can both be number 1.
std::int64_t footnote_mark_used(export_state* state, note_record* record) noexcept {
  return state ? mark_used(state->used_footnotes, record) : -1;
}

std::int64_t citation_mark_used(export_state* state, note_record* record) noexcept {
  return state ? mark_used(state->used_citations, record) : -1;
}

std::int64_t glossary_mark_used(export_state* state, note_record* record) noexcept {
  return state ? mark_used(state->used_glossary, record) : -1;
}

std::int64_t abbreviation_mark_used(export_state* state, note_record* record) noexcept {
  return state ? mark_used(state->used_abbreviations, record) : -1;
}

std::int64_t footnote_number_for(export_state* state, const char* text) noexcept {
  if (!state) return -1;
  // The lookup may throw, and an exception leaving a noexcept function would end the program, so a
  // failure is reported as -1, just like an unknown text.
  try {
    return number_for(state->footnote_table, state->used_footnotes, text, true);
  } catch (...) {
    return -1;
  }
}

std::int64_t citation_number_for(export_state* state, const char* text) noexcept {
  if (!state) return -1;
  try {
    return number_for(state->citation_table, state->used_citations, text, true);
  } catch (...) {
    return -1;
  }
}

std::int64_t glossary_number_for(export_state* state, const char* text) noexcept {
  if (!state) return -1;
  try {
    // Terms are looked up with lower set to false, as abbreviations are, whereas footnotes and
    // citations pass true.
    return number_for(state->glossary_table, state->used_glossary, text, false);
  } catch (...) {
    return -1;
  }
}

std::int64_t abbreviation_number_for(export_state* state, const char* text) noexcept {
  if (!state) return -1;
  try {
    return number_for(state->abbreviation_table, state->used_abbreviations, text, false);
  } catch (...) {
    return -1;
  }
}

// Tries the inner text as the name of a defined footnote first; only when that fails is the
// content itself taken as an inline footnote.
std::int64_t footnote_ref_number(const char* source, export_state* state, token* t,
                                 std::int16_t* number) noexcept {
  if (!source || !state || !t) return set_number(number, -1);
  const std::int64_t n = number_for(state->footnote_table, state->used_footnotes,
                                    markup::inner_text_view(source, t), true);
  if (n != -1) return set_number(number, n);
  // Done before the record is built from t->child, so the enclosing markers are already consumed
  // when they become part of the note's content.
  consume_markers(t);
  note_record* r = note_record_new(source, nullptr, t->child, false);
  if (!r) return set_number(number, -1);
  mark_used(state->used_footnotes, r);
  // The record goes on the inline stack but not into footnote_table, so another unmatched
  // reference with the same text gets a record and a number of its own.
  stack_push(state->inline_footnotes, r);
  return set_number(number, r->number);
}

std::int64_t citation_ref_number(const char* source, export_state* state, token* t,
                                 std::int16_t* number) noexcept {
  if (!source || !state || !t) return set_number(number, -1);
  const std::int64_t n = number_for(state->citation_table, state->used_citations,
                                    markup::inner_text_view(source, t), true);
  if (n != -1) return set_number(number, n);
  consume_markers(t);
  // With bibtex set, an unmatched citation gets no number and no inline record; its markers have
  // been consumed all the same.
  if (state->bibtex) return set_number(number, -1);
  // Unlike an inline footnote, the citation passes its own token as the label.
  note_record* r = note_record_new(source, t, t->child, true);
  if (!r) return set_number(number, -1);
  mark_used(state->used_citations, r);
  stack_push(state->inline_citations, r);
  return set_number(number, r->number);
}

std::int64_t glossary_ref_number(const char* source, export_state* state, token* t,
                                 std::int16_t* number) noexcept {
  if (!source || !state || !t) return set_number(number, -1);
  try {
    std::int64_t n = glossary_number_for(state, reference_key(source, t).c_str());
    // A token without children was carved out of plain text, so it has no content from which an
    // inline definition could be made, and its lookup result is final.
    if (n != -1 || !t->child) return set_number(number, n);
  } catch (...) {
    return set_number(number, -1);
  }
  consume_markers(t);
  // An inline term has its name in parentheses and its definition in the tokens after them, so
  // without parentheses there is nothing to define.
  token* parens = first_parens_child(t);
  if (!parens) return set_number(number, -1);
  note_record* r = note_record_new(source, parens, parens->next, false);
  if (!r) return set_number(number, -1);
  mark_used(state->used_glossary, r);
  stack_push(state->inline_glossary, r);
  return set_number(number, r->number);
}

std::int64_t abbreviation_ref_number(const char* source, export_state* state, token* t,
                                     std::int16_t* number) noexcept {
  if (!source || !state || !t) return set_number(number, -1);
  try {
    std::int64_t n = abbreviation_number_for(state, reference_key(source, t).c_str());
    if (n != -1 || !t->child) return set_number(number, n);
  } catch (...) {
    return set_number(number, -1);
  }
  consume_markers(t);
  token* parens = first_parens_child(t);
  // The expansion starts at the token after the parentheses, so that token is required here before
  // its start is read.
  if (!parens || !parens->next) return set_number(number, -1);
  std::size_t expansion_start = parens->next->start;
  std::size_t close = t->start + t->length - 1;  // the closing bracket
  note_record* r = note_record_new(source, parens, parens->next, false);
  if (!r) return set_number(number, -1);
  // The text taken from the parentheses is the short form and becomes the label. The old label is
  // freed first, and text is overwritten right after, so the two fields never end up owning the
  // same string.
  markup::note_record_free_string(r, r->label);
  r->label = r->text;
  // For a token starting at 10 with length 20, close is 29; an expansion starting at 18 then
  // covers 11 bytes, 18 to 28. The comparison keeps the unsigned subtraction from wrapping when
  // nothing is left.
  r->text = clean_text_range(source, expansion_start,
                             close > expansion_start ? close - expansion_start : 0, false);
  mark_used(state->used_abbreviations, r);
  stack_push(state->inline_abbreviations, r);
  return set_number(number, r->number);
}

namespace {

// process_definition(), inlined into the passes.
[[gnu::always_inline]] inline void record_definition(zrn_engine* engine, token* block) noexcept {
  if (!engine || !engine->source || !block) return;
  const char* source = engine->source->text;
  token* content = block->child;
  // The label is the first token inside a leading paragraph, or the first child itself when the
  // content is not wrapped in one. It is null for an empty block.
  token* label = content && content->type == kind::paragraph ? content->child : content;
  markup::record_arena* arena = markup::engine_record_arena(engine);
  if (!arena) {
    // Without an arena no record can be made, but the block is still emptied.
    block->type = kind::emptyBlock;
    return;
  }
  bool note = true;
  switch (block->type) {
    case kind::definitionAbbreviation: {
      note_record* r = note_record_new(source, label, content, false, arena);
      // This leaves the switch only; the label is still consumed and the block still emptied
      // below.
      if (!r) break;
      drop_first_byte_and_blanks(r->text);
      markup::note_record_free_string(r, r->label);
      r->label = r->text;
      // Cleared because label now owns the string. If no expansion follows, text stays null
      // instead of sharing the label's memory.
      r->text = nullptr;
      const token* first = r->content ? r->content->child : nullptr;
      // The expansion begins at the third token, after the label and the colon, and runs to the
      // end of the block. With fewer tokens the record keeps its label and has no text.
      if (first && first->next && first->next->next) {
        std::size_t start = first->next->next->start;
        std::size_t end = block->start + block->length;
        r->text = clean_text_range(source, start, end > start ? end - start : 0, false);
      }
      stack_push(engine->abbreviations, r);
      break;
    }
    case kind::definitionCitation:
      stack_push(engine->citations, note_record_new(source, label, content, true, arena));
      break;
    case kind::definitionGlossary: {
      note_record* r = note_record_new(source, label, content, false, arena);
      if (r) drop_first_byte_and_blanks(r->text);
      // A failed record skips the trimming but is still passed to the push; find_abbreviations()
      // tests each record for null before using it.
      stack_push(engine->glossary, r);
      break;
    }
    case kind::definitionFootnote:
      stack_push(engine->footnotes, note_record_new(source, label, content, true, arena));
      break;
    case kind::definitionLink: {
      // A copy is handed over because the callee takes the cursor by address; label keeps its
      // value. Links are not notes, so the shared label handling below is skipped.
      token* cursor = label;
      process_link_definition(engine, &cursor);
      note = false;
      break;
    }
    default:
      std::fprintf(stderr, "process %d\n", block->type);
      note = false;
      break;
  }
  if (note && label) {
    // Label and colon are consumed only after the switch, so the record is built while both still
    // have their own types. The blanks that follow them are then consumed as well, leaving the
    // definition's own text.
    token* colon = label->next;
    label->type = kind::consumed;
    if (colon) colon->type = kind::consumed;
    token_chain_consume_indent(label, source);
  }
  // Takes the block out of the body. The type that selected the case is lost here, so a second
  // pass over the same block would reach the default branch; each block is to be processed once.
  block->type = kind::emptyBlock;
}

}  // namespace

void process_definition(zrn_engine* engine, token* block) noexcept {
  record_definition(engine, block);
}

namespace {

// A definition's tokens are made just before its block (its label's
// children first), a note's paragraph just after it: asks for that stretch
// of memory and for the block's source text. The chains in it are walked
// token by token, each load waiting for the one before unless it is here.
void prefetch_definition(const token* block, const char* source) {
  constexpr std::uintptr_t kBefore = 40 * sizeof(token), kAfter = 2 * sizeof(token);
  // The address is worked out as an integer because it may lie before the memory that holds the
  // block. A prefetch of an unmapped address is harmless, so no bounds are needed.
  const auto from = reinterpret_cast<std::uintptr_t>(block) - kBefore;
#pragma GCC unroll 64
  // Steps by 64 bytes, one cache line on common processors, over the 40 tokens before the block
  // and the 2 from its start.
  for (std::uintptr_t offset = 0; offset < kBefore + kAfter; offset += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(from + offset));
  const auto text = reinterpret_cast<std::uintptr_t>(source + block->start);
  __builtin_prefetch(reinterpret_cast<const void*>(text));
  __builtin_prefetch(reinterpret_cast<const void*>(text + 64));
}

}  // namespace

namespace {

void prefetch_for_definition(const stack* blocks, std::uint64_t i, const char* source) {
  // Works in two stages. At i = 0 the token of block 8 is requested, and block 3, requested by an
  // earlier step once the loop is under way, has its surroundings fetched; reading its start is
  // then unlikely to stall.
  if (i + 8 < blocks->count) __builtin_prefetch(blocks->items[i + 8]);
  if (i + 3 < blocks->count)
    prefetch_definition(static_cast<const token*>(blocks->items[i + 3]), source);
}

}  // namespace

void process_definitions(zrn_engine* engine) noexcept {
  if (!engine || !engine->definition_blocks || !engine->source) return;
  const stack* blocks = engine->definition_blocks;
  const char* source = engine->source->text;
  // Records follow the order of the stack, so each kind's records keep the order in which their
  // definitions were listed.
  for (std::uint64_t i = 0; i < blocks->count; ++i) {
    prefetch_for_definition(blocks, i, source);
    record_definition(engine, static_cast<token*>(blocks->items[i]));
  }
}

// Merges three lists, each expected in text order, by always taking the entry that starts first.
// Definitions push their records at once, while heading and caption records wait in vectors until
// the loop is done.
void definition_and_target_records(zrn_engine* engine, std::vector<const char*>* labels) noexcept {
  if (!engine) return;
  const bool definitions = engine->definition_blocks && engine->source;
  const bool headings = engine->headers && !(engine->flags & EXT_NO_LABELS);
  // Heading records go on engine->links after every definition's, caption
  // records after them.
  std::vector<link_record*> heading_records, caption_records;
  try {
    // Room is reserved before any record is made, so the push_back() calls in the loop cannot
    // allocate and therefore cannot throw out of this noexcept function.
    if (headings) {
      heading_records.reserve(engine->headers->count);
      // One slot per heading, null to begin with; a heading that yields no record keeps its null,
      // so indexes still match the headers stack.
      if (labels) labels->assign(engine->headers->count, nullptr);
    }
    if (engine->tables) caption_records.reserve(engine->tables->count);
  } catch (...) {
    // Nothing has been recorded yet when a reservation fails, so the three separate passes can
    // still do the whole job without making anything twice.
    process_definitions(engine);
    header_link_records(engine, labels);
    table_caption_link_records(engine);
    return;
  }
  // Definitions, headings and tables are taken in the order of the text, so
  // that each reads the tree's memory where the others just have.
  const char* source = engine->source ? engine->source->text : nullptr;
  const stack* blocks = engine->definition_blocks;
  // A count of 0 keeps the loop from touching blocks, which may be null when definitions is false.
  const std::uint64_t block_count = definitions ? blocks->count : 0;
  void* const* headers = headings ? engine->headers->items : nullptr;
  const std::uint64_t header_count = headings ? engine->headers->count : 0;
  void* const* tables = engine->tables ? engine->tables->items : nullptr;
  const std::uint64_t table_count = engine->tables ? engine->tables->count : 0;
  // Where the next of each list starts; past its end, nowhere.
  constexpr std::uint64_t kEnd = ~std::uint64_t(0);
  auto start_of = [](void* const* items, std::uint64_t i, std::uint64_t count) {
    // A finished list reports the largest value, so it loses each comparison against a list that
    // still has entries.
    return i < count ? std::uint64_t(static_cast<const token*>(items[i])->start) : kEnd;
  };
  std::uint64_t d = 0, h = 0, t = 0;
  std::uint64_t block_at = definitions ? start_of(blocks->items, 0, block_count) : kEnd;
  std::uint64_t header_at = start_of(headers, 0, header_count);
  std::uint64_t table_at = start_of(tables, 0, table_count);
  while (d < block_count || h < header_count || t < table_count) {
    // On equal starts a definition goes before a heading and a heading before a table. With a
    // definition at 0, a heading at 40 and a table at 25, the order is definition, table, heading.
    if (d < block_count && block_at <= header_at && block_at <= table_at) {
      prefetch_for_definition(blocks, d, source);
      record_definition(engine, static_cast<token*>(blocks->items[d++]));
      block_at = start_of(blocks->items, d, block_count);
    } else if (h < header_count && header_at <= table_at) {
      markup::prefetch_for_header(headers, header_count, h, source);
      if (link_record* r =
              markup::unlisted_header_link_record(engine, static_cast<token*>(headers[h]))) {
        heading_records.push_back(r);  // room was reserved
        // Points at the record's own string, so the labels are usable only as long as the records
        // are.
        if (labels) (*labels)[h] = r->label;
      }
      header_at = start_of(headers, ++h, header_count);
    } else {
      if (link_record* r =
              markup::unlisted_caption_link_record(engine, static_cast<token*>(tables[t])))
        caption_records.push_back(r);
      table_at = start_of(tables, ++t, table_count);
    }
  }
  for (link_record* r : heading_records) stack_push(engine->links, r);
  for (link_record* r : caption_records) stack_push(engine->links, r);
}

namespace {

// Digits, letters and bytes from 128 up are not boundaries, so "MD" is not found in "MD5" or next
// to a non-ASCII letter in UTF-8. The terminating 0 counts as one, which covers the end of the
// source.
bool is_word_boundary(unsigned char c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c < 128 && std::ispunct(c));
}

// The kinds whose children are searched for abbreviations. Any kind not listed, kind::parens among
// them, keeps its content untouched.
bool descends(std::uint16_t k) {
  switch (k) {
    case kind::root:
    case kind::lineBulletItem:
    case kind::lineNumberedItem:
    case kind::blockquote:
    case kind::definitionList:
    case kind::definition:
    case kind::bulletListTight:
    case kind::bulletListLoose:
    case kind::orderedListTight:
    case kind::orderedListLoose:
    case kind::listItemParagraph:
    case kind::listItemPlain:
    case kind::paragraph:
    case kind::table:
    case kind::tableHead:
    case kind::tableBody:
    case kind::definitionTerm:
    case kind::brackets:
    case kind::footnote:
    case kind::glossary:
    case kind::image:
    case kind::quoteSingle:
    case kind::quoteDouble:
    case kind::starPair:
    case kind::underscorePair:
    case kind::tableRow:
    case kind::tableCell:
      return true;
    default:
      return false;
  }
}

void mark_in_text(token* t, const char* source, const match_trie* trie) {
  match* list = match_trie_search(trie, source, t->start, t->length);
  if (!list) return;
  token* current = t;
  // Starts at list->next because the first node is only the head of the list. The loop ends early
  // once no text piece is left to carve.
  for (const match* m = list->next; m && current; m = m->next) {
    const std::size_t end = m->start + m->length;
    const std::size_t token_end = current->start + current->length;
    // Passes over a match that does not lie wholly in the current piece, such as one overlapping a
    // match carved just before.
    if (m->start < current->start || end > token_end) continue;
    // Whole words only: the bytes around the match must not be letters.
    bool starts_word = m->start == current->start ||
                       is_word_boundary(static_cast<unsigned char>(source[m->start - 1]));
    // The edge of the token counts as the edge of a word, whatever byte comes next in the source.
    bool ends_word = end == token_end || is_word_boundary(static_cast<unsigned char>(source[end]));
    if (!starts_word || !ends_word) continue;
    token_carve_range(current, m->start, m->length, m->kind);
    // Carving splits the token. With a token from 0 to 20 and a match from 4 to 8, the walk stops
    // at the piece starting at 8, and later matches are tried against that one.
    token* rest = current;
    while (rest && rest->start < end) rest = rest->next;
    current = rest && rest->start == end && rest->type == kind::text ? rest : nullptr;
  }
  match_list_free(list);
}

void mark_in_chain(token* head, const char* source, const match_trie* trie, int depth) {
  // Bounds the recursion, so very deep nesting goes unmarked below the limit instead of exhausting
  // the call stack.
  if (depth >= kExportDepthLimit) return;
  for (token* t = head; t; t = t->next) {
    if (t->type == kind::text) {
      // Taken before the search because carving shortens t; the old end shows which following
      // tokens are pieces of it.
      const std::size_t end = t->start + t->length;
      mark_in_text(t, source, trie);
      // The pieces carved out of this token are done.
      while (t->next && t->next->start < end) t = t->next;
    } else if (descends(t->type)) {
      mark_in_chain(t->child, source, trie, depth + 1);
    }
  }
}

}  // namespace

void find_abbreviations(zrn_engine* engine) noexcept {
  if (!engine || !engine->source || !engine->root) return;
  const bool none = (!engine->abbreviations || engine->abbreviations->count == 0) &&
                    (!engine->glossary || engine->glossary->count == 0);
  if (none) return;
  // Room for every pattern byte: the trie then never grows.
  std::size_t states = 1;
  for (stack* list : {engine->abbreviations, engine->glossary})
    for (std::uint64_t i = 0; list && i < list->count; ++i) {
      auto* r = static_cast<note_record*>(list->items[i]);
      if (!r) continue;
      // The short form of an abbreviation was moved to label by its definition, while a glossary
      // term stays in text. The loops that add patterns below read the same fields.
      const char* key = list == engine->abbreviations ? r->label : r->text;
      if (key) states += std::strlen(key);
    }
  // Keys "HTML" and "CSS" give 1 + 4 + 3 = 8 states, and 9 are requested. The cap keeps the number
  // within an int.
  match_trie* trie = match_trie_new(int(std::min<std::size_t>(states, 1 << 20)) + 1);
  if (!trie) return;
  for (std::uint64_t i = 0; engine->abbreviations && i < engine->abbreviations->count; ++i) {
    auto* r = static_cast<note_record*>(engine->abbreviations->items[i]);
    // One-byte keys are left out, as are records without a label.
    if (r && r->label && std::strlen(r->label) > 1)
      match_trie_add(trie, r->label, kind::abbreviation);
  }
  for (std::uint64_t i = 0; engine->glossary && i < engine->glossary->count; ++i) {
    auto* r = static_cast<note_record*>(engine->glossary->items[i]);
    if (r && r->text && std::strlen(r->text) > 1) match_trie_add(trie, r->text, kind::glossary);
  }
  // Linked once, after the last pattern is added and before the first search.
  match_trie_link(trie);
  mark_in_chain(engine->root, engine->source->text, trie, 0);
  // The trie can go now: carved tokens were given only a range and a kind.
  match_trie_free(trie);
}
