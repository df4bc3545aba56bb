// sentence_range.h: the sentence, or run of sentences, around a byte range,
// bounded by the innermost block of the parsed text that holds the range.
#ifndef TEXTENGINE_SENTENCE_RANGE_H_
#define TEXTENGINE_SENTENCE_RANGE_H_

#include <cstdint>

#include "textengine/handle.h"

// Sentences end at "!", ";", "?", and at "." followed by a blank,
// punctuation or a line end; an inverted "!" or "?" opens a sentence. The
// range holds the closing marks but no leading blanks. (-1, -1) without
// handle or when no block of the text holds the range. The handle's cached
// highlighting tree is not touched.
range qv_sentence_range(_Quivera* handle, uint64_t location, uint64_t length) noexcept;

#endif  // TEXTENGINE_SENTENCE_RANGE_H_
