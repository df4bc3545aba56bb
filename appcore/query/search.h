// search.h: search expressions typed into the SQLite views' search fields,
// turned into SQL.
//
// A search text is scanned into tokens, parsed into a tree of the same token
// records and written out as a WHERE clause over a list of columns, or as a
// recursive FROM expression that keeps the rows reached through expanded
// parents. A text that begins with a backslash and the word where is raw SQL.
//
// Conventions:
// (1) A length of -1 (as uint64_t) means "the whole NUL-terminated text".
// (2) Returned strings are NUL-terminated and belong to the caller, who frees
//     them with free().
// (3) Words always reach SQL as quoted string literals and column and table
//     names as quoted identifiers. A word matches its own text anywhere
//     inside a value, percent sign, underscore and quotes included; LIKE
//     folds ASCII case, so "Sale" also matches "sale" (other letters match
//     only in their own case).
// (4) Nothing here keeps state; every function may run on any thread.
#ifndef APPCORE_QUERY_SEARCH_H_
#define APPCORE_QUERY_SEARCH_H_

#include <sqlite3.h>

#include <cstdint>

#include "markup/d_string.h"

// Token kinds of the scanner; the parse tree reuses OR to LPAREN as node kinds.
namespace search_kind {
enum search_kind : std::uint16_t {
  root = 0,  // root of a scanned chain, covering the whole text; end of input
  WORD = 1,
  RAW = 2,  // backslash and the word where; as the first token, raw SQL follows
  OR = 3,
  AND = 4,
  NOT = 5,
  LPAREN = 6,  // in a tree: a parenthesised group
  RPAREN = 7,
  NUMBER = 8,
};
}  // namespace search_kind

// One scanned token or one node of the parse tree. A token holds offsets into
// the search text it came from, never a copy of it. `tail` is the last token
// of the chain that begins here (a single token is its own tail).
struct search_token {
  std::uint16_t kind;
  std::uint64_t start;
  std::uint64_t length;
  search_token* next;
  search_token* prev;
  search_token* child;
  search_token* tail;
};

// --- tokens ---------------------------------------------------------------------

// A new token without neighbours or children; null when memory runs out.
search_token* search_token_new(std::uint16_t kind, std::uint64_t start,
                               std::uint64_t length) noexcept;
// Appends a token, or a whole chain, behind the chain's tail.
void search_token_append(search_token* chain, search_token* token) noexcept;
// A node of `kind` whose children are `chain` (which it takes over); its start
// is that of the first child. A null chain gives an empty node.
search_token* search_token_new_parent(search_token* chain, std::uint16_t kind) noexcept;
// Frees a token and its children; the chain variant frees every token
// following `next` as well.
void search_token_free(search_token* token) noexcept;
void search_token_chain_free(search_token* chain) noexcept;
// Prints a token and its descendants on standard error, indented by depth
// (debugging aid). `text` may be null.
void search_token_describe(const search_token* token, int depth, const char* text) noexcept;

// --- scanning and parsing -------------------------------------------------------

// Returns the kind of the next token between *cursor and end, sets *token_start
// to where it begins and moves *cursor past it; 0 at the end of the text.
std::uint16_t search_scan(const char** cursor, const char* end, const char** token_start) noexcept;
// A root token (kind 0, covering the text) followed by every scanned token; a
// RAW token after the first is made a WORD.
search_token* search_tokenize(const char* text, std::uint64_t length) noexcept;
// Feeds one token (kind 0 ends the input) to a parser made by search_parse's
// machinery; the parser owns the token from then on. The finished tree is
// stored in *result.
void search_parser_step(void* parser, int kind, search_token* token,
                        search_token** result) noexcept;
// The tree of a search text; null for a null or empty text or a text that
// does not parse. When the first token is RAW, the scanned chain (root first)
// is returned instead. Free with search_token_chain_free.
search_token* search_parse(const char* text, std::uint64_t length) noexcept;

// --- SQL ------------------------------------------------------------------------

// "WHERE " and the condition of the search text over the given columns, the
// raw SQL after the backslash, or the empty string when the text does not
// parse or nests too deeply for SQLite to parse the condition (a chain of any
// length is written so that SQLite accepts it). Words are compared with LIKE over the text columns,
// numbers with = over the number columns (over the text columns when force_text is set).
char* search_where_clause(const char* text, std::uint64_t length, const char* const* text_columns,
                          std::int16_t text_column_count, const char* const* number_columns,
                          std::int16_t number_column_count, bool force_text) noexcept;
// The same clause, faster over columns that mostly hold numbers: where
// numeric_text_columns[i] is set, a word that no number's text can hold is
// compared only with the column's text and blob values, so no number is
// turned into text for LIKE. The rows it matches are the same. Null marks no
// column.
char* search_where_clause_typed(const char* text, std::uint64_t length,
                                const char* const* text_columns, std::int16_t text_column_count,
                                const char* const* number_columns, std::int16_t number_column_count,
                                bool force_text, const bool* numeric_text_columns) noexcept;

// A recursive FROM expression over `table` that keeps the rows matching the
// search and the children of expanded rows already found, with one slot "%s"
// for the parent condition (fill it with sqlite_cached_query_tree_where). Every
// other percent sign in the result is doubled, so text from the search can
// never be taken for the slot. `expanded_column` is only tested for presence.
char* search_tree_query(sqlite3* db, const char* text, std::uint64_t length,
                        const char* const* text_columns, std::int16_t text_column_count,
                        const char* const* number_columns, std::int16_t number_column_count,
                        const char* table, const char* parent_column, const char* key_column,
                        const char* expanded_column, bool force_text) noexcept;

// Appends the column names of `table`, quoted and separated by ", ", each
// after the quoted `prefix` and a dot when a prefix is given. Appends nothing
// when the table has no columns or cannot be read.
void search_table_columns(sqlite3* db, DString* string, const char* prefix,
                          const char* table) noexcept;

#endif  // APPCORE_QUERY_SEARCH_H_
