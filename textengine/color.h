// color.h: colour records, their hexadecimal text form and the number readers
// behind it.
//
// A colour is four bytes, red, green, blue, alpha; packed into 32 bits red is
// the lowest byte. Alpha 255 is opaque; a theme reads alpha 0 as "unset".
// Strings returned here belong to the caller, who frees them with free().
#ifndef TEXTENGINE_COLOR_H_
#define TEXTENGINE_COLOR_H_

#include <cstdarg>
#include <cstdint>

struct color {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;
};

color color_black() noexcept;  // 0, 0, 0, 255
color color_white() noexcept;  // 255, 255, 255, 255
color color_clear() noexcept;  // 255, 255, 255, 0

// Reads "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (any number of leading '#',
// or none). The length alone picks the form; digits that are not hexadecimal
// read as the number rule of hex_string_value() says. Any other length, and a
// null text, give opaque black.
color color_from_hex_string(const char* text) noexcept;

// "#RRGGBBAA" in upper-case digits; null when memory runs out.
char* color_to_hex_string(color c) noexcept;

// Hexadecimal number of a NUL-terminated text: an optional leading "0x", then
// digits up to the first non-digit; higher digits wrap around. Null gives 0.
uint32_t hex_string_value(const char* text) noexcept;

// One byte from one digit read twice (count 1: "F" gives 255) or from two
// digits (count 2: "1F" gives 31). Other counts, and a null text, give 0.
uint8_t hex_component_value(const char* text, int count) noexcept;

// Formats into a newly allocated string stored through *out and returns its
// length. A format that gives nothing (or fails) returns that length and
// leaves *out alone; when the buffer cannot be allocated *out becomes null and
// the result is -1.
int string_format_allocated(char** out, const char* format, va_list args) noexcept;

#endif  // TEXTENGINE_COLOR_H_
