// export_state.h: the scratch pad of one export run, and the records that
// definitions become (notes, links and their attribute lists).
//
// Conventions:
// (1) One export_state serves one run: export_state_make() after the
//     definitions are processed, export_state_dispose() at the end. At most one
//     state exists for an engine at a time.
// (2) The state owns its used lists (not their records), its inline lists with
//     their records, `outline_stack` and `bibtex`. The records found through
//     its lookup tables belong to the engine; `header_list` and
//     `critic_tokens` are the engine's stacks, borrowed.
// (3) Lookup tables are keyed by exact bytes; a null or empty key is never
//     entered, and the first record entered under a key wins.
// (4) Not thread-safe; the seeds use the process-wide rand().
#ifndef MARKUP_EXPORT_STATE_H_
#define MARKUP_EXPORT_STATE_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/labels.h"
#include "markup/stack.h"
#include "markup/token.h"

struct metadata_entry;
struct asset_entry;

// One key-value attribute of a link or image; a list ends with null `next`.
struct attribute {
  char* key;
  char* value;
  attribute* next;
};

// One definition or inline definition of a footnote, citation, glossary entry
// or abbreviation.
struct note_record {
  token* label_token;         // bracket token naming the note; null inline
  char* label;                // label form of the label token's source
  char* text;                 // cleaned inner text (or the expansion)
  token* content;             // paragraph holding the note's text, or null
  std::int64_t number;        // -1 until first referenced in this run
  std::uint8_t owns_content;  // 1 when `content` was made for this record
  bool in_arena;              // taken from a record_arena, which frees it
  // End of the record's own allocation; strings that lie before it were
  // allocated with the record and go with it. Null: none were.
  const char* strings_end;
};

// One link target.
struct link_record {
  token* label_token;       // label brackets, header or caption; null inline
  char* label;              // label form of the label token's source
  char* text;               // cleaned inner text, lower-cased
  char* url;                // destination, unescaped
  char* title;              // or null
  attribute* attributes;    // or null
  const char* strings_end;  // as in note_record
  bool in_arena;            // as in note_record
};

namespace markup {
// A hash of `key` whose every bit depends on every byte: the keys' 64-bit
// words multiplied into 128 bits and folded.
inline std::uint32_t key_hash(std::string_view key) noexcept {
  auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::uint64_t(v);
  };
  auto mix = [](std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
  };
  constexpr std::uint64_t k0 = 0x182aa23b27ff620f, k1 = 0x61dda50443e4944f, k2 = 0x27a3279978767f19;
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t seed = k0 ^ n, a = 0, b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
          (std::uint64_t(static_cast<unsigned char>(p[n >> 1])) << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    for (; n > 16; n -= 16, p += 16) seed = mix(load8(p) ^ k1, load8(p + 8) ^ seed);
    a = load8(p + n - 16);
    b = load8(p + n - 8);
  }
  return static_cast<std::uint32_t>(mix(k1 ^ key.size(), mix(a ^ k1, b ^ seed) ^ k2));
}
}  // namespace markup

// A lookup table keyed by strings that its elements hold. Iteration follows
// the order of adding; each key is entered once. Open addressing with linear
// probing over slots of 8 bytes (part of the key's hash and the entry's
// position), so that entering a key allocates nothing of its own and a
// lookup reads one run of adjacent slots.
template <class T>
class keyed_table {
 public:
  // Enters `element` under `key` unless the key is null, empty or present.
  bool add(const char* key, T* element) {
    if (!key || !*key || !element) return false;
    if ((order_.size() + 1) * 4 > slots_.size() * 3)
      rehash(slots_.size() < 8 ? 16 : slots_.size() * 2);
    const std::string_view k(key);
    const std::uint32_t h = hash(k);
    std::size_t i = h & mask();
    for (; slots_[i].entry != 0; i = (i + 1) & mask())
      if (slots_[i].hash == h && order_[slots_[i].entry - 1].first == k) return false;
    order_.emplace_back(k, element);
    slots_[i] = {h, static_cast<std::uint32_t>(order_.size())};
    return true;
  }
  T* find(std::string_view key) const {
    if (order_.empty()) return nullptr;
    const std::uint32_t h = hash(key);
    for (std::size_t i = h & mask(); slots_[i].entry != 0; i = (i + 1) & mask()) {
      const auto& [k, element] = order_[slots_[i].entry - 1];
      if (slots_[i].hash == h && k == key) return element;
    }
    return nullptr;
  }
  // Room for `count` keys, so that entering them never rehashes.
  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (count * 4 > size * 3) size *= 2;
    if (size > slots_.size()) rehash(size);
    order_.reserve(count);
  }
  // (key, element) pairs in the order they were entered.
  const std::vector<std::pair<std::string_view, T*>>& entries() const { return order_; }
  std::size_t size() const { return order_.size(); }
  void clear() {
    std::fill(slots_.begin(), slots_.end(), slot{});
    order_.clear();
  }

 private:
  struct slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;  // position in order_ plus one; 0: free
  };

  static std::uint32_t hash(std::string_view key) { return markup::key_hash(key); }
  std::size_t mask() const { return slots_.size() - 1; }
  // Sizes are powers of two.
  void rehash(std::size_t size) {
    std::vector<slot> old(size);
    old.swap(slots_);
    for (const slot& s : old) {
      if (s.entry == 0) continue;
      std::size_t i = s.hash & mask();
      while (slots_[i].entry != 0) i = (i + 1) & mask();
      slots_[i] = s;
    }
  }

  std::vector<slot> slots_;
  std::vector<std::pair<std::string_view, T*>> order_;
};

// The element entered under the cleaned form of `text` (ASCII lower-cased
// when `lower_case`), else under its label form; null when neither is.
template <class T>
T* find_by_text(const keyed_table<T>& table, std::string_view text, bool lower_case) noexcept {
  // The keys of short texts are formed on the stack.
  char small[256];
  std::string large;
  char* key = small;
  if (text.size() > sizeof small) {
    try {
      large.resize(text.size());
    } catch (...) {
      return nullptr;
    }
    key = large.data();
  }
  if (T* found = table.find({key, markup::clean_into(text, lower_case, false, key)})) return found;
  return table.find({key, markup::label_into(text, key)});
}

// The assets met during one export, by source path (see assets.h), with the
// generated names taken so far (views of the entries' names).
struct asset_map {
  keyed_table<asset_entry> entries;
  std::unordered_set<std::string_view> names;
};

struct export_state {
  keyed_table<link_record> link_table;
  keyed_table<metadata_entry> metadata_table;
  std::uint64_t extension_flags;
  std::uint16_t output_format;
  std::int16_t padded;
  std::int16_t tight_list;
  std::int16_t close_paragraph;
  std::int16_t skip_count;
  std::int32_t note_paragraphs_left;
  stack* used_footnotes;
  stack* inline_footnotes;
  keyed_table<note_record> footnote_table;
  std::int32_t current_footnote;
  std::int32_t footnote_seed;
  std::int32_t label_seed;
  std::int32_t label_counter;
  stack* used_citations;
  stack* inline_citations;
  keyed_table<note_record> citation_table;
  std::int32_t current_citation;
  char* bibtex;
  stack* used_glossary;
  stack* inline_glossary;
  keyed_table<note_record> glossary_table;
  std::int32_t current_glossary;
  stack* used_abbreviations;
  stack* inline_abbreviations;
  keyed_table<note_record> abbreviation_table;
  std::uint16_t language;
  std::uint16_t quote_style;
  std::int16_t base_header_level;
  stack* header_list;
  // Labels of header_list's headings as their link records hold them (null:
  // none), so that header_label() need not derive them again; it looks at
  // `header_label_next` first, as headings are mostly written in order.
  std::vector<const char*> header_labels;
  std::size_t header_label_next;
  stack* outline_stack;
  std::int16_t outline_tag_closed;
  std::int16_t depth;
  std::int16_t in_table_head;
  std::int16_t column_count;
  std::int16_t column;
  char column_alignment[48];
  std::uint16_t block_kind;
  asset_map* asset_table;
  std::int16_t store_assets;
  std::int16_t record_assets;
  stack* critic_tokens;
  std::uint32_t tocs_expanded;  // tables of contents that listed their headers
  bool record_output_ranges;    // tokens get output_start and output_length
  // Notes whose text is being written where they are referenced, innermost
  // last.
  std::vector<const note_record*> open_notes;
  // By note number - 1: the note's full text has been written in this run.
  std::vector<bool> notes_written;
};

// The chain walkers' nesting limit.
inline constexpr std::int16_t kExportDepthLimit = 1000;

// Tables of contents that list the headers; later markers write an empty
// table. Each listing repeats every header, so without a bound the output
// grows with markers times headers; with it, the output stays linear in the
// text.
inline constexpr std::uint32_t kExpandedTocLimit = 4;

// Marks `note` open while its text is written at a reference. A note that is
// already open is not marked again (`reentered`): writing its text once more
// inside itself would repeat without end, doubling with each reference.
class open_note_guard {
 public:
  open_note_guard(export_state* state, const note_record* note) noexcept : state_(state) {
    auto& open = state_->open_notes;
    reentered_ = std::find(open.begin(), open.end(), note) != open.end();
    if (reentered_) return;
    try {
      open.push_back(note);
      pushed_ = true;
    } catch (...) {
      reentered_ = true;
    }
  }
  ~open_note_guard() {
    if (pushed_) state_->open_notes.pop_back();
  }
  open_note_guard(const open_note_guard&) = delete;
  open_note_guard& operator=(const open_note_guard&) = delete;
  bool reentered() const noexcept { return reentered_; }

 private:
  export_state* state_;
  bool reentered_ = false;
  bool pushed_ = false;
};

// New state for one run of `engine` in `format`; null when it cannot be
// allocated. Draws the footnote seed, then the label seed, from rand() when
// the engine's flags ask for random numbers.
export_state* export_state_make(zrn_engine* engine, int format) noexcept;
// Frees the state and what it owns (see conventions); the asset table is not
// touched (the dispatch hands it to the engine first).
void export_state_dispose(export_state* state) noexcept;

// Appends line feeds until `padded` is at least `count`.
inline void export_pad_newlines(DString* out, int count, export_state* state) noexcept {
  if (!out || !state || state->padded >= count) return;
  const int n = count - state->padded;
  const std::uint64_t length = out->length;
  if (length + std::uint64_t(n) < out->buffer_size) {
    char* at = out->text + length;
    if (n <= 2) {  // the usual case: no call for one or two bytes
      at[0] = '\n';
      at[n - 1] = '\n';
    } else {
      std::memset(at, '\n', std::size_t(n));
    }
    at[n] = '\0';
    out->length = length + std::uint64_t(n);
    state->padded = std::int16_t(count);
    return;
  }
  for (; state->padded < count; ++state->padded) d_string_append_char(out, '\n');
}

namespace markup {
// Memory handed out in order and freed all at once: the records that an
// export stores in its engine, which live until the engine is cleared.
class record_arena {
 public:
  record_arena() = default;
  record_arena(const record_arena&) = delete;
  record_arena& operator=(const record_arena&) = delete;
  ~record_arena();
  // `size` bytes aligned for a record; null when memory runs out.
  void* take(std::size_t size) noexcept {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > std::size_t(end_ - next_)) return take_slow(size);
    void* at = next_;
    next_ += size;
    return at;
  }

 private:
  static constexpr std::size_t kAlign = alignof(void*);
  void* take_slow(std::size_t size) noexcept;
  struct chunk {
    chunk* next;
  };
  chunk* chunks_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunk_size_ = 0;
};

// The arena of the records stored in `engine`, made on first use (it goes
// with the engine's export records); null when it cannot be made.
record_arena* engine_record_arena(zrn_engine* engine) noexcept;
}  // namespace markup

// New note record for `label_token` (may be null) and a content chain (may be
// null; wrapped in a paragraph the record owns unless it starts with one).
// With an arena the record is taken from it: note_record_free() then frees
// only what the record owns, and the arena the rest.
note_record* note_record_new(const char* source, token* label_token, token* content,
                             bool lower_case, markup::record_arena* arena = nullptr) noexcept;
void note_record_free(note_record* record) noexcept;
namespace markup {
// Frees `text` unless it was allocated with `record` (see strings_end).
void note_record_free_string(const note_record* record, char* text) noexcept;

// Room for the strings of a record in the record's own allocation: one
// malloc (or one piece of an arena) per record. The room asked for is the
// sum of the sizes of the texts put, plus one for each (a form is never
// longer than its text).
class record_room {
 public:
  // The record (zeroed) with `size` bytes of room after it, from `arena`
  // when given; null when memory runs out.
  template <class Record>
  Record* make(std::size_t size, record_arena* arena = nullptr) noexcept {
    static_assert(alignof(Record) <= alignof(void*));
    void* block = arena ? arena->take(sizeof(Record) + size) : std::malloc(sizeof(Record) + size);
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(Record));
    auto* r = static_cast<Record*>(block);
    r->in_arena = arena != nullptr;
    next_ = reinterpret_cast<char*>(r + 1);
    r->strings_end = next_ + size;
    return r;
  }
  // The label form, cleaned form, or copy of `text`, NUL-terminated. A
  // nonzero `prefix` byte goes before the label (count it in the room).
  char* label(std::string_view text, char prefix = 0) noexcept;
  char* clean(std::string_view text, bool lower_case, bool unescape) noexcept;
  char* copy(std::string_view text) noexcept;

 private:
  char* finish(char* at, std::size_t length) noexcept {
    at[length] = '\0';
    next_ = at + length + 1;
    return at;
  }
  char* next_ = nullptr;
};
}  // namespace markup

link_record* link_record_new(const char* source, token* label_token, const char* destination,
                             const char* title, const char* attributes) noexcept;
namespace markup {
// As link_record_new() given `clean_text` (unescaping) of `destination`, the
// destination's source text (null: none), and `title` (a null view: none),
// in one allocation (from `arena` when given, as in note_record_new()).
link_record* link_record_from_source(const char* source, token* label_token,
                                     const std::string_view* destination, std::string_view title,
                                     const char* attributes,
                                     record_arena* arena = nullptr) noexcept;
}  // namespace markup
void link_record_free(link_record* record) noexcept;
// A record sharing every string of `record`; free it with std::free only.
link_record* link_record_copy(const link_record* record) noexcept;
// An attribute from a key (kept, not copied) and a value whose surrounding
// double quotes are dropped.
attribute* attribute_new(char* key, const char* value) noexcept;
void attribute_list_free(attribute* list) noexcept;

void export_state_add_link(export_state* state, link_record* record) noexcept;
void export_state_add_footnote(export_state* state, note_record* record) noexcept;
void export_state_add_citation(export_state* state, note_record* record) noexcept;
void export_state_add_glossary(export_state* state, note_record* record) noexcept;
void export_state_add_abbreviation(export_state* state, note_record* record) noexcept;
void export_state_add_metadata(export_state* state, metadata_entry* entry) noexcept;

// Frees the definition and link records and the asset table that an export
// left in the engine, and empties those stacks (the engine's release hook).
void export_release_engine_records(zrn_engine* engine) noexcept;

#endif  // MARKUP_EXPORT_STATE_H_
