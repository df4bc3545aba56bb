// Fuzz target: theme files and expansions files. The first byte chooses the
// reader; for an expansions file the text after the first NUL is typed into a
// handle holding its triggers and bindings, so that every expansion and its
// placeholders are filled in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "textengine/textengine.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 14;

const char* const kStyleNames[] = {"default", "base", "emph", nullptr, "strong", "link"};

bool clipboard(char** text, std::uint64_t* length) {
  *text = static_cast<char*>(std::malloc(5));
  if (!*text) return false;
  std::memcpy(*text, "clip", 5);
  *length = 4;
  return true;
}

void read_theme(const std::string& json) {
  theme* defaults = theme_new();
  theme* t = theme_read_string(json.c_str(), kStyleNames,
                               sizeof kStyleNames / sizeof kStyleNames[0], defaults);
  if (t) {
    for (int slot = 0; slot < 8; ++slot) {
      if (theme_font_name(t, static_cast<std::uint8_t>(slot))[kThemeFontNameSize - 1] != '\0')
        std::abort();
    }
    theme_inherit_style(t, 1, 2);
    theme_inherit_markup_colors(t, 1, 4);
    theme_free(t);
  }
  theme_free(defaults);
}

void type_expansions(const std::string& json, std::string_view keys) {
  _Quivera* h = qv_new("", 0, SMART_EXPANSION | SMART_PAIRS | RECORD_UNDO | SHADOW_TEXT);
  if (!h) return;
  qv_set_clipboard_callback(h, clipboard);
  qv_load_expansions(h, json.c_str());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const range s = qv_last_selected_range(h);
    const std::uint64_t z = static_cast<std::uint64_t>(qv_byte_length(h));
    const std::uint64_t at = s.location == QV_NOT_FOUND ? z : s.location;
    const std::uint64_t n = s.location == QV_NOT_FOUND ? 0 : s.length;
    if (keys[i] == '\x01' && i + 2 < keys.size()) {
      const char key[2] = {keys[i + 1], '\0'};
      qv_handle_key_binding(h, at, n, key, static_cast<qv_key_modifiers>(keys[i + 2]));
      i += 2;
    } else if (keys[i] != '\0') {  // undo records hold NUL-terminated texts
      qv_replace(h, at, n, &keys[i], 1);
    }
  }
  while (qv_undo(h)) {
  }
  if (qv_byte_length(h) != 0) std::abort();
  qv_free(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string json(rest.substr(0, nul));
  if (data[0] & 1) {
    read_theme(json);
  } else {
    type_expansions(json, nul == std::string_view::npos ? "" : rest.substr(nul + 1));
  }
  return 0;
}
