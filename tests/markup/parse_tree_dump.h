// parse_tree_dump.h: compact text forms of token trees for the parser tests.
//
// A token is written as name@start+length, followed by its children in braces
// when it has any: "paragraph@0+4{text@0+3 lineEnd@3+1}". Names are the
// enumerator names of markup/token_kind.h, read from the header itself.
#ifndef TESTS_MARKUP_PARSE_TREE_DUMP_H_
#define TESTS_MARKUP_PARSE_TREE_DUMP_H_

#include <string>

#include "markup/token.h"

namespace parse_test {

// The name of a kind ("k42" for a kind without one).
std::string kind_name(int type);

// The token and its descendants down to `depth` levels below it (-1: all).
std::string dump(const token* t, int depth = -1);

// Every token of a chain, separated by blanks.
std::string dump_chain(const token* head, int depth = -1);

}  // namespace parse_test

#endif  // TESTS_MARKUP_PARSE_TREE_DUMP_H_
