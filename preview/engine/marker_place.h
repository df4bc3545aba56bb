// marker_place.h: where an element can be put into a block of HTML so that
// the page's parser keeps it where it stands, inside the block: in a cell, an
// item, a paragraph, never directly in a table, its sections or rows (the
// parser moves it out, in front of the table), in a list, a definition list
// or a select, in the text of a script or style, nor in SVG or MathML.
// Pure functions; thread-safe.
#ifndef PREVIEW_ENGINE_MARKER_PLACE_H_
#define PREVIEW_ENGINE_MARKER_PLACE_H_

#include <cstdint>
#include <string_view>

namespace preview {

// The place for a `<span>` nearest to byte `at` of `html`, where
// [blockStart, blockEnd) is the HTML of the top-level block that holds `at`
// and starts outside any element: `at` itself when a span stays there; else
// the last such place before it inside the block (the end of the cell or item
// before), else the first after it (the start of the next cell); the end of
// the block when it has none. `at` unchanged when the offsets are not inside
// `html` or the block holds the page's own html, head or body tags.
std::uint64_t markerPlace(std::string_view html, std::uint64_t blockStart, std::uint64_t blockEnd,
                          std::uint64_t at);

// markerPlace, adding to `looked` every open element that an end tag or an
// implied end looked at: the work beyond one step per tag, which stays linear
// in the block however deep it nests.
std::uint64_t markerPlace(std::string_view html, std::uint64_t blockStart, std::uint64_t blockEnd,
                          std::uint64_t at, std::uint64_t& looked);

}  // namespace preview

#endif  // PREVIEW_ENGINE_MARKER_PLACE_H_
