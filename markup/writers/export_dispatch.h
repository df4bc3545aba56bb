// export_dispatch.h: the one entry point from a parsed engine to the writers.
#ifndef MARKUP_WRITERS_EXPORT_DISPATCH_H_
#define MARKUP_WRITERS_EXPORT_DISPATCH_H_

#include "markup/d_string.h"

struct zrn_engine;

// Prepares the definitions, labels and captions of the parsed engine, makes
// the export state, applies the metadata, marks abbreviations and calls the
// writer of `format`, appending to `out`. Hands the run's asset table and
// label seed to the engine. Formats without a writer write nothing.
// Every export needs a fresh parse: the definition step changes the tree.
// False when there is no tree (the last parse failed: the token space was
// spent) and nothing is written, or when the export itself was refused a
// token; what it appended must not be used then.
bool zrn_engine_export_tree(DString* out, zrn_engine* engine, int format) noexcept;

#endif  // MARKUP_WRITERS_EXPORT_DISPATCH_H_
