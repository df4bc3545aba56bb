// search_parse_state.h: what the generated search parser shares with
// search.cpp. Internal to the query library.
#ifndef APPCORE_QUERY_SEARCH_PARSE_STATE_H_
#define APPCORE_QUERY_SEARCH_PARSE_STATE_H_

#include <cstddef>

#include "appcore/query/search.h"

// The parser's extra argument: the finished tree, and whether the last token
// overflowed the stack (the parser then drops it without freeing it).
struct search_parse_state {
  search_token* result = nullptr;
  bool overflowed = false;
};

// A node of `kind` over the two operands `a` and `b`.
search_token* search_pair(std::uint16_t kind, search_token* a, search_token* b) noexcept;

// The generated parser (lemon, search_grammar.y).
void* search_lemonAlloc(void* (*malloc_fn)(std::size_t));
void search_lemonFree(void* parser, void (*free_fn)(void*));
void search_lemon(void* parser, int kind, search_token* token, search_parse_state* state);

#endif  // APPCORE_QUERY_SEARCH_PARSE_STATE_H_
