// textengine.h: the public surface of the text engine.
//
// Conventions for every operation declared below:
// (1) Every operation takes the handle first; a null handle makes it do
//     nothing and return its neutral value: null, false, 0 or the range (-1, -1).
// (2) Ranges are {location, length} in bytes of the UTF-8 text.
// (3) Strings and lists returned by an operation belong to the caller, who
//     frees them with the matching _free operation.
// (4) A handle is used by one thread at a time; the undo history's process-wide
//     recursive mutex is the only lock.
#ifndef TEXTENGINE_TEXTENGINE_H_
#define TEXTENGINE_TEXTENGINE_H_

#include "markup/markup.h"

// --- diff, match and patch ----------------------------------------------------
#include "textengine/diff/diff.h"
#include "textengine/diff/match.h"
#include "textengine/diff/merge.h"
#include "textengine/diff/patch.h"

// --- handle, edit path, selections, measures, undo, highlight, filters --------
#include "textengine/edit.h"
#include "textengine/enter.h"
#include "textengine/handle.h"
#include "textengine/highlight_cache.h"
#include "textengine/line_shift.h"
#include "textengine/measures.h"
#include "textengine/selection.h"
#include "textengine/typing_filters.h"
#include "textengine/undo.h"

// --- services: colours, themes, words, completion, expansions, scripts, critic -
#include "textengine/case_patterns.h"
#include "textengine/color.h"
#include "textengine/completion.h"
#include "textengine/critic_editing.h"
#include "textengine/expansions.h"
#include "textengine/scripts.h"
#include "textengine/theme.h"

// --- commands: markup, cleanup, conversion, sentence, case --------------------
#include "textengine/case_convert.h"
#include "textengine/change_case.h"
#include "textengine/cleanup.h"
#include "textengine/conversion.h"
#include "textengine/markup_commands.h"
#include "textengine/sentence_range.h"

#endif  // TEXTENGINE_TEXTENGINE_H_
