// expansions.cpp: the trigger filter, key bindings, placeholders and the
// expansions file reader.
#include "textengine/expansions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "markup/char_class.h"
#include "markup/d_string.h"
#include "textengine/edit.h"
#include "textengine/handle_internal.h"
#include "textengine/json_strict_internal.h"
#include "textengine/scripts.h"
#include "textengine/selection.h"
#include "textengine/tst_internal.h"

namespace textengine {
namespace {

using json = nlohmann::json;

constexpr uint64_t kNoTypingStart = QV_NOT_FOUND;
constexpr std::string_view kScriptPrefix = "%script:";

// Trigger-tail flags: how a byte can end a trigger, counted from the typed byte.
enum : uint8_t {
  kEndsTrigger = 0x1,  // the typed byte can be a trigger's last byte (or delimiter)
  kWholeAt0 = 0x2,     // ... and a whole trigger by itself
  kContinues1 = 0x4,   // the byte before it can be part of a longer trigger
  kWholeAt1 = 0x8,     // ... and its first byte
  kContinues2 = 0x10,
  kWholeAt2 = 0x20,
  kContinues3 = 0x40,
  kWholeAt3 = 0x80,
};

bool is_separator(char c) { return char_is_blank_punctuation_or_line_end(c); }

std::string_view text_view(const _Quivera* h) {
  const DString* t = h->smart_string->text;
  return {t->text, t->length};
}

void forget_replaced(_Quivera* h) {
  std::free(h->replaced_text);
  h->replaced_text = nullptr;
}

void remember_replaced(_Quivera* h, std::string_view text) {
  forget_replaced(h);
  text = text.substr(0, text.find('\0'));
  h->replaced_text = strndup(text.data(), text.size());
}

void end_typing_run(_Quivera* h) {
  h->typing_start = kNoTypingStart;
  forget_replaced(h);
}

// Byte length of the UTF-8 character that starts s (1 for anything else).
std::size_t first_character_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  for (std::size_t i = 1; i < n && i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Length of the well-formed UTF-8 character at the start of s (no overlong
// forms, surrogates or code points above U+10FFFF), or 0.
std::size_t well_formed_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// A script may return any bytes; each byte that starts no well-formed
// character becomes U+FFFD, so the text stays UTF-8 for the editor.
std::string well_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const std::size_t n = well_formed_length(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

bool is_one_character(std::string_view s) {
  return !s.empty() && first_character_length(s) == s.size();
}

// The pre-check with the trigger-tail table: false when no trigger can end
// with the typed text at location l. Bytes are counted back from the end of
// the text before l followed by the typed text; for one typed byte that is
// the typed byte, then the bytes at l - 1, l - 2 and l - 3.
bool may_end_trigger(const _Quivera* h, std::string_view typed, uint64_t l) {
  const uint8_t* t = h->trigger_tails;
  const std::string_view text = text_view(h).substr(0, l);
  const std::size_t size = text.size() + typed.size();
  auto flags = [&](std::size_t from_end) {
    const std::size_t at = size - 1 - from_end;
    return t[uint8_t(at < text.size() ? text[at] : typed[at - text.size()])];
  };
  static constexpr struct {
    uint8_t whole, continues;
  } steps[] = {{kWholeAt0, kEndsTrigger}, {kWholeAt1, kContinues1}, {kWholeAt2, kContinues2}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (i > 0 && i >= size) return true;  // the text starts here
    const uint8_t f = flags(i);
    if (f & steps[i].whole) return true;
    if (!(f & steps[i].continues)) return false;
  }
  if (size <= 3) return true;
  return (flags(3) & (kWholeAt3 | kContinues3)) != 0;
}

void set_text(DString* d, std::string_view s) {
  d_string_erase(d, 0, d->length);
  d_string_append_bytes(d, s.data(), s.size());
}

// The trigger test for the typed text `typed` at edit location l; `covered`
// is the length of a selection being typed over (0 when typing at a caret).
range fire_trigger(_Quivera* h, range* edit, DString* d, uint64_t l, uint64_t covered) {
  const bool delimited = (h->options & REQUIRE_DELIMITER) != 0;
  const std::string typed(d->text, d->length);
  if (!may_end_trigger(h, typed, l)) return no_range;
  if (h->typing_start > l) return no_range;
  // The candidate is the typed run before l, and the typed text unless a
  // delimiter must follow the trigger.
  const std::string_view run = text_view(h).substr(h->typing_start, l - h->typing_start);
  const std::string_view tail = delimited ? std::string_view() : std::string_view(typed);
  if (run.empty() && tail.empty()) return no_range;
  uint64_t offset = 0;
  const auto* expansion =
      static_cast<const char*>(tst_match_suffix(h->triggers, run, tail, &offset));
  if (expansion == nullptr) return no_range;

  const uint64_t start = h->typing_start + offset;
  std::string replacement(expansion);
  if (std::string_view(replacement).substr(0, kScriptPrefix.size()) == kScriptPrefix) {
    const script_outcome run =
        run_script(h, std::string_view(replacement).substr(kScriptPrefix.size()), start, l - start);
    if (run.stopped) return no_range;  // the edit goes in as typed
    replacement = well_formed(run.text.value_or(std::string()));
  }
  // The kept delimiter follows the script's result; it is no part of the script.
  if (delimited && (h->options & PRESERVE_DELIMITER)) replacement += typed;
  *edit = {start, l - start + covered};
  set_text(d, replacement);
  qv_expand_placeholders(h, d);
  const char* caret = std::strstr(d->text, "%|");
  if (caret != nullptr) return {start + uint64_t(caret - d->text), 2};
  return {start + d->length, 0};
}

// --- placeholders -----------------------------------------------------------------

constexpr std::string_view kTimeLetters = "%ABCDFGHIMRSTUVWXYZabcdeghjmnprtuwxyz";

// Fills in the placeholders in one pass from left to right. The text a
// snippet inserts is scanned in turn, with the text after its placeholder;
// what the clipboard, the replaced text and the time placeholders insert is
// taken literally.
void expand(_Quivera* h, DString* e) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // One stamp per time letter: the time is the same for every placeholder.
  std::string stamps[128];
  bool stamped[128] = {};
  std::string out;
  out.reserve(e->length);
  std::string spliced;  // a snippet followed by the text after its placeholder
  std::string_view in(e->text, e->length);
  int snippets = 0;
  std::size_t o = 0;
  while (o < in.size()) {
    const std::string_view rest = in.substr(o);
    if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '%') {
      out.append(rest.substr(0, 2));
      o += 2;
      continue;
    }
    if (rest[0] != '%') {
      const std::size_t n = std::min(rest.find_first_of("%\\", 1), rest.size());
      out.append(rest.substr(0, n));
      o += n;
      continue;
    }
    if (rest.starts_with("%snippet:")) {
      const std::size_t close = rest.find('%', 9);
      if (close == std::string_view::npos) {  // unterminated: the rest stays
        out.append(rest);
        break;
      }
      const char* inserted = nullptr;
      if (snippets < kMaxSnippetInsertions) {
        inserted = static_cast<const char*>(
            tst_match_suffix(h->triggers, std::string(rest.substr(9, close - 9)), nullptr));
        ++snippets;
      }
      if (inserted == nullptr || *inserted == '\0') {
        o += close + 1;
        continue;
      }
      std::string next(inserted);
      next.append(rest.substr(close + 1));
      spliced = std::move(next);
      expansion_bytes_copied += spliced.size();
      in = spliced;
      o = 0;
      continue;
    }
    if (rest.starts_with("%clipboard")) {
      char* clip = nullptr;
      uint64_t length = 0;
      if (h->clipboard != nullptr && h->clipboard(&clip, &length) && clip != nullptr) {
        // The engine's text holds no NUL: the clipboard text ends at one, as a paste does.
        out.append(clip, ::strnlen(clip, length));
        std::free(clip);
        o += 10;
      } else {
        out += '%';
        ++o;
      }
      continue;
    }
    if (rest.starts_with("%replaced")) {
      // The user's text goes in literally: placeholders inside it stay text.
      if (h->replaced_text) out.append(h->replaced_text);
      o += 9;
      continue;
    }
    const auto letter = static_cast<unsigned char>(rest.size() >= 2 ? rest[1] : '\0');
    if (letter != '\0' && kTimeLetters.find(char(letter)) != std::string_view::npos) {
      if (!stamped[letter]) {
        const char format[3] = {'%', char(letter), '\0'};
        char stamp[60];
        const std::size_t n = std::strftime(stamp, sizeof stamp, format, &local);
        stamps[letter].assign(stamp, n);
        stamped[letter] = true;
      }
      out.append(stamps[letter]);
      o += 2;
      continue;
    }
    out += '%';
    ++o;
  }
  expansion_bytes_copied += out.size();
  set_text(e, out);
}

// --- loading ----------------------------------------------------------------------

qv_key_modifiers modifiers_of(const json& entry) {
  qv_key_modifiers m = 0;
  if (const json* text = json_member(entry, "modifiers"); text && text->is_string()) {
    std::string lower = text->get<std::string>();
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("command") || has("cmd") || has("@")) m |= QV_MODIFIER_COMMAND;
    if (has("control") || has("ctrl") || has("^")) m |= QV_MODIFIER_CONTROL;
    if (has("function") || has("fn")) m |= QV_MODIFIER_FUNCTION;
    if (has("option") || has("opt") || has("~")) m |= QV_MODIFIER_OPTION;
    if (has("shift") || has("$")) m |= QV_MODIFIER_SHIFT;
  }
  static constexpr struct {
    std::string_view name;
    qv_key_modifiers bit;
  } flags[] = {{"command", QV_MODIFIER_COMMAND},
               {"control", QV_MODIFIER_CONTROL},
               {"function", QV_MODIFIER_FUNCTION},
               {"option", QV_MODIFIER_OPTION},
               {"shift", QV_MODIFIER_SHIFT}};
  for (const auto& f : flags) {
    const json* v = json_member(entry, f.name);
    if (v != nullptr && v->is_boolean() && v->get<bool>()) m |= f.bit;
  }
  return m;
}

const std::string* string_member(const json& entry, std::string_view name) {
  const json* v = json_member(entry, name);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string binding_key(char key, qv_key_modifiers modifiers) {
  std::string word(1, key);
  if (modifiers != 0) word += char(modifiers);
  return word;
}

bool is_one_ascii_byte(const char* key) {
  return key != nullptr && key[0] != '\0' && key[1] == '\0' &&
         static_cast<unsigned char>(key[0]) < 0x80;
}

}  // namespace
}  // namespace textengine

using namespace textengine;

void qv_set_clipboard_callback(_Quivera* handle, qv_clipboard_callback callback) noexcept {
  if (handle != nullptr) handle->clipboard = callback;
}

bool qv_add_trigger(_Quivera* handle, const char* trigger, char* expansion) noexcept {
  if (handle == nullptr || trigger == nullptr || expansion == nullptr || *trigger == '\0') {
    return false;
  }
  uint8_t* t = handle->trigger_tails;
  const std::string_view w(trigger);
  const std::size_t n = w.size();
  auto from_end = [&](std::size_t i) -> uint8_t& { return t[uint8_t(w[n - 1 - i])]; };
  if (handle->options & REQUIRE_DELIMITER) {
    for (int c = 0; c < 256; ++c) {
      if (is_separator(char(c))) t[c] |= kEndsTrigger;
    }
    static constexpr uint8_t continues[] = {kContinues1, kContinues2, kContinues3};
    static constexpr uint8_t whole[] = {kWholeAt1, kWholeAt2, kWholeAt3};
    for (std::size_t i = 0; i + 1 < n && i < 3; ++i) from_end(i) |= continues[i];
    if (n <= 3) t[uint8_t(w[0])] |= whole[n - 1];
  } else {
    static constexpr uint8_t continues[] = {kEndsTrigger, kContinues1, kContinues2, kContinues3};
    static constexpr uint8_t whole[] = {kWholeAt0, kWholeAt1, kWholeAt2, kWholeAt3};
    for (std::size_t i = 0; i + 1 < n && i < 4; ++i) from_end(i) |= continues[i];
    if (n <= 4) t[uint8_t(w[0])] |= whole[n - 1];
  }
  return qv_tst_insert_reversed(&handle->triggers, trigger, expansion);
}

bool qv_add_key_binding(_Quivera* handle, const char* key, qv_key_modifiers modifiers,
                        char* expansion) noexcept {
  if (handle == nullptr || expansion == nullptr || !is_one_ascii_byte(key)) return false;
  try {
    const std::string word = binding_key(key[0], modifiers);
    std::free(tst_lookup(handle->key_bindings, word));  // the binding is replaced
    tst_insert(&handle->key_bindings, word, expansion);
    return true;
  } catch (...) {
    return false;
  }
}

bool qv_handle_key_binding(_Quivera* handle, uint64_t location, uint64_t length, const char* key,
                           qv_key_modifiers modifiers) noexcept {
  if (handle == nullptr || !is_one_ascii_byte(key)) return false;
  try {
    const auto* expansion =
        static_cast<const char*>(tst_lookup(handle->key_bindings, binding_key(key[0], modifiers)));
    if (expansion == nullptr) return false;
    const std::string_view text = text_view(handle);
    const std::string_view selected =
        location <= text.size() ? text.substr(location, length) : std::string_view();
    remember_replaced(handle, selected);
    DString* d = d_string_new(expansion);
    if (d == nullptr) return false;
    qv_expand_placeholders(handle, d);
    qv_replace(handle, location, length, d->text, d->length);
    if (const char* caret = std::strstr(d->text, "%|")) {
      const uint64_t at = location + uint64_t(caret - d->text);
      qv_select_range(handle, at, 2);
      handle->selection = {at, 2};
    }
    d_string_free(d, true);
    forget_replaced(handle);
    return true;
  } catch (...) {
    return false;
  }
}

range qv_check_trigger(_Quivera* handle, range* edit, DString* text) noexcept {
  if (handle == nullptr || edit == nullptr || text == nullptr) return no_range;
  try {
    const uint64_t l = edit->location;
    const uint64_t n = edit->length;
    const std::string_view typed(text->text, text->length);
    const range before = handle->selection;
    if (n == 1 && typed.empty() && before.location == l + 1) return no_range;  // Backspace
    if (n == 1) {
      end_typing_run(handle);
      return no_range;
    }
    if (n >= 2) {
      if (!typed.empty() && !is_one_character(typed)) {
        end_typing_run(handle);
        return no_range;
      }
      handle->typing_start = l;
      remember_replaced(handle, text_view(handle).substr(l, n));
      if (typed.empty()) return no_range;  // nothing typed that could end a trigger
      // The expansion also replaces the selection typed over.
      return fire_trigger(handle, edit, text, l, n);
    }
    if (typed.empty()) return no_range;
    if (!is_one_character(typed)) {
      end_typing_run(handle);
      return no_range;
    }
    if (l != before.location) {
      handle->typing_start = l;
      forget_replaced(handle);
      return no_range;
    }
    if (handle->typing_start > l) handle->typing_start = l;
    if ((handle->options & REQUIRE_DELIMITER) && !(typed.size() == 1 && is_separator(typed[0]))) {
      return no_range;
    }
    return fire_trigger(handle, edit, text, l, 0);
  } catch (...) {
    return no_range;
  }
}

void qv_expand_placeholders(_Quivera* handle, DString* text) noexcept {
  if (handle == nullptr || text == nullptr) return;
  try {
    expand(handle, text);
  } catch (...) {
  }
}

void qv_load_expansions(_Quivera* handle, const char* json_text) noexcept {
  if (handle == nullptr || json_text == nullptr) return;
  const auto parsed = parse_strict_json(json_text);
  if (!parsed) {
    std::fputs("Invalid JSON...\n", stderr);
    return;
  }
  const json* list = json_member(*parsed, "expansions");
  if (list == nullptr || !list->is_array()) return;
  try {
    for (const json& entry : *list) {
      const std::string* expansion = string_member(entry, "expansion");
      if (expansion == nullptr) continue;
      if (const std::string* key = string_member(entry, "key")) {
        char* copy = strdup(expansion->c_str());
        if (!qv_add_trigger(handle, key->c_str(), copy)) std::free(copy);
      }
      if (const std::string* binding = string_member(entry, "binding")) {
        char* copy = strdup(expansion->c_str());
        if (!qv_add_key_binding(handle, binding->c_str(), modifiers_of(entry), copy)) {
          std::free(copy);
        }
      }
    }
  } catch (...) {
  }
}

void qv_load_expansions_file(_Quivera* handle, const char* path) noexcept {
  if (handle == nullptr) return;
  const std::optional<std::string> text = read_whole_file(path, kExpansionsFileLimit, "expansions");
  if (text) qv_load_expansions(handle, text->c_str());
}
