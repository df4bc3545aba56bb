// color.cpp: colour constants, hexadecimal colour text and number readers.
#include "textengine/color.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace textengine {
namespace {

// Value of a hexadecimal digit, or -1.
constexpr int hex_digit(char c) {
  // Letters count on from 10, so 'C' and 'c' both give 2 + 10 = 12.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The number rule shared by every reader: skip "0x", then read digits.
constexpr uint32_t read_hex(std::string_view text) {
  // The prefix needs a lower-case x; "0X1A" stops at the X and gives 0.
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
  uint32_t value = 0;
  for (char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) break;
    // Unsigned arithmetic wraps modulo 2^32, so the last eight digits decide: "123456789" gives
    // 0x23456789.
    value = value * 16u + uint32_t(digit);
  }
  return value;
}

static_assert(read_hex("0x1A") == 26 && read_hex("1A") == 26 && read_hex("1G") == 1);

// Doubling a single digit spreads 0 to F over the whole byte range: "8" is read as "88", 8 * 16 +
// 8 = 136. With count 1 the text must not be empty, since its first character is read directly.
uint8_t component(std::string_view text, int count) {
  if (count == 1) {
    const char twice[2] = {text[0], text[0]};
    return uint8_t(read_hex({twice, 2}));
  }
  return uint8_t(read_hex(text.substr(0, 2)));
}

}  // namespace
}  // namespace textengine

color color_black() noexcept { return {0, 0, 0, 255}; }
color color_white() noexcept { return {255, 255, 255, 255}; }
color color_clear() noexcept { return {255, 255, 255, 0}; }

color color_from_hex_string(const char* text) noexcept {
  using textengine::component;
  if (text == nullptr) return color_black();
  std::string_view rest(text);
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  // The length is taken after the leading '#' are gone, so "#F80" reaches case 3 and gives 255,
  // 136, 0 with alpha 255.
  switch (rest.size()) {
    case 3:
      return {component(rest, 1), component(rest.substr(1), 1), component(rest.substr(2), 1), 255};
    case 4:
      return {component(rest, 1), component(rest.substr(1), 1), component(rest.substr(2), 1),
              component(rest.substr(3), 1)};
    case 6:
      return {component(rest, 2), component(rest.substr(2), 2), component(rest.substr(4), 2), 255};
    case 8:
      return {component(rest, 2), component(rest.substr(2), 2), component(rest.substr(4), 2),
              component(rest.substr(6), 2)};
    default:
      return color_black();
  }
}

char* color_to_hex_string(color c) noexcept {
  // Ten bytes hold the '#', eight digits and the terminating NUL.
  char* out = static_cast<char*>(std::malloc(10));
  if (out == nullptr) return nullptr;
  std::snprintf(out, 10, "#%02X%02X%02X%02X", c.red, c.green, c.blue, c.alpha);
  return out;
}

uint32_t hex_string_value(const char* text) noexcept {
  return text == nullptr ? 0 : textengine::read_hex(text);
}

uint8_t hex_component_value(const char* text, int count) noexcept {
  if (text == nullptr || (count != 1 && count != 2)) return 0;
  // Never read past the NUL: a one-character text read with count 2 stops there.
  const std::size_t available = text[0] == '\0' ? 0 : (text[1] == '\0' ? 1 : 2);
  if (available == 0) return 0;
  // With count 2 and a one-character text the view holds one digit, so "F" gives 15 here, not the
  // 255 of count 1.
  return textengine::component({text, count == 1 ? 1 : available}, count);
}

int string_format_allocated(char** out, const char* format, va_list args) noexcept {
  if (out == nullptr || format == nullptr) return -1;
  va_list measure;
  // vsnprintf uses up the list it is given, so measuring runs on a copy and args stays fresh for
  // the second pass.
  va_copy(measure, args);
  char scratch[1];
  const int length = std::vsnprintf(scratch, sizeof scratch, format, measure);
  va_end(measure);
  if (length <= 0) return length;
  // The measured length leaves out the NUL, hence the extra byte.
  char* buffer = static_cast<char*>(std::malloc(std::size_t(length) + 1));
  *out = buffer;
  if (buffer == nullptr) return -1;
  return std::vsnprintf(buffer, std::size_t(length) + 1, format, args);
}
