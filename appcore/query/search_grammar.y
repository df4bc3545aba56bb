// search_grammar.y: LALR(1) grammar of search expressions (lemon input).
//
// OR binds weaker than AND, both associate to the left, juxtaposition means
// AND and NOT binds tightest. A token without an action is dropped; an error
// at the end of input abandons the parse. The stack holds 100 entries; an
// overflow empties it and parsing starts afresh with the next token.

%name search_lemon
%token_prefix SEARCH_TK_
%token_type {search_token*}
%default_type {search_token*}
%token_destructor { search_token_free($$); }
%default_destructor { search_token_free($$); }
%extra_argument { search_parse_state* state }
%stack_size 100
%stack_overflow { state->overflowed = true; }

// Terminals are numbered by their token kinds.
%token WORD RAW OR AND NOT LPAREN RPAREN NUMBER.
%fallback WORD RAW.

%include {
#include "appcore/query/search_parse_state.h"

#include <cassert>
}

%start_symbol query

query ::= or_expr(A). { state->result = A; }

or_expr(X) ::= or_expr(A) OR and_expr(B). { X = search_pair(search_kind::OR, A, B); }
or_expr(X) ::= and_expr(A). { X = A; }

and_expr(X) ::= and_expr(A) AND unary(B). { X = search_pair(search_kind::AND, A, B); }
and_expr(X) ::= and_expr(A) unary(B). { X = search_pair(search_kind::AND, A, B); }
and_expr(X) ::= unary(A). { X = A; }

unary(X) ::= NOT unary(A). { X = search_token_new_parent(A, search_kind::NOT); }
unary(X) ::= LPAREN or_expr(A) RPAREN. { X = search_token_new_parent(A, search_kind::LPAREN); }
unary(X) ::= WORD(A). { X = A; }
unary(X) ::= NUMBER(A). { X = A; }
