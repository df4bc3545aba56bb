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

const char* utf8_find_invalid(const char* str) {
  if (str == nullptr) return nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(str);
  for (;;) {
    const unsigned char lead = s[0];
    if (lead == 0x00) return nullptr;
    if (lead < 0x80) {
      s += 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (!is_continuation(s[1])) break;
      s += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // A NUL fails the continuation test, so the scan stops at the end.
      if (!is_continuation(s[1]) || !is_continuation(s[2])) break;
      if (lead == 0xE0 && s[1] < 0xA0) break;                                     // overlong
      if (lead == 0xED && s[1] >= 0xA0) break;                                    // surrogates
      if (lead == 0xEF && s[1] == 0xBF && (s[2] == 0xBE || s[2] == 0xBF)) break;  // U+FFFE/F
      s += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!is_continuation(s[1]) || !is_continuation(s[2]) || !is_continuation(s[3])) break;
      if (lead == 0xF0 && s[1] < 0x90) break;  // overlong
      if (lead == 0xF4 && s[1] > 0x8F) break;  // above U+10FFFF
      s += 4;
    } else {
      break;  // C0, C1, stray continuation bytes, F5-FF
    }
  }
  return reinterpret_cast<const char*>(s);
}
