// char_class.cpp: CR LF pairs and the UTF-8 validity check.
#include "markup/char_class.h"

namespace {

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool char_in_crlf_pair(const char* p) {
  if (p == nullptr) return false;
  if (*p == '\n') return p[-1] == '\r';
  if (*p == '\r') return p[1] == '\n';
  return false;
}

std::size_t utf8_sequence_length(const char* p, std::size_t available) {
  if (p == nullptr || available == 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const unsigned char lead = s[0];
  // Each continuation test is made only when the byte exists.
  auto cont = [&](std::size_t i) { return i < available && is_continuation(s[i]); };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && s[1] < 0xA0) return 0;                                     // overlong
    if (lead == 0xED && s[1] >= 0xA0) return 0;                                    // surrogates
    if (lead == 0xEF && s[1] == 0xBF && (s[2] == 0xBE || s[2] == 0xBF)) return 0;  // U+FFFE/F
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (lead == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (lead == 0xF4 && s[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;  // stray continuation bytes, the overlong leads C0 and C1, F5-FF
}

const char* utf8_find_invalid(const char* str) {
  if (str == nullptr) return nullptr;
  // A NUL fails the continuation test, so no read passes the end.
  for (;;) {
    if (*str == 0) return nullptr;
    const std::size_t n = utf8_sequence_length(str, 4);
    if (n == 0) return str;
    str += n;
  }
}
