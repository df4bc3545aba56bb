// cleanup.cpp: the cleanup commands.
//
// A command works on a copy of the whole text with an engine over it. Most
// modes find a frame, the top-level blocks that the lines of the range touch,
// and walk the copy's tree from the first of them to the last. A walk reads
// the copy as the tree saw it and collects its edits in document order; they
// are applied in one pass when the walk ends (so a walk stays linear however
// many edits it makes), and a running offset maps tree positions to the
// edited copy. The frame's bytes of the copy then replace the frame's bytes
// of the text in one edit.
#include "textengine/cleanup.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/char_class.h"
#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/parse.h"
#include "markup/token.h"
#include "textengine/cleanup_internal.h"
#include "textengine/command_frame.h"
#include "textengine/critic_editing.h"
#include "textengine/edit.h"
#include "textengine/edit_internal.h"
#include "textengine/handle_internal.h"
#include "textengine/line_scanners_internal.h"
#include "textengine/measures.h"
#include "textengine/selection.h"
#include "textengine/sentence_range.h"

namespace {

using textengine::replace_all;

uint64_t end_of(const token* t) { return t->start + t->length; }

bool is_list(uint16_t type) {
  return type == kind::bulletListTight || type == kind::bulletListLoose ||
         type == kind::orderedListTight || type == kind::orderedListLoose;
}
bool is_bullet_list(uint16_t type) {
  return type == kind::bulletListTight || type == kind::bulletListLoose;
}
bool is_item(uint16_t type) {
  return type == kind::listItemParagraph || type == kind::listItemPlain;
}
bool is_heading(uint16_t type) { return type >= kind::heading1 && type <= kind::heading6; }
// Where t's bytes end, children included: a table without body rows ends
// before its head does.
uint64_t extent_end(const token* t) {
  uint64_t end = end_of(t);
  for (const token* c = t->child; c; c = c->next) end = std::max(end, extent_end(c));
  return end;
}

bool overlaps(const token* t, uint64_t start, uint64_t length) {
  return t->start < start + length && start < end_of(t);
}

// --- text passes ------------------------------------------------------------------

// Placeholders that protect a byte sequence from the passes of a cleanup.
// They start with 0xFF, a byte that well-formed UTF-8 never holds; a 0xFF
// already in the text is doubled first, and restore() reads the result in
// one scan, so even a malformed text comes back byte for byte.
class placeholders {
 public:
  explicit placeholders(std::string& s) : s_(s), escaped_(s.find('\xFF') != std::string::npos) {
    if (escaped_) replace_all(s_, "\xFF", "\xFF\xFF");
  }

  // Protects every occurrence of text with placeholder number id (1 to 254).
  void protect(std::string_view text, char id) {
    texts_[static_cast<uint8_t>(id)] = text;
    const char mark[2] = {'\xFF', id};
    replace_all(s_, text, std::string_view(mark, 2));
  }

  void restore() {
    if (!escaped_ && s_.find('\xFF') == std::string::npos) return;
    std::string out;
    out.reserve(s_.size());
    for (size_t i = 0; i < s_.size(); ++i) {
      if (s_[i] != '\xFF' || i + 1 == s_.size()) {
        out += s_[i];
        continue;
      }
      const auto id = static_cast<uint8_t>(s_[++i]);
      if (id == 0xFF) {
        out += '\xFF';
      } else {
        out.append(texts_[id]);
      }
    }
    s_.swap(out);
  }

 private:
  std::string& s_;
  bool escaped_;
  std::string_view texts_[256];
};

// One paragraph or heading reflowed to one line.
std::string reflow(std::string_view text) {
  std::string t(text);
  const bool crlf = replace_all(t, "\r\n", "\n") > 0;
  const bool final_lf = !t.empty() && t.back() == '\n';
  if (final_lf) t.pop_back();
  for (std::string_view quotes : {"\n>>>>>>>>", "\n>>>>", "\n>>", "\n>"})
    replace_all(t, quotes, "\n");
  placeholders kept(t);
  kept.protect("  \n", '\x01');
  kept.protect("\\\n", '\x02');
  kept.protect(". ", '\x03');
  replace_all(t, "\n", " ");
  for (std::string_view spaces : {"        ", "    ", "  ", "  "}) replace_all(t, spaces, " ");
  kept.restore();
  if (final_lf) t += '\n';
  if (crlf) replace_all(t, "\n", "\r\n");
  return t;
}

// Runs of 16, 8, 4 and 2 spaces become one space, one pass each; then each
// line ends in a hard line break.
void shrink_spaces_and_break_lines(std::string& t) {
  for (std::string_view spaces : {"                ", "        ", "    ", "  "})
    replace_all(t, spaces, " ");
  replace_all(t, " \n", "\n");
  replace_all(t, "\n", "  \n");
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

void drop_blanks_at(std::string& t, size_t at) {
  size_t end = at;
  while (end < t.size() && char_is_space_or_tab(t[end])) ++end;
  t.erase(at, end - at);
}

// Metadata block: key, colon, one tab, value; continuation lines start with
// a tab; each line ends in a hard line break.
std::string align_metadata(std::string_view text) {
  std::string t(text);
  // The passes speak of LF: CR LF lines are cleaned as LF lines and keep
  // their line ends (else a CR would end each line before its two spaces).
  const bool crlf = replace_all(t, "\r\n", "\n") > 0;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t line_end = pos;
    while (line_end < t.size() && !is_line_end(t[line_end])) ++line_end;
    if (qv_match_metadata_line(t.c_str() + pos)) {
      size_t colon = t.find(':', pos);
      if (colon != std::string::npos) {
        size_t key_end = colon;
        while (key_end > pos && char_is_space_or_tab(t[key_end - 1])) --key_end;
        t.erase(key_end, colon - key_end);
        colon = key_end;
        t.insert(colon + 1, 1, '\t');
        drop_blanks_at(t, colon + 2);
      }
    } else if (line_end > pos) {
      t.insert(pos, 1, '\t');
      drop_blanks_at(t, pos + 1);
    }
    while (pos < t.size() && !is_line_end(t[pos])) ++pos;
    while (pos < t.size() && is_line_end(t[pos])) ++pos;
  }
  shrink_spaces_and_break_lines(t);
  if (crlf) replace_all(t, "\n", "\r\n");
  return t;
}

// A table: a tab before each pipe that follows cell text, a space after each
// pipe that precedes it, a hard line break after each row.
std::string align_table(std::string_view text) {
  std::string t(text);
  const bool crlf = replace_all(t, "\r\n", "\n") > 0;  // as for metadata
  placeholders kept(t);
  kept.protect("\\|", '\x04');
  replace_all(t, "\t", " ");
  shrink_spaces_and_break_lines(t);
  // One pass into a new text: a table of many rows costs no insert each.
  std::string out;
  out.reserve(t.size() + t.size() / 4);
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '|') {
      out += t[i++];
      continue;
    }
    if (!out.empty()) {
      const char before = out.back();
      if (before == ' ') {
        out.back() = '\t';
      } else if (before != '\t' && before != '\n' && before != '\r' && before != '|') {
        out += '\t';
      }
    }
    size_t run = 1;
    while (i + run < t.size() && t[i + run] == '|') ++run;
    out.append(run - 1, '\t');
    out.append(run, '|');
    i += run;  // now just past the pipes
    if (i < t.size()) {
      const char after = t[i];
      if (after != '\t' && after != '\n' && after != '\r' && after != ' ') out += ' ';
    }
  }
  t.swap(out);
  replace_all(t, "   \n", "  \n");
  replace_all(t, "\n\t|", "\n|");
  if (!t.empty() && t[0] == '\t') t.erase(0, 1);
  kept.restore();
  if (crlf) replace_all(t, "\n", "\r\n");
  return t;
}

// --- the run of one command ------------------------------------------------------

struct span {
  uint64_t start;       // in the text and in the copy
  uint64_t old_length;  // bytes of the text it replaces
  uint64_t new_length;  // bytes of the copy that replace them
};

struct frame {
  token* first;
  token* last;
  uint64_t start;
  uint64_t length;
};

// Where the copy differs from the text after a run of walks: the copy's
// [from, to) replaces the text's [from, to - delta). A later walk's frame,
// parsed from the edited copy, can reach beyond the earlier ones where the
// edits join blocks (a list that changed type joins its neighbour).
struct extent {
  uint64_t from;
  uint64_t to;
  int64_t delta = 0;

  explicit extent(const frame& f) : from(f.start), to(f.start + f.length) {}
  // A walk over frame f of the copy as it was before the walk added bytes.
  void take(const frame& f, int64_t added) {
    from = std::min(from, f.start);
    to = static_cast<uint64_t>(static_cast<int64_t>(std::max(to, f.start + f.length)) + added);
    delta += added;
  }
  void grow(int64_t added) {
    to = static_cast<uint64_t>(static_cast<int64_t>(to) + added);
    delta += added;
  }
  span result() const {
    return {from, static_cast<uint64_t>(static_cast<int64_t>(to) - delta) - from, to - from};
  }
};

class cleanup_run {
 public:
  cleanup_run(DString* copy, uint64_t flags, range* selection, qv_options options)
      : copy_(copy),
        engine_(zrn_engine_build(copy, flags)),
        selection_(selection),
        options_(options) {}

  bool ok() const { return engine_ != nullptr; }

  // Where the text and the cleaned copy correspond, relative to start.
  textengine::cut_points cuts(uint64_t start) const {
    textengine::cut_points out;
    for (size_t i = 0; i < marks_.size(); ++i) {
      if (old_marks_[i] >= start && marks_[i] >= start)
        out.emplace_back(old_marks_[i] - start, marks_[i] - start);
    }
    return out;
  }

  std::optional<span> run(int mode, range lines);

  // The list walk over every block of the copy.
  void clean_all_lists() {
    zrn_engine_parse_whole(engine_.get());
    offset_ = 0;
    if (token* root = zrn_engine_tree_root(engine_.get()))
      list_walk(root->child, nullptr, list_mode::none, nullptr);
    flush();
  }

 private:
  enum class list_mode { none, bullet, number };
  struct list_state {
    uint64_t counter = 0;
    char bullet = 0;
  };

  std::optional<frame> make_frame(uint64_t start, uint64_t length);
  void record_marks(const frame& f);
  void list_walk(token* t, const token* stop, list_mode mode, list_state* state);
  void list_item(token* item, list_mode mode, list_state* state);
  void paragraph_walk(token* t, const token* stop);
  void table_walk(token* t, const token* stop);
  token* innermost_list(const frame& f, uint64_t start, uint64_t length);
  std::optional<span> change_list(int mode, range lines);
  int64_t replace_characters(uint64_t start, uint64_t length, bool entities);

  // Bytes of the copy as the tree saw them.
  char at(uint64_t p) const { return copy_->text[p]; }
  std::string_view bytes_of(const token* t) const { return {copy_->text + t->start, t->length}; }
  // Replaces old_length bytes at tree position p of the copy, once flushed;
  // edits come in document order and do not overlap.
  void edit(uint64_t p, uint64_t old_length, std::string_view bytes);
  void flush();

  struct pending_edit {
    uint64_t position;
    uint64_t length;
    std::string bytes;
  };
  std::vector<pending_edit> pending_;
  // Block boundaries of the first frame: where they stood in the text, and
  // where they stand in the copy now (no edit ever crosses one).
  std::vector<uint64_t> old_marks_;
  std::vector<uint64_t> marks_;

  DString* copy_;
  textengine::engine_ptr engine_;
  range* selection_;
  qv_options options_;
  int64_t offset_ = 0;
};

void cleanup_run::flush() {
  if (pending_.empty()) return;
  // Each mark moves by the edits that end at or before it.
  int64_t shift = 0;
  size_t e = 0;
  for (uint64_t& m : marks_) {
    for (; e < pending_.size() && pending_[e].position + pending_[e].length <= m; ++e)
      shift +=
          static_cast<int64_t>(pending_[e].bytes.size()) - static_cast<int64_t>(pending_[e].length);
    m = static_cast<uint64_t>(static_cast<int64_t>(m) + shift);
  }
  std::string out;
  out.reserve(copy_->length + 64);
  uint64_t done = 0;
  for (const pending_edit& e : pending_) {
    out.append(copy_->text + done, e.position - done);
    out += e.bytes;
    done = e.position + e.length;
  }
  out.append(copy_->text + done, copy_->length - done);
  pending_.clear();
  d_string_erase(copy_, 0, copy_->length);
  d_string_append_bytes(copy_, out.data(), out.size());
}

void cleanup_run::edit(uint64_t p, uint64_t old_length, std::string_view bytes) {
  if (!pending_.empty() && p < pending_.back().position + pending_.back().length) return;
  const uint64_t at = p + offset_;
  pending_.push_back({p, old_length, std::string(bytes)});
  const int64_t delta = static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(old_length);
  offset_ += delta;
  if (!selection_ || selection_->location == QV_NOT_FOUND || delta == 0) return;
  range& s = *selection_;
  if (at < s.location) {
    const int64_t moved = static_cast<int64_t>(s.location) + delta;
    s.location = moved < static_cast<int64_t>(at) ? at : static_cast<uint64_t>(moved);
  } else if (at < s.location + s.length) {
    const int64_t grown = static_cast<int64_t>(s.length) + delta;
    s.length = grown < static_cast<int64_t>(at - s.location) ? at - s.location
                                                             : static_cast<uint64_t>(grown);
  }
}

void cleanup_run::record_marks(const frame& f) {
  marks_.clear();
  for (const token* t = f.first; t; t = t == f.last ? nullptr : t->next) marks_.push_back(t->start);
  marks_.push_back(f.start + f.length);
  old_marks_ = marks_;
}

std::optional<frame> cleanup_run::make_frame(uint64_t start, uint64_t length) {
  flush();
  zrn_engine_clear(engine_.get());
  zrn_engine_parse_whole(engine_.get());
  offset_ = 0;
  token* root = zrn_engine_tree_root(engine_.get());
  if (!root) return std::nullopt;
  token* first = token_first_child_in_range(root, start, length);
  token* last = token_last_child_in_range(root, start, length);
  if (!first || !last || last->start < first->start) return std::nullopt;
  const frame f{first, last, first->start, extent_end(last) - first->start};
  if (old_marks_.empty()) record_marks(f);
  return f;
}

// --- lists ---

void cleanup_run::list_walk(token* t, const token* stop, list_mode mode, list_state* state) {
  for (; t; t = t == stop ? nullptr : t->next) {
    if (is_list(t->type)) {
      list_state own;
      list_walk(t->child, nullptr, is_bullet_list(t->type) ? list_mode::bullet : list_mode::number,
                &own);
    } else if (is_item(t->type)) {
      list_item(t, mode, state);
    } else {
      list_walk(t->child, nullptr, list_mode::none, nullptr);
    }
  }
}

void cleanup_run::list_item(token* item, list_mode mode, list_state* state) {
  const token* first = item->child;
  const bool marked =
      first && (first->type == kind::lineBulletItem || first->type == kind::lineNumberedItem ||
                first->type == kind::paragraph);
  const token* marker = marked ? first->child : nullptr;
  if (marker && marker->type == kind::spaceRun) marker = marker->next;
  if (marker && state && mode != list_mode::none) {
    uint64_t start = marker->start;
    uint64_t length = marker->length;
    if (marker->type == kind::emptyBlock) {
      while (length > 0 && char_is_blank_or_line_end(at(start + length - 1))) --length;
      while (length > 0 && char_is_space_or_tab(at(start))) {
        ++start;
        --length;
      }
    }
    if (mode == list_mode::number) {
      ++state->counter;
      edit(start, length, std::to_string(state->counter) + ".");
    } else if (!state->bullet) {
      state->bullet = length > 0 ? at(start) : '*';
    } else if (length != 1 || at(start) != state->bullet) {
      edit(start, length, std::string_view(&state->bullet, 1));
    }
  }
  list_walk(item->child, nullptr, list_mode::none, nullptr);
}

// --- paragraphs and tables ---

void cleanup_run::paragraph_walk(token* t, const token* stop) {
  for (; t; t = t == stop ? nullptr : t->next) {
    const bool plain_item = t->type == kind::listItemPlain;
    if (t->type == kind::paragraph || is_heading(t->type) ||
        (plain_item && !(t->child && t->child->type == kind::paragraph))) {
      const std::string flowed = reflow(bytes_of(t));
      if (flowed != bytes_of(t)) edit(t->start, t->length, flowed);
    } else {
      paragraph_walk(t->child, nullptr);
    }
  }
}

void cleanup_run::table_walk(token* t, const token* stop) {
  for (; t; t = t == stop ? nullptr : t->next) {
    if (t->type == kind::table) {
      const std::string_view table(copy_->text + t->start, extent_end(t) - t->start);
      const std::string aligned = align_table(table);
      if (aligned != table) edit(t->start, table.size(), aligned);
    } else {
      table_walk(t->child, nullptr);
    }
  }
}

// --- list type and marker spacing ---

bool has_item_in(const token* list, uint64_t start, uint64_t length) {
  for (const token* i = list->child; i; i = i->next) {
    if (is_item(i->type) && overlaps(i, start, length)) return true;
  }
  return false;
}

// The deepest list under `list` that has an item overlapping the range.
token* deepest_list(token* list, uint64_t start, uint64_t length) {
  for (token* item = list->child; item; item = item->next) {
    if (!is_item(item->type) || !overlaps(item, start, length)) continue;
    for (token* c = item->child; c; c = c->next) {
      if (is_list(c->type) && has_item_in(c, start, length)) return deepest_list(c, start, length);
    }
  }
  return list;
}

token* cleanup_run::innermost_list(const frame& f, uint64_t start, uint64_t length) {
  if (!is_list(f.first->type) || !has_item_in(f.first, start, length)) return nullptr;
  return deepest_list(f.first, start, length);
}

const token* first_marker(const token* t) {
  for (; t; t = t->next) {
    if (t->type == kind::bulletMarker || t->type == kind::numberMarker) return t;
    if (is_list(t->type)) continue;
    if (const token* m = first_marker(t->child)) return m;
  }
  return nullptr;
}

std::optional<span> cleanup_run::change_list(int mode, range lines) {
  const auto f = make_frame(lines.location, lines.length);
  if (!f) return std::nullopt;
  token* list = innermost_list(*f, lines.location, lines.length);
  if (!list) return span{f->start, f->length, f->length};
  char bullet = '*';
  if (options_ & SMART_ZRN_PLUS_BULLET) {
    bullet = '+';
  } else if (options_ & SMART_ZRN_MINUS_BULLET) {
    bullet = '-';
  }
  for (const token* item = list->child; item; item = item->next) {
    if (!is_item(item->type)) continue;
    const token* marker = first_marker(item->child);
    if (!marker) continue;
    if (mode == QV_TOGGLE_LIST_TYPE) {
      if (marker->type == kind::bulletMarker) {
        edit(marker->start, marker->length, "1.");
      } else {
        edit(marker->start, marker->length, std::string_view(&bullet, 1));
      }
    } else {
      uint64_t run = 0;
      while (char_is_space_or_tab(at(end_of(marker) + run))) ++run;
      edit(end_of(marker), run, mode == QV_LIST_INDENT_TO_SPACE ? " " : "\t");
    }
  }
  extent e(*f);
  e.take(*f, offset_);
  if (const auto g = make_frame(e.from, e.to - e.from)) {
    list_walk(g->first, g->last, list_mode::none, nullptr);
    e.take(*g, offset_);
  }
  flush();
  return e.result();
}

// --- typography ---

int64_t cleanup_run::replace_characters(uint64_t start, uint64_t length, bool entities) {
  static constexpr std::pair<const char*, const char*> typographic[] = {
      {"\u201A", "'"},  {"\u2018", "'"},   {"\u2039", "'"},  {"\u203A", "'"},  {"\u2019", "'"},
      {"\u00AB", "\""}, {"\u00BB", "\""},  {"\u201C", "\""}, {"\u201D", "\""}, {"\u201E", "\""},
      {"\u2013", "--"}, {"\u2014", "---"}, {"\u2026", "..."}};
  static constexpr std::pair<const char*, const char*> references[] = {
      {"&#8216;", "'"},  {"&#8217;", "'"},   {"&#8220;", "\""}, {"&#8221;", "\""},
      {"&#8211;", "--"}, {"&#8212;", "---"}, {"&#8230;", "..."}};
  // One pass per pattern, each over the span as the passes before left it.
  const int64_t base = offset_;
  int64_t total = 0;
  using pairs = std::span<const std::pair<const char*, const char*>>;
  for (const auto& [from, to] : entities ? pairs(references) : pairs(typographic)) {
    const int64_t current = static_cast<int64_t>(length) + total;
    if (current <= 0) break;
    offset_ = 0;
    const std::string_view text(copy_->text, copy_->length);
    const std::string_view search(from);
    const uint64_t end = start + static_cast<uint64_t>(current);
    for (size_t at = text.find(search, start); at != std::string_view::npos && at < end;
         at = text.find(search, at + search.size())) {
      edit(at, search.size(), to);
    }
    total += offset_;
    flush();
  }
  offset_ = base + total;
  return total;
}

std::optional<span> cleanup_run::run(int mode, range lines) {
  switch (mode) {
    case QV_CLEANUP_LISTS:
    case QV_CLEANUP_PARAGRAPHS:
    case QV_CLEANUP_TABLES: {
      const auto f = make_frame(lines.location, lines.length);
      if (!f) return std::nullopt;
      if (mode == QV_CLEANUP_LISTS) list_walk(f->first, f->last, list_mode::none, nullptr);
      if (mode == QV_CLEANUP_PARAGRAPHS) paragraph_walk(f->first, f->last);
      if (mode == QV_CLEANUP_TABLES) table_walk(f->first, f->last);
      flush();
      return span{f->start, f->length, f->length + offset_};
    }
    case QV_CLEANUP_METADATA: {
      const auto f = make_frame(lines.location, lines.length);
      if (!f || f->first->type != kind::metadata) return std::nullopt;
      edit(f->first->start, f->first->length, align_metadata(bytes_of(f->first)));
      flush();
      return span{f->start, f->length, f->length + offset_};
    }
    case QV_CLEANUP_SMART_TYPOGRAPHY:
    case QV_CLEANUP_HTML_ENTITIES: {
      make_frame(lines.location, lines.length);  // for the block boundaries only
      const int64_t delta =
          replace_characters(lines.location, lines.length, mode == QV_CLEANUP_HTML_ENTITIES);
      return span{lines.location, lines.length,
                  static_cast<uint64_t>(static_cast<int64_t>(lines.length) + delta)};
    }
    case QV_CLEANUP_FULL: {
      const auto f = make_frame(lines.location, lines.length);
      if (!f) return std::nullopt;
      list_walk(f->first, f->last, list_mode::none, nullptr);
      extent e(*f);
      e.take(*f, offset_);
      if (auto g = make_frame(e.from, e.to - e.from)) {
        paragraph_walk(g->first, g->last);
        e.take(*g, offset_);
      }
      if (auto g = make_frame(e.from, e.to - e.from); g && g->first->type == kind::metadata) {
        edit(g->first->start, g->first->length, align_metadata(bytes_of(g->first)));
        e.take(*g, offset_);
      }
      if (auto g = make_frame(e.from, e.to - e.from)) {
        table_walk(g->first, g->last);
        e.take(*g, offset_);
      }
      flush();
      e.grow(replace_characters(e.from, e.to - e.from, true));
      e.grow(replace_characters(e.from, e.to - e.from, false));
      return e.result();
    }
    case QV_TOGGLE_LIST_TYPE:
    case QV_LIST_INDENT_TO_SPACE:
    case QV_LIST_INDENT_TO_TAB:
      return change_list(mode, lines);
    default:
      return std::nullopt;
  }
}

void cleanup(_Quivera* h, uint64_t location, uint64_t length, int mode, range* selection) {
  if (!h) return;
  if (!(h->options & ENABLE_COMMANDS)) return qv_reset_result_ranges(h);
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) return qv_reset_result_ranges(h);
  const DString* text = h->smart_string->text;
  const range lines = qv_line_range(text->text, r.location, r.length);
  auto copy = textengine::dstring_of(text->text, text->length);
  if (!copy) return;
  cleanup_run run(copy.get(), h->markup_extensions, selection, h->options);
  const std::optional<span> s = run.ok() ? run.run(mode, lines) : std::nullopt;
  const bool changed =
      s && s->start < copy->length &&
      !(s->old_length == s->new_length &&
        std::memcmp(text->text + s->start, copy->text + s->start, s->old_length) == 0);
  if (!changed) {
    h->replaced_range = no_range;
    h->new_range = no_range;
    return;
  }
  textengine::command_scope scope(h);
  textengine::replace_in_pieces(h, s->start, s->old_length,
                                std::string_view(copy->text + s->start, s->new_length),
                                run.cuts(s->start));
  if (selection) h->selection = *selection;
}

}  // namespace

size_t textengine::replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  if (at == std::string::npos) return 0;
  size_t count = 0;
  std::string out;
  out.reserve(s.size());
  size_t done = 0;
  for (; at != std::string::npos; at = s.find(from, done)) {
    out.append(s, done, at - done);
    out.append(to);
    done = at + from.size();
    ++count;
  }
  out.append(s, done, std::string::npos);
  s.swap(out);
  return count;
}

void textengine::clean_lists(DString* text, uint64_t flags) {
  cleanup_run run(text, flags, nullptr, 0);
  if (run.ok()) run.clean_all_lists();
}

void qv_cleanup(_Quivera* h, uint64_t location, uint64_t length, int mode,
                range* selection) noexcept {
  try {
    cleanup(h, location, length, mode, selection);
  } catch (...) {
  }
}

#define QV_CLEANUP_COMMAND(name, mode)                                                    \
  void name(_Quivera* h, uint64_t location, uint64_t length, range* selection) noexcept { \
    qv_cleanup(h, location, length, mode, selection);                                     \
  }
QV_CLEANUP_COMMAND(qv_cleanup_lists, QV_CLEANUP_LISTS)
QV_CLEANUP_COMMAND(qv_cleanup_paragraphs, QV_CLEANUP_PARAGRAPHS)
QV_CLEANUP_COMMAND(qv_cleanup_smart_typography, QV_CLEANUP_SMART_TYPOGRAPHY)
QV_CLEANUP_COMMAND(qv_cleanup_metadata, QV_CLEANUP_METADATA)
QV_CLEANUP_COMMAND(qv_cleanup_tables, QV_CLEANUP_TABLES)
QV_CLEANUP_COMMAND(qv_cleanup_full, QV_CLEANUP_FULL)
QV_CLEANUP_COMMAND(qv_toggle_list_type, QV_TOGGLE_LIST_TYPE)
QV_CLEANUP_COMMAND(qv_list_indent_to_space, QV_LIST_INDENT_TO_SPACE)
QV_CLEANUP_COMMAND(qv_list_indent_to_tab, QV_LIST_INDENT_TO_TAB)
QV_CLEANUP_COMMAND(qv_cleanup_html_entities, QV_CLEANUP_HTML_ENTITIES)
#undef QV_CLEANUP_COMMAND
