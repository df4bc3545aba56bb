/*
 * Reads the tokens, records and metadata an engine holds after an export and copies them into
 * lists and trees that the caller owns. For headings, header_tree_from_engine makes the export
 * state for labels, header_tree_build adds one cursor and one text buffer, and build_level
 * recurses over the header stack with both. The change list uses the same cursor to turn byte
 * offsets into UTF-16 ones, so tokens are best visited in rising order. The label list alters the
 * engine's tokens as it reads them. The bibliography keys come from a file on disk that the
 * metadata names.
 */
#include "preview/engine/document_lists.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "markup/labels.h"
#include "textengine/textengine.h"

namespace {

// --- small helpers ----------------------------------------------------------

bool starts_with(const char* s, std::string_view prefix) {
  return s && std::string_view(s).substr(0, prefix.size()) == prefix;
}

std::uint64_t source_length(zrn_engine* engine) {
  return engine && zrn_engine_source_text(engine) ? zrn_engine_source_text(engine)->length : 0;
}

const char* source_text(zrn_engine* engine) {
  return engine && zrn_engine_source_text(engine) ? zrn_engine_source_text(engine)->text : nullptr;
}

// Trailing blanks, line ends and NUL bytes removed.
std::string_view trim_trailing(std::string_view s) {
  while (!s.empty()) {
    char c = s.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\0') break;
    s.remove_suffix(1);
  }
  return s;
}

// The range tests rely on the order of the enumerators in kind: a new kind placed between the ends
// of either range would silently drop out of heading text.
bool adds_nothing(std::uint16_t k) {
  return (k >= kind::emphasisOpen && k <= kind::strongClose) ||
         (k >= kind::quoteMarker && k <= kind::numberMarker) || k == kind::headingLabel;
}

// --- heading tree -------------------------------------------------------------
//
// Headings are taken from the header stack in order. A heading's children are
// the following headings of a deeper level; its section runs to the next
// heading that is not its descendant, or to the end of the text.

token* header_at(zrn_engine* engine, std::uint64_t i) {
  return static_cast<token*>(stack_item_at(zrn_engine_headers(engine), i));
}

// Builds the siblings from heading i on and recurses for deeper ones. With levels 1, 2, 2, 1 the
// first heading recurses with required 2, which takes headings 1 and 2, meets heading 3 and steps
// back to 2; the first section then ends where heading 3 starts. Skipped levels need no filler:
// after a level 1, a level 3 followed by a level 2 become siblings, since both satisfy required 2.
header* build_level(zrn_engine* engine, export_state* state, std::uint64_t& i, int required,
                    utf16_cursor& cursor, DString* text) {
  stack* headers = zrn_engine_headers(engine);
  const char* source = zrn_engine_source_text(engine)->text;
  const std::uint64_t text_end = zrn_engine_source_text(engine)->length;
  header* first = nullptr;
  header* last = nullptr;
  while (i < headers->count) {
    token* t = header_at(engine, i);
    const int level = header_level_for_kind(t->type);
    if (level < required) {
      // The caller looks at i + 1 for its section's end and then increments i itself, so i must
      // rest on the last heading taken here.
      --i;  // the caller's level takes this heading
      break;
    }
    header_heading_text(text, source, t);
    char* label = state ? header_label(source, t, state) : nullptr;
    // The node gets its own copies, which is why the label can be freed at once and the shared
    // buffer reused by the children.
    header* node = header_new(text->text, label, 0, 0);
    std::free(label);
    if (!node) return first;
    node->level = t->type;
    // Converted before the children move the cursor on.
    node->start = cursor.units_at(t->start);
    std::uint64_t end = text_end;
    if (i + 1 < headers->count) {
      token* next = header_at(engine, i + 1);
      end = next->start;
      if (header_level_for_kind(next->type) > level) {
        ++i;
        node->child = build_level(engine, state, i, level + 1, cursor, text);
        // The recursion has moved i past all descendants, so i + 1 is now the first heading
        // outside this section. When the headings ran out inside the recursion, i is already at
        // the count and the section runs to the end of the text.
        end = i + 1 < headers->count ? header_at(engine, i + 1)->start : text_end;
      }
    }
    // The last descendant's section ends at this same offset, so the cursor does not have to go
    // back and restart from the beginning of the text.
    node->len = cursor.units_at(end) - node->start;
    if (last) {
      last->next = node;
    } else {
      first = node;
    }
    last = node;
    ++i;
  }
  return first;
}

// Popping stops at the first null, so a null item would leave those below it unfreed; the builders
// here push only non-null items.
void free_items(stack* list, void (*free_item)(void*)) {
  if (!list) return;
  while (void* item = stack_pop(list)) free_item(item);
  stack_free(list);
}

void push_copy(stack* list, const char* text) {
  if (char* copy = string_duplicate(text)) stack_push(list, copy);
}

// Not an address or a fragment: a file of the document.
bool is_local_target(const char* target) {
  if (!target || !*target || target[0] == '#') return false;
  for (std::string_view scheme : {"file://", "http://", "https://", "mailto:"}) {
    if (starts_with(target, scheme)) return false;
  }
  return true;
}

// The file's bytes without a leading byte-order mark, or false.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Streambuf iterators copy the bytes as they are, without skipping white space.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
  return true;
}

}  // namespace

// --- UTF-16 cursor --------------------------------------------------------------

std::uint64_t utf16_cursor::units_at(std::uint64_t offset) noexcept {
  if (!text) return 0;
  if (offset > length) offset = length;
  // Both counters go back together, since unit is always the UTF-16 length of the first byte
  // bytes. In a text of "a", a four-byte character and "b", units_at(5) gives 3, and units_at(6)
  // then measures one more byte and gives 4.
  if (offset < byte) byte = unit = 0;
  unit += qv_utf16_length(text + byte, offset - byte);
  byte = offset;
  return unit;
}

std::uint64_t utf8_offset_for_utf16(const char* text, std::uint64_t length,
                                    std::uint64_t units) noexcept {
  if (!text) return 0;
  // Plain ASCII words without a NUL byte go eight units at a time; the rest,
  // from a character's first byte, as the text engine seeks.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t b = 0;
  // A word is taken whole only while eight units are still wanted, and one ASCII byte is one unit,
  // so the loop cannot overshoot. For 20 units of plain ASCII it takes two words, leaving b at 16
  // and 4 units for the final call.
  while (units >= 8 && b + 8 <= length) {
    std::uint64_t word;
    std::memcpy(&word, text + b, 8);
    // The first test finds a byte of 0x80 or above, the second a zero byte: subtracting one from
    // zero sets a high bit that the byte itself lacked.
    if ((word & kHigh) || ((word - kOnes) & ~word & kHigh)) break;
    b += 8;
    units -= 8;
  }
  return b + qv_utf8_prefix_for_utf16(text + b, units);
}

// --- records ------------------------------------------------------------------

header* header_new(const char* text, const char* label, std::uint64_t start,
                   std::uint64_t len) noexcept {
  // Zeroed memory gives level 0 and null child and next, which build_level and header_free rely
  // on.
  auto* h = static_cast<header*>(std::calloc(1, sizeof(header)));
  if (!h) return nullptr;
  h->text = text ? string_duplicate(text) : nullptr;
  h->label = label ? string_duplicate(label) : nullptr;
  h->start = start;
  h->len = len;
  return h;
}

void header_free(header* h) noexcept {
  // Siblings iteratively; children recursively (at most six levels deep).
  while (h) {
    header* next = h->next;
    header_free(h->child);
    std::free(h->text);
    std::free(h->label);
    std::free(h);
    h = next;
  }
}

void header_append_token_text(DString* out, const char* source, const token* t) noexcept {
  if (!t || !out || !source) return;
  // This comes before the leaf test below, because a marker without children would otherwise be
  // copied from the source as text.
  if (adds_nothing(t->type)) return;
  if (t->type == kind::text || !t->child) {
    d_string_append_bytes(out, source + t->start, t->length);
    return;
  }
  header_append_token_chain_text(out, source, t->child);
}

void header_append_token_chain_text(DString* out, const char* source, const token* t) noexcept {
  for (; t; t = t->next) header_append_token_text(out, source, t);
}

// Needs a non-null heading and buffer. The trimmed view points into the buffer itself, so
// shortening means only setting the length and writing a new terminator.
void header_heading_text(DString* out, const char* source, const token* heading) noexcept {
  d_string_erase(out, 0, UINT64_MAX);
  header_append_token_chain_text(out, source, heading->child);
  out->length = trim_trailing({out->text, out->length}).size();
  out->text[out->length] = '\0';
}

stack* header_token_stack(zrn_engine* engine) noexcept {
  return engine ? zrn_engine_headers(engine) : nullptr;
}

header* header_tree_build(zrn_engine* engine, export_state* state, std::uint64_t* index,
                          int required_level) noexcept {
  if (!engine || !zrn_engine_source_text(engine) || !zrn_engine_headers(engine) || !index)
    return nullptr;
  // One cursor serves the whole recursion, so the text is measured roughly once rather than from
  // the start for each heading.
  utf16_cursor cursor(zrn_engine_source_text(engine)->text, zrn_engine_source_text(engine)->length);
  DString* text = d_string_new("");
  header* tree = text ? build_level(engine, state, *index, required_level, cursor, text) : nullptr;
  d_string_free(text, true);
  return tree;
}

header* header_tree_from_engine(zrn_engine* engine) noexcept {
  if (!engine || !zrn_engine_source_text(engine) || !zrn_engine_headers(engine) ||
      zrn_engine_headers(engine)->count == 0)
    return nullptr;
  // Without a state the tree is still built, but its nodes have no labels.
  export_state* state = export_state_make(engine, OUTPUT_HTML);
  if (state) state->extension_flags &= ~std::uint64_t{EXT_SMART};
  std::uint64_t index = 0;
  header* tree = header_tree_build(engine, state, &index, 0);
  export_state_dispose(state);
  return tree;
}

// --- CriticMarkup changes -------------------------------------------------------

stack* critic_change_list_from_engine(zrn_engine* engine) noexcept {
  if (!engine) return nullptr;
  stack* list = stack_new(0);
  stack* tokens = zrn_engine_critic_tokens(engine);
  const char* source = source_text(engine);
  if (!tokens || !source) return list;
  utf16_cursor cursor(source, source_length(engine));
  auto at = [tokens](std::uint64_t i) { return static_cast<token*>(stack_item_at(tokens, i)); };
  for (std::uint64_t i = 0; i < tokens->count; ++i) {
    token* t = at(i);
    std::uint64_t start = t->start;
    std::uint64_t end = t->start + t->length;
    token* next = i + 1 < tokens->count ? at(i + 1) : nullptr;
    // Neighbours on the stack may lie apart in the text; only when the second is also the token's
    // direct sibling are the two joined.
    if (next && t->next == next) {
      // Takes in the other half of the substitution and then a comment directly after it. With
      // tokens at 10 (length 6), 16 (length 4) and 20 (length 7), the single record starts at 10
      // and spans 17 bytes. Each i increment keeps a joined token from getting a record of its
      // own.
      if (t->type == kind::criticSubstitutionDeletion) {
        end = next->start + next->length;
        ++i;
        token* after = i + 1 < tokens->count ? at(i + 1) : nullptr;
        if (after && next->next == after && after->type == kind::criticComment) {
          end = after->start + after->length;
          ++i;
        }
      } else if (next->type == kind::criticComment) {
        end = next->start + next->length;
        ++i;
      }
    }
    std::string_view bytes(source + start, end - start);
    // The stored text stops at a NUL byte, as a C string must, while the record's length still
    // covers the whole range.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text(bytes);
    const std::uint64_t u_start = cursor.units_at(start);
    header* record = header_new(text.c_str(), nullptr, u_start, cursor.units_at(end) - u_start);
    if (!record) continue;
    // A joined record keeps the kind of its first token, so a commented change is still listed as
    // that change.
    record->level = t->type;
    stack_push(list, record);
  }
  return list;
}

void critic_change_list_free(stack* list) noexcept {
  free_items(list, [](void* item) { header_free(static_cast<header*>(item)); });
}

// --- reference labels -----------------------------------------------------------

stack* reference_label_list_from_engine(zrn_engine* engine) noexcept {
  if (!engine) return nullptr;
  stack* list = stack_new(0);
  const char* source = source_text(engine);
  if (!source) return list;
  auto push_label = [&](token* label) {
    if (!label) return;
    if (token* open = label->child) {
      // The delimiters must be marked before clean_token_inner_text reads the label below, and the
      // marks stay in the engine's tokens after this function returns.
      open->type = kind::consumed;
      if (open->partner) open->partner->type = kind::consumed;
    }
    // The returned string goes into the list without a copy, and the list's free function releases
    // it with std::free.
    if (char* text = clean_token_inner_text(source, label, false)) stack_push(list, text);
  };
  for (stack* notes : {zrn_engine_abbreviations(engine), zrn_engine_citations(engine),
                       zrn_engine_footnotes(engine), zrn_engine_glossary(engine)}) {
    if (!notes) continue;
    for (std::uint64_t i = 0; i < notes->count; ++i) {
      push_label(static_cast<note_record*>(stack_item_at(notes, i))->label_token);
    }
  }
  if (zrn_engine_links(engine)) {
    for (std::uint64_t i = 0; i < zrn_engine_links(engine)->count; ++i) {
      token* label =
          static_cast<link_record*>(stack_item_at(zrn_engine_links(engine), i))->label_token;
      // Link records with no label token, or one of another kind, add nothing to the list.
      if (label && label->type == kind::brackets) push_label(label);
    }
  }
  if (zrn_engine_metadata(engine)) {
    for (std::uint64_t i = 0; i < zrn_engine_metadata(engine)->count; ++i) {
      auto* entry = static_cast<metadata_entry*>(stack_item_at(zrn_engine_metadata(engine), i));
      if (!entry->key) continue;
      std::string key = std::string("%") + entry->key;
      push_copy(list, key.c_str());
    }
  }
  return list;
}

void reference_label_list_free(stack* list) noexcept { free_items(list, std::free); }

// --- assets ---------------------------------------------------------------------

stack* asset_list_from_engine(zrn_engine* engine, const char* folder, const char* file,
                              bool* complete) noexcept {
  // Set before the null check, so the caller's flag has a defined value on every return path.
  if (complete) *complete = true;
  if (!engine) return nullptr;
  stack* list = stack_new(0);
  const char* css = zrn_engine_meta_lookup(engine, "css");
  if (css && *css && !starts_with(css, "http://") && !starts_with(css, "https://")) {
    push_copy(list, css);
  }
  const char* bibtex = zrn_engine_meta_lookup(engine, "bibtex");
  if (bibtex && *bibtex) push_copy(list, bibtex);
  if (zrn_engine_links(engine)) {
    for (std::uint64_t i = 0; i < zrn_engine_links(engine)->count; ++i) {
      const char* url = static_cast<link_record*>(stack_item_at(zrn_engine_links(engine), i))->url;
      if (is_local_target(url)) push_copy(list, url);
    }
  }
  if (auto* assets = zrn_engine_assets(engine)) {
    const unsigned long count = asset_map_count(assets);
    for (unsigned long i = 0; i < count; ++i) {
      const char* path = asset_map_entry_at(assets, i)->source;
      if (is_local_target(path)) push_copy(list, path);
    }
  }
  if (folder && file) {
    stack* included = zrn_engine_transclusion_list(engine, folder, file, complete);
    for (std::uint64_t i = 0; included && i < included->count; ++i) {
      auto* path = static_cast<char*>(stack_item_at(included, i));
      if (path && *path) {
        // Ownership of the path moves to the result list, so only the emptied shell of the
        // included stack is released below; an empty path is not passed on and has to be freed
        // here.
        stack_push(list, path);
      } else {
        std::free(path);
      }
    }
    stack_free(included);
  }
  return list;
}

void asset_list_free(stack* list) noexcept { free_items(list, std::free); }

// --- bibliography keys ------------------------------------------------------------

stack* bibtex_key_list_from_engine(zrn_engine* engine, const char* folder) noexcept {
  if (!engine) return nullptr;
  stack* list = stack_new(0);
  const char* value = zrn_engine_meta_lookup(engine, "bibtex");
  if (!value || !*value) return list;
  std::string path = value;
  // An absolute path is used as it is; without a folder, a relative one is resolved against the
  // process's working directory.
  if (value[0] != '/' && folder && *folder) {
    path = folder;
    if (path.back() != '/') path += '/';
    path += value;
  }
  std::string text;
  if (!read_file(path, text) && !read_file(path + ".bib", text)) return list;
  std::size_t pos = 0;
  // An entry counts only when its "@" opens the file or a line, so an "@" inside a field's text
  // starts nothing. Dropping the byte-order mark in read_file lets a first entry at the very start
  // be seen.
  if (text.empty() || text[0] != '@') {
    pos = text.find("\n@");
    if (pos == std::string::npos) return list;
  }
  while (pos != std::string::npos) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string::npos) break;
    const std::size_t comma = text.find(',', open + 1);
    if (comma == std::string::npos) break;
    // The key is what stands between the brace and the first comma, blanks included:
    // "@book{knuth84, title=" gives "knuth84". An entry with no brace or comma after it ends the
    // scan, keeping the keys found so far.
    push_copy(list, text.substr(open + 1, comma - open - 1).c_str());
    pos = text.find("\n@", comma);
  }
  return list;
}
