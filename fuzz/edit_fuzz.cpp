// Fuzz target: an edit script through qv_replace with the typing filters on.
// The first byte picks extra options, the second the length of the first text,
// which follows; the rest is the script (see run_step). After every step the
// text must end in its NUL, the selection must lie inside the text and the
// shadow text must equal the one built afresh; at the end, with everything
// redone, undo must restore the first text and redo the last one, byte for
// byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "textengine/textengine.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 12;

constexpr qv_options kTyping = KEEP_COUNTS | SMART_PAIRS | SMART_PERIOD | SMART_TABS | SMART_ENTER |
                               SMART_ENTER_LIST | SMART_ENTER_BLOCKQUOTE | SMART_ENTER_INDENT |
                               SMART_ENTER_HEADER | SMART_ENTER_TABLE | SMART_TAB_PLACEHOLDER |
                               RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;

constexpr qv_options kExtra[] = {
    SMART_EXPANSION,         SMART_ENTER_LIST_2X,   SMART_ENTER_LIST_SAME, SMART_ENTER_HEADER_TC,
    SMART_ENTER_HEADER_HASH, SMART_ENTER_LINEBREAK, SMART_ZRN_TAB_LIST,    KEEP_SELECTION};

// Keys and pastes that the filters react to.
constexpr std::string_view kKeys[] = {"(",        ")",
                                      "'",        "\"",
                                      " ",        "\t",
                                      "\n",       "\r",
                                      ".",        "{",
                                      "}",        "<",
                                      ">",        "s",
                                      "a",        "*",
                                      "* ",       "1. ",
                                      "> ",       "| a |",
                                      "%|",       "#",
                                      "# ",       "\r\n",
                                      "\xC3\xA9", "\xF0\x9F\x98\x80",
                                      ";;d",      "x%|y"};

struct reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // The undo records hold NUL-terminated texts, so NUL bytes become 0x01.
  std::string bytes(std::size_t n) {
    if (n > size - at) n = size - at;
    std::string s(reinterpret_cast<const char*>(data + at), n);
    for (char& c : s)
      if (c == '\0') c = '\1';
    at += n;
    return s;
  }
};

std::string text_of(const _Quivera* h) {
  const DString* t = qv_text(h);
  return std::string(t->text, t->length);
}

void check(const _Quivera* h) {
  const DString* t = qv_text(h);
  if (t->text[t->length] != '\0') std::abort();
  const range s = qv_last_selected_range(h);
  if (s.location != QV_NOT_FOUND && (s.location > t->length || s.length > t->length - s.location))
    std::abort();
  // The shadow text kept edit by edit equals the one built from the text.
  _Quivera* fresh = qv_new(t->text, t->length, SHADOW_TEXT);
  const DString* a = qv_shadow_text(h);
  const DString* b = qv_shadow_text(fresh);
  if (std::string_view(a->text, a->length) != std::string_view(b->text, b->length)) std::abort();
  qv_free(fresh);
}

// A position from 0 to a little past the text end.
std::uint64_t position(reader& r, std::uint64_t length) { return r.byte() % (length + 3); }

void run_step(_Quivera* h, reader& r) {
  const std::uint64_t z = static_cast<std::uint64_t>(qv_byte_length(h));
  const range caret = qv_last_selected_range(h);
  const std::uint8_t op = r.byte();
  switch (op % 8) {
    case 0:
    case 1:
    case 2: {  // a key or paste at the primary selection
      const std::string_view key = kKeys[r.byte() % (sizeof kKeys / sizeof kKeys[0])];
      if (caret.location == QV_NOT_FOUND) {
        qv_replace(h, z, 0, key.data(), key.size());
      } else {
        qv_replace(h, caret.location, caret.length, key.data(), key.size());
      }
      break;
    }
    case 3: {  // the selection moves
      const std::uint64_t l = position(r, z);
      qv_select_range(h, l, r.byte() % 4);
      break;
    }
    case 4: {  // an edit anywhere, maybe outside the text
      const std::uint64_t l = position(r, z);
      const std::uint64_t n = r.byte() % 4;
      const std::string text = r.bytes(r.byte() % 4);
      qv_replace(h, l, n, text.data(), text.size());
      break;
    }
    case 5:  // Backspace at the caret
      if (caret.location != QV_NOT_FOUND && caret.length) {
        qv_replace(h, caret.location, caret.length, "", 0);
      } else if (caret.location != QV_NOT_FOUND && caret.location > 0) {
        qv_replace(h, caret.location - 1, 1, "", 0);
      }
      break;
    case 6:
      qv_undo(h);
      break;
    case 7:
      qv_redo(h);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  reader r{data, size};
  const std::uint8_t extras = r.byte();
  qv_options options = kTyping;
  for (std::size_t i = 0; i < sizeof kExtra / sizeof kExtra[0]; ++i)
    if (extras & (1u << i)) options |= kExtra[i];
  const std::string first(r.bytes(r.byte() % 32));

  _Quivera* h = qv_new(first.data(), first.size(), options);
  if (!h) return 0;
  qv_set_undo_coalesce_level(h, static_cast<std::int16_t>(extras & 1));
  if (options & SMART_EXPANSION) {
    qv_load_expansions(h, R"({"expansions": [{"key": ";;d", "expansion": "<%|>"},
                                            {"key": ";;s", "expansion": "%snippet:;;d%!"}]})");
  }
  qv_select_range(h, first.size(), 0);
  while (!r.done()) {
    run_step(h, r);
    check(h);
  }
  while (qv_redo(h)) check(h);
  const std::string last = text_of(h);
  while (qv_undo(h)) check(h);
  if (text_of(h) != first) std::abort();
  while (qv_redo(h)) check(h);
  if (text_of(h) != last) std::abort();
  qv_free(h);
  return 0;
}
