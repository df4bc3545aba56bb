// cleanup_internal.h: the list walk of the cleanup commands, for the other
// commands of the text engine that renumber what they make.
#ifndef TEXTENGINE_CLEANUP_INTERNAL_H_
#define TEXTENGINE_CLEANUP_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct DString;

namespace textengine {

// Parses text with the extension flags and, in every list, gives each item
// the first item's bullet or renumbers the enumeration from 1, in place.
void clean_lists(DString* text, uint64_t flags);

// Replaces every occurrence of from, left to right, never searching what it
// inserted; returns the number of replacements.
size_t replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace textengine

#endif  // TEXTENGINE_CLEANUP_INTERNAL_H_
