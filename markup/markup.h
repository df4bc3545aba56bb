// markup.h: the public surface of the markup engine.
//
// Conventions for every operation declared below:
// (1) A null engine, string or tree makes an operation do nothing and return
//     its neutral value: null, false, 0, -1 or the range (-1, -1).
// (2) A length of -1 means "to the end" for ranges and "the whole
//     NUL-terminated string" for text arguments.
// (3) Strings, stacks and trees returned by an operation belong to the caller,
//     who frees them; a value found by a lookup belongs to the engine, table or
//     record that holds it.
// (4) One engine is used by one thread at a time; nothing here locks.
#ifndef MARKUP_MARKUP_H_
#define MARKUP_MARKUP_H_

// --- core records -------------------------------------------------------------
#include "markup/char_class.h"
#include "markup/d_string.h"
#include "markup/stack.h"
#include "markup/token.h"

// --- lexer and scanners -------------------------------------------------------
#include "markup/lexer.h"
#include "markup/scanners.h"

// --- engine, parse pipeline, grammar, pairing, metadata -----------------------
#include "markup/block_finish.h"
#include "markup/delimiters.h"
#include "markup/engine.h"
#include "markup/metadata.h"
#include "markup/pair_table.h"
#include "markup/parse.h"

// --- export core and conversion interface -------------------------------------
#include "markup/assets.h"
#include "markup/critic.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/links.h"
#include "markup/match_trie.h"
#include "markup/notes.h"
#include "markup/raw_filters.h"
#include "markup/uuid.h"

#endif  // MARKUP_MARKUP_H_
