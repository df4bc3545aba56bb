// metadata.cpp: reading, probing, looking up and changing the metadata block.
#include "markup/metadata.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/labels.h"
#include "markup/parse_internal.h"
#include "markup/scanners_internal.h"
#include "markup/token_kind.h"

namespace {

// Stack items are untyped pointers, so the cast holds only for the metadata stack. No bounds check
// is made; i must stay below the stack's count.
metadata_entry* entry_at(const zrn_engine* e, std::uint64_t i) {
  return static_cast<metadata_entry*>(e->metadata->items[i]);
}

// The line's bytes without its own line end.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Lets a unique_ptr release strings with free(), so the label made from a key goes away on each
// return path.
struct malloc_free {
  void operator()(char* p) const noexcept { std::free(p); }
};
using c_string = std::unique_ptr<char, malloc_free>;

// Where the block lies: its end, and the end of its last value (before a
// closing line of dashes).
struct block_extent {
  bool present = false;
  std::uint64_t end = 0;
  std::uint64_t content_end = 0;
};

// Two token kinds stand for a line of dashes; callers treat them alike.
bool is_dash_line(std::uint16_t type) {
  return type == kind::lineUnderlineDashes || type == kind::lineMetadataDashes;
}

// Works from the token tree alone. A null block, or a first block of another kind, gives present =
// false with both offsets 0.
block_extent extent_of(const token* block) {
  block_extent x;
  if (block == nullptr || block->type != kind::metadata) return x;
  x.present = true;
  x.end = block->start + block->length;
  x.content_end = x.end;
  const token* last = block->child != nullptr ? block->child->tail : nullptr;
  // A dash line counts as the closing one only when it is not also the block's first line. For a
  // block from 0 to 13 whose last line is dashes starting at 9, end is 13 and content_end is 9, so
  // new entries go in before the dashes.
  if (last != nullptr && last != block->child && is_dash_line(last->type)) {
    x.content_end = last->start;
  }
  return x;
}

// Probes the source as zrn_engine_has_metadata() does, with the extent.
block_extent probe(zrn_engine* e) {
  const char* text = e->source->text;
  // A cheap test of the first line, which spares most of the work for texts that cannot begin with
  // metadata.
  if (match_metadata_line(text) == 0) return {};
  // A tree that covers the source from byte 0 to its full length already holds the answer. This
  // path reads no entries, so whoever needs them read again has to clear root first.
  if (e->root != nullptr && e->root->type == kind::root && e->root->start == 0 &&
      e->root->length == e->source->length) {
    return extent_of(e->root->child);
  }
  // A partial parse up to the first blank line; the stacks it fills (other
  // than the metadata entries) are set back so they point to nothing of it.
  stack* kept[] = {e->abbreviations, e->citations, e->definition_blocks,
                   e->footnotes,     e->glossary,  e->headers,
                   e->links,         e->tables};
  std::array<std::uint64_t, std::size(kept)> counts{};
  for (std::size_t i = 0; i < std::size(kept); ++i) counts[i] = kept[i]->count;
  // Root and metadata_allowed are saved here and put back after the partial parse, so the caller's
  // tree stays in place.
  token* root = e->root;
  const bool allowed = e->metadata_allowed;
  token* tree = zrn_engine_tokenize(e, 0, e->source->length, true);
  zrn_engine_parse_lines(e, tree);
  // The extent is copied out as plain numbers before the tree it was read from is dropped.
  const block_extent x = extent_of(tree != nullptr ? tree->child : nullptr);
  token_drop_tree(tree);
  e->root = root;
  e->metadata_allowed = allowed;
  for (std::size_t i = 0; i < std::size(kept); ++i) kept[i]->count = counts[i];
  return x;
}

// An empty stack is taken to mean that nothing has been read yet, so a text without metadata is
// probed again on each call.
void ensure_entries(zrn_engine* e) {
  if (e->metadata->count == 0) probe(e);
}

// Runs `f` on a short-lived engine over the DString (not freed).
template <class F>
auto with_dstring(DString* text, F f) -> decltype(f(static_cast<zrn_engine*>(nullptr))) {
  // The engine is gone before the result reaches the caller, so f must return a plain value or a
  // string of its own, never a pointer into the engine.
  zrn_engine* e = zrn_engine_from_dstring(text, 0);
  auto result = f(e);
  zrn_engine_dispose(e, false);
  return result;
}

// Null stays null, which keeps "no such key" distinct from an empty value.
char* copy_of(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

}  // namespace

// Gathers a value over several lines and stores it only when the next key line arrives or the
// block ends, since only then are its continuation lines known.
void zrn_metadata_read_block(zrn_engine* engine, token* block) noexcept {
  if (engine == nullptr || block == nullptr) return;
  const char* text = engine->source->text;
  std::string value;
  metadata_entry* current = nullptr;
  for (token* line = block->child; line != nullptr; line = line->next) {
    std::string_view bytes(text + line->start, line->length);
    switch (line->type) {
      case kind::lineUnderlineDashes:
      // Dash lines neither start an entry nor add to a value.
      case kind::lineMetadataDashes:
        continue;
      case kind::lineIndentTab:
      case kind::lineIndentSpaces:
        // Only indented lines lose their leading blanks; plain continuation lines are added as
        // they stand.
        while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t')) {
          bytes.remove_prefix(1);
        }
        value += '\n';
        value += bytes;
        continue;
      case kind::linePlain:
        value += '\n';
        value += bytes;
        continue;
      default:
        break;
    }
    // Lines of other kinds get a second test on their text: one that reads as "key: value" starts
    // an entry, the rest continue the current value.
    if (line->type != kind::lineMetadata && match_metadata_line(text + line->start) == 0) {
      value += '\n';
      value += bytes;
      continue;
    }
    // Closes the previous entry. Text gathered before the first key has no entry to go to and is
    // dropped by the clear() below.
    if (current != nullptr) metadata_entry_set_value(current, value.c_str());
    value.clear();
    const std::size_t key_length = match_metadata_key(text + line->start);
    current = metadata_entry_new(text, line->start, key_length);
    // With no entry made, current stays null and the lines that continue this one are dropped too.
    if (current == nullptr) continue;
    stack_push(engine->metadata, current);
    const std::string_view rest = without_line_end(bytes);
    // Skips the key and the one byte after it. With a key length of 5, "Title: Foo" leaves " Foo".
    // The test keeps substr() from throwing when nothing follows the key, which would end the
    // program in a noexcept function.
    if (key_length + 1 <= rest.size()) value.assign(rest.substr(key_length + 1));
  }
  if (current != nullptr) metadata_entry_set_value(current, value.c_str());
}

void zrn_metadata_release(zrn_engine* engine) noexcept {
  if (engine == nullptr || engine->metadata == nullptr) return;
  // Empties the stack but keeps it, ready for the next read.
  while (engine->metadata->count > 0) {
    metadata_entry_free(static_cast<metadata_entry*>(stack_pop(engine->metadata)));
  }
}

bool zrn_engine_has_metadata(zrn_engine* engine, uint64_t* end) noexcept {
  // Set before the checks so that a false result still leaves a defined value in *end.
  if (end != nullptr) *end = 0;
  if (engine == nullptr || engine->source == nullptr) return false;
  const block_extent x = probe(engine);
  if (end != nullptr) *end = x.present ? x.end : 0;
  return x.present;
}

bool zrn_dstring_probe_metadata(DString* text, uint64_t* end) noexcept {
  if (end != nullptr) *end = 0;
  if (text == nullptr) return false;
  return with_dstring(text, [end](zrn_engine* e) { return zrn_engine_has_metadata(e, end); });
}

bool zrn_text_probe_metadata(const char* text, uint64_t* end) noexcept {
  if (end != nullptr) *end = 0;
  if (text == nullptr) return false;
  DString* copy = d_string_new(text);
  const bool found = zrn_dstring_probe_metadata(copy, end);
  d_string_free(copy, true);
  return found;
}

const char* zrn_engine_meta_lookup(zrn_engine* engine, const char* key) noexcept {
  if (engine == nullptr || key == nullptr || engine->source == nullptr) return nullptr;
  ensure_entries(engine);
  // The label is compared byte for byte with the stored keys, so both sides have to be in label
  // form.
  const c_string label(label_from_string(key));
  if (!label) return nullptr;
  for (std::uint64_t i = 0; i < engine->metadata->count; ++i) {
    const metadata_entry* entry = entry_at(engine, i);
    // The string belongs to the entry, so zrn_engine_set_meta(), which releases the entries, ends
    // its life as well.
    if (entry->key != nullptr && std::strcmp(entry->key, label.get()) == 0) return entry->value;
  }
  return nullptr;
}

char* zrn_dstring_meta_lookup_copy(DString* text, const char* key) noexcept {
  if (text == nullptr || key == nullptr) return nullptr;
  // The copy is made inside the call because disposing of the engine takes the entry's own string
  // with it.
  return with_dstring(text,
                      [key](zrn_engine* e) { return copy_of(zrn_engine_meta_lookup(e, key)); });
}

char* zrn_text_meta_lookup_copy(const char* text, const char* key) noexcept {
  if (text == nullptr || key == nullptr) return nullptr;
  DString* copy = d_string_new(text);
  char* found = zrn_dstring_meta_lookup_copy(copy, key);
  d_string_free(copy, true);
  return found;
}

char* zrn_engine_meta_keys(zrn_engine* engine) noexcept {
  if (engine == nullptr || engine->source == nullptr) return nullptr;
  ensure_entries(engine);
  if (engine->metadata->count == 0) return nullptr;
  std::string keys;
  // Entries "title" and "author" give "title\nauthor\n". Repeated keys are listed again, and an
  // entry without a key leaves an empty line.
  for (std::uint64_t i = 0; i < engine->metadata->count; ++i) {
    const metadata_entry* entry = entry_at(engine, i);
    if (entry->key != nullptr) keys += entry->key;
    keys += '\n';
  }
  return strdup(keys.c_str());
}

char* zrn_dstring_meta_keys(DString* text) noexcept {
  if (text == nullptr) return nullptr;
  return with_dstring(text, [](zrn_engine* e) { return zrn_engine_meta_keys(e); });
}

char* zrn_text_meta_keys(const char* text) noexcept {
  if (text == nullptr) return nullptr;
  DString* copy = d_string_new(text);
  char* keys = zrn_dstring_meta_keys(copy);
  d_string_free(copy, true);
  return keys;
}

bool zrn_engine_set_meta(zrn_engine* engine, const char* key, const char* value) noexcept {
  if (engine == nullptr || key == nullptr || engine->source == nullptr) return false;
  DString* text = engine->source;
  // Entries read from an older state of the text would point to wrong places.
  zrn_metadata_release(engine);
  token* root = engine->root;
  engine->root = nullptr;  // read the entries afresh from the text
  // With root null, probe() cannot answer from the tree; it parses the top of the text and fills
  // the entries whose offsets are used below.
  const block_extent block = probe(engine);
  engine->root = root;
  const c_string label(label_from_string(key));
  if (!label) return false;

  // The last entry with the key is replaced, up to the entry that follows it.
  // Only entries of the first block count: lines that read as metadata
  // further down (before the first blank line) form blocks of their own.
  std::uint64_t found = 0;
  bool has_key = false;
  std::uint64_t next_entry = 0;
  bool has_next = false;
  std::uint64_t count = 0;
  // Stops at the first entry at or past the block's end, which relies on entries being pushed in
  // text order. Without a block the count stays 0.
  while (count < engine->metadata->count && block.present &&
         entry_at(engine, count)->key_offset < block.end) {
    ++count;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const metadata_entry* entry = entry_at(engine, i);
    if (entry->key != nullptr && std::strcmp(entry->key, label.get()) == 0) {
      found = i;
      has_key = true;
    }
  }
  if (has_key && found + 1 < count) {
    next_entry = entry_at(engine, found + 1)->key_offset;
    has_next = true;
  }

  // The key is written as the caller spelled it; the label form serves only for comparing.
  std::string line(key);
  line += ":\t";
  if (value != nullptr) line += value;
  line += '\n';

  if (!has_key || !block.present) {
    if (block.present) {
      // For a block ending at 8 in "title: x", setting author to y inserts "\nauthor:\ty\n" at 8;
      // without the leading line end the new key would run into the old value.
      std::uint64_t at = block.content_end;
      // A block that ends the text without a line end gets one first.
      if (at > 0 && text->text[at - 1] != '\n' && text->text[at - 1] != '\r') {
        line.insert(line.begin(), '\n');
      }
      d_string_insert(text, at, line.c_str());
    } else {
      // The extra line end makes the blank line that closes the block, so the old first line does
      // not become part of it.
      line += '\n';
      d_string_prepend(text, line.c_str());
    }
  } else {
    // Key and spacing are kept. In "title: a\nauthor: b\n", setting title to "cd" puts p at 7 and
    // stop at 9; "a\n" is erased and "cd\n" inserted.
    std::uint64_t p = entry_at(engine, found)->key_offset;
    while (p < text->length && text->text[p] != ':') ++p;
    if (p < text->length) ++p;
    while (p < text->length && (text->text[p] == ' ' || text->text[p] == '\t')) ++p;
    std::uint64_t stop = has_next ? next_entry : block.content_end;
    if (stop > text->length) stop = text->length;
    // Never erase backwards: the old value lies between p and stop.
    if (stop > p) d_string_erase(text, p, stop - p);
    std::string replacement = value != nullptr ? value : "";
    // The erased stretch included the old line end, so a new one is added, also for an empty
    // value.
    replacement += '\n';
    d_string_insert(text, p, replacement.c_str());
  }
  // The edit shifts offsets, so the entries are dropped and the next lookup reads them again.
  zrn_metadata_release(engine);
  return true;
}

bool zrn_dstring_set_meta(DString* text, const char* key, const char* value) noexcept {
  if (text == nullptr || key == nullptr) return false;
  return with_dstring(text,
                      [key, value](zrn_engine* e) { return zrn_engine_set_meta(e, key, value); });
}

char* zrn_text_set_meta(const char* text, const char* key, const char* value) noexcept {
  if (text == nullptr || key == nullptr) return nullptr;
  DString* copy = d_string_new(text);
  // The result is not checked: when the key cannot be set, the caller gets an unchanged copy of
  // the text.
  zrn_dstring_set_meta(copy, key, value);
  return d_string_free(copy, false);
}

void zrn_engine_meta_dump(zrn_engine* engine) noexcept {
  if (engine == nullptr) return;
  // Prints just the entries already held; it does not probe the text for them.
  for (std::uint64_t i = 0; i < engine->metadata->count; ++i) {
    const metadata_entry* entry = entry_at(engine, i);
    std::fprintf(stderr, "'%s': '%s'\n", entry->key != nullptr ? entry->key : "",
                 entry->value != nullptr ? entry->value : "");
  }
}
