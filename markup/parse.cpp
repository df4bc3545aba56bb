// parse.cpp: the parse driver, the tokenizer, the line classifier, nested
// block parses and the walk that pairs the inline content of blocks.
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lexer_lines.h"
#include "markup/block_finish_internal.h"
#include "markup/block_grammar_internal.h"
#include "markup/char_class.h"
#include "markup/d_string.h"
#include "markup/delimiters_internal.h"
#include "markup/engine_internal.h"
#include "markup/labels.h"
#include "markup/lexer_internal.h"
#include "markup/metadata.h"
#include "markup/parse_internal.h"
#include "markup/readers/outline_readers.h"
#include "markup/scanners_internal.h"
#include "markup/stack_fast_internal.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"

namespace markup {
namespace {

// Nesting limit of block parses (lists and quotes inside each other).
constexpr std::uint16_t kMaxParseDepth = 1000;

bool is_line_end_kind(std::uint16_t type) {
  return type == kind::lineBreak || type == kind::lineBreakSpace || type == kind::lineEnd ||
         type == kind::lineEndSpace;
}

bool is_indent_kind(std::uint16_t type) {
  return type == kind::indentTab || type == kind::indentSpaces || type == kind::spaceRun;
}

// Cuts the token loose so that it is a chain of one.
void cut_loose(token* t) {
  t->next = nullptr;
  t->prev = nullptr;
  t->tail = t;
}

// Removes the first child of `line` and moves the line's start to the new
// first child (its end stays).
void drop_first_child_keep_end(token* line) {
  const std::uint64_t end = line->start + line->length;
  token_drop_first_child(line);
  if (line->child != nullptr) {
    line->start = line->child->start;
  } else {
    line->start = end;
  }
  line->length = end >= line->start ? end - line->start : 0;
}

// Removes `t` (not the head) from its chain and frees it; the head's tail is
// kept right without walking the chain.
void drop_inner(token* head, token* t) {
  token* prev = t->prev;
  token* next = t->next;
  prev->next = next;
  if (next != nullptr) {
    next->prev = prev;
  } else {
    head->tail = prev;
  }
  t->next = nullptr;
  token_drop_tree(t);
}

// Moves the start of `t` back to `start`, keeping its end.
void extend_start(token* t, std::uint64_t start) {
  if (start >= t->start) return;
  const std::uint64_t end = t->start + t->length;
  t->start = start;
  t->length = end - start;
}

// Makes `t` the first child of `parent`, whose range then reaches back to it.
void put_first_child(token* parent, token* t) {
  t->next = parent->child;
  t->prev = nullptr;
  if (parent->child != nullptr) {
    parent->child->prev = t;
    t->tail = parent->child->tail;
  } else {
    t->tail = t;
  }
  parent->child = t;
  extend_start(parent, t->start);
}

// --- Line classification ------------------------------------------------------

struct classifier {
  zrn_engine* engine;
  const char* text;
  token* line;

  bool compatibility() const { return (engine->flags & EXT_COMPATIBILITY) != 0; }
  const char* line_text() const { return text + line->start; }
  const char* at(const token* t) const { return text + t->start; }

  // Plain, then the table test outside compatibility mode.
  void plain(token* lead) {
    line->type = kind::linePlain;
    if (compatibility()) return;
    // A pipe token is a run of '|', so a line with no '|' from the lead on
    // needs no walk over its tokens.
    const token* last = line->child->tail;
    const char* from = at(lead);
    const char* end = at(last) + last->length;
    if (end <= from || std::memchr(from, '|', static_cast<std::size_t>(end - from)) == nullptr) {
      return;
    }
    for (token* t = lead; t != nullptr; t = t->next) {
      if (t->type == kind::pipe) {
        line->type =
            match_table_separator_line(line_text()) ? kind::lineTableSeparator : kind::lineTableRow;
        return;
      }
    }
  }

  // Rule M: metadata when allowed, else plain.
  void metadata_or_plain(token* lead) {
    if (engine->metadata_allowed && !compatibility() && match_url(line_text()) == 0 &&
        match_metadata_line(line_text()) != 0) {
      line->type = kind::lineMetadata;
      return;
    }
    plain(lead);
  }

  // Rule B: drops the blanks after a list marker.
  void consume_blank_after(token* marker) {
    token* next = marker->next;
    if (next == nullptr) return;
    if (is_indent_kind(next->type)) {
      while (next != nullptr && is_indent_kind(next->type)) {
        token* after = next->next;
        drop_inner(line->child, next);
        next = after;
      }
    } else if (next->type == kind::text) {
      while (next->length > 0 && char_is_space_or_tab(text[next->start])) {
        ++next->start;
        --next->length;
      }
    }
  }

  void bullet_test(token* lead) {
    if (lead->length > 1 || lead->type == kind::underscore) return plain(lead);
    token* next = lead->next;
    if (next != nullptr && next->length > 0 && char_is_space_or_tab(text[next->start])) {
      line->type = kind::lineBulletItem;
      lead->type = kind::bulletMarker;
      consume_blank_after(lead);
      return;
    }
    plain(lead);
  }

  void rule_or_bullet(token* lead) {
    std::uint64_t count = lead->length;
    bool counted = false;
    const bool dash = lead->type == kind::dashEm || lead->type == kind::dashEn;
    for (token* t = lead->next;; t = t->next) {
      if (t == nullptr || t->type == kind::lineBreak || t->type == kind::lineEnd) {
        counted = true;
        break;
      }
      if (t->type == lead->type) {
        count += dash ? t->length : 1;
      } else if (is_indent_kind(t->type) ||
                 (t->type == kind::text && t->length == 1 && text[t->start] == ' ')) {
        continue;
      } else {
        break;
      }
    }
    if (counted && count > 2) {
      line->type = kind::lineRule;
      return;
    }
    bullet_test(lead);
  }

  void heading(token* lead) {
    if (match_atx_heading_marker(at(lead)) == 0) return plain(lead);
    const int level = lead->type - kind::atxMarker1;
    line->type = static_cast<std::uint16_t>(kind::lineHeading1 + level);
    lead->type = static_cast<std::uint16_t>(kind::headingMarker1 + level);
    // A closing run of '#' is marked by its own level.
    for (token* t = line->child->tail; t != nullptr && t != lead; t = t->prev) {
      if (is_indent_kind(t->type) || is_line_end_kind(t->type)) continue;
      if (t->type >= kind::atxMarker1 && t->type <= kind::atxMarker6) {
        t->type = static_cast<std::uint16_t>(kind::headingMarker1 + (t->type - kind::atxMarker1));
      }
      break;
    }
  }

  void classify() {
    token* lead = line->child;
    if (lead == nullptr) {
      line->type = kind::lineBlank;
      return;
    }
    bool skipped = false;
    if (lead->type == kind::spaceRun ||
        (lead->type == kind::text && lead->length == 1 && text[lead->start] == ' ')) {
      lead = lead->next;
      skipped = true;
      if (lead == nullptr) {
        line->type = kind::lineBlank;
        return;
      }
    }
    if (lead->type == kind::text && !skipped) return metadata_or_plain(lead);

    switch (lead->type) {
      case kind::bracketOpen:
        if (compatibility() ? match_link_definition(line_text()) != 0
                            : link_definition_starts(line_text())) {
          line->type = kind::lineLinkDefinition;
          return;
        }
        return plain(lead);
      case kind::bracketAbbreviation:
      case kind::bracketCitation:
      case kind::bracketFootnote:
      case kind::bracketGlossary: {
        if ((engine->flags & EXT_NOTES) == 0) {
          if (match_link_definition(line_text()) != 0) {
            line->type = kind::lineLinkDefinition;
            return;
          }
          return plain(lead);
        }
        bool matched = false;
        std::uint16_t type = kind::linePlain;
        switch (lead->type) {
          case kind::bracketAbbreviation:
            matched = abbreviation_definition_starts(line_text());
            type = kind::lineAbbreviationDefinition;
            break;
          case kind::bracketCitation:
            matched = citation_definition_starts(line_text());
            type = kind::lineCitationDefinition;
            break;
          case kind::bracketFootnote:
            matched = footnote_definition_starts(line_text());
            type = kind::lineFootnoteDefinition;
            break;
          default:
            matched = glossary_definition_starts(line_text());
            type = kind::lineGlossaryDefinition;
            break;
        }
        if (matched) {
          line->type = type;
          return;
        }
        return plain(lead);
      }
      case kind::angleOpen:
        if (match_html_block_tag(line_text()) != 0) {
          line->type = kind::lineHtmlBlock;
          return;
        }
        return plain(lead);
      case kind::angleClose:
        line->type = kind::lineQuote;
        lead->type = kind::quoteMarker;
        return;
      case kind::backticks:
        if (compatibility()) return plain(lead);
        if (match_fence_plain(at(lead)) != 0) {
          line->type = lead->length == 3   ? kind::lineFence3
                       : lead->length == 4 ? kind::lineFence4
                                           : kind::lineFenceLong;
          return;
        }
        if (match_fence_with_info(at(lead)) != 0) {
          line->type = lead->length == 3   ? kind::lineFenceInfo3
                       : lead->length == 4 ? kind::lineFenceInfo4
                                           : kind::lineFenceInfoLong;
          return;
        }
        return plain(lead);
      case kind::colon:
        if (compatibility()) {
          line->type = kind::linePlain;
          return;
        }
        if (match_definition_marker(at(lead)) != 0) {
          line->type = kind::lineDefinition;
          return;
        }
        return plain(lead);
      case kind::dashEm:
      case kind::dashEn:
        if (!compatibility() && match_table_separator_line(at(lead)) != 0) {
          line->type = kind::lineTableSeparator;
          return;
        }
        if (match_setext_underline(at(lead)) != 0) {
          line->type = kind::lineUnderlineDashes;
          return;
        }
        return rule_or_bullet(lead);
      case kind::star:
      case kind::underscore:
        return rule_or_bullet(lead);
      case kind::htmlCommentOpen:
      case kind::htmlCommentClose: {
        // Nothing may follow the marker but the line end.
        const token* after = lead->next;
        const bool alone =
            after == nullptr || (after->next == nullptr && is_line_end_kind(after->type));
        if (alone) {
          line->type = lead->type == kind::htmlCommentOpen ? kind::lineHtmlCommentStart
                                                           : kind::lineHtmlCommentEnd;
          return;
        }
        return plain(lead);
      }
      case kind::equals:
        if (match_setext_underline(at(lead)) != 0) {
          line->type = kind::lineUnderlineEquals;
          return;
        }
        return plain(lead);
      case kind::pipe:
        if (compatibility()) {
          line->type = kind::linePlain;
          return;
        }
        line->type =
            match_table_separator_line(line_text()) ? kind::lineTableSeparator : kind::lineTableRow;
        return;
      case kind::plus:
        return bullet_test(lead);
      case kind::indentTab:
      case kind::indentSpaces: {
        token* t = lead->next;
        while (t != nullptr && is_indent_kind(t->type)) t = t->next;
        if (t == nullptr || t->type == kind::lineBreak || t->type == kind::lineEnd) {
          line->type = kind::lineBlank;
          engine->metadata_allowed = false;
          return;
        }
        line->type = lead->type == kind::indentTab ? kind::lineIndentTab : kind::lineIndentSpaces;
        return;
      }
      case kind::atxMarker1:
      case kind::atxMarker2:
      case kind::atxMarker3:
      case kind::atxMarker4:
      case kind::atxMarker5:
      case kind::atxMarker6:
        return heading(lead);
      case kind::tocMarker:
      case kind::tocMarkerDepth:
      case kind::tocMarkerRange:
        if (compatibility()) return plain(lead);
        line->type = kind::lineToc;
        return;
      case kind::lineBreak:
      case kind::lineEnd:
        line->type = kind::lineBlank;
        engine->metadata_allowed = false;
        return;
      case kind::listNumber: {
        token* next = lead->next;
        if (next == nullptr) {
          line->type = kind::lineNumberedItem;
          lead->type = kind::numberMarker;
          return;
        }
        if (next->length > 0 && char_is_space_or_tab(text[next->start])) {
          line->type = kind::lineNumberedItem;
          lead->type = kind::numberMarker;
          consume_blank_after(lead);
          return;
        }
        lead->type = kind::text;
        return plain(lead);
      }
      case kind::text:
        return metadata_or_plain(lead);
      default:
        return plain(lead);
    }
  }
};

// --- Nested parses: taking off markers ----------------------------------------

// Cuts a leading indentation token off a list item or definition line.
void strip_indent(token* line) {
  if (line->child != nullptr &&
      (line->child->type == kind::indentTab || line->child->type == kind::indentSpaces)) {
    drop_first_child_keep_end(line);
  }
}

// Cuts the quote marker (and the blanks around it) off a blockquote line.
void strip_quote_marker(token* line, const char* text) {
  while (token* first = line->child) {
    const bool blank_text =
        first->type == kind::text && first->length == 1 && text[first->start] == ' ';
    if (first->type == kind::spaceRun || first->type == kind::quoteMarker || blank_text) {
      drop_first_child_keep_end(line);
    } else {
      break;
    }
  }
  token* first = line->child;
  if (first != nullptr && first->type == kind::text) {
    while (first->length > 0 && char_is_space_or_tab(text[first->start])) {
      ++first->start;
      --first->length;
    }
    if (first->length == 0) {
      drop_first_child_keep_end(line);
    } else {
      const std::uint64_t end = line->start + line->length;
      line->start = first->start;
      line->length = end - line->start;
    }
  }
}

void reclassify_lines(zrn_engine* engine, token* parent, bool quote) {
  const char* text = engine->source->text;
  for (token* line = parent->child; line != nullptr; line = line->next) {
    if (quote) {
      strip_quote_marker(line, text);
    } else {
      strip_indent(line);
    }
    zrn_engine_classify_line(engine, line);
  }
}

// --- Pairing walk -------------------------------------------------------------

bool pairs_children_only(std::uint16_t type) {
  return type == kind::blockquote ||
         (type >= kind::definitionList && type <= kind::definitionLink) ||
         (type >= kind::heading1 && type <= kind::heading6) || type == kind::paragraph ||
         type == kind::heading1Setext || type == kind::heading2Setext ||
         type == kind::definitionTerm;
}

// Whether the pairing walk goes on to the children of a token of this kind.
bool walk_descends(std::uint16_t type) {
  switch (type) {
    case kind::root:
    case kind::bulletListTight:
    case kind::bulletListLoose:
    case kind::orderedListTight:
    case kind::orderedListLoose:
    case kind::lineTableRow:
    case kind::table:
    case kind::listItemParagraph:
    case kind::listItemPlain:
      return true;
    default:
      return false;
  }
}

// Pairing stops at this depth (as pair_tokens_in_tree does).
constexpr std::uint16_t kMaxPairDepth = 1000;

// What pair_tokens_in_tree(t, table, open, depth) does, sparing the subtrees
// that the summaries (bit `table_bit`) show to hold no chain with both an
// opener and a closer of the table: pairing there pairs nothing. A chain
// without them pairs nothing itself either; only the chains below it can.
// False when the summary shows no such chain below `t`. With `notes`, pairs
// as pair_tokens_noting does, noting on `noted`.
bool pair_summarized(token* t, const pair_table* table, stack* open, std::uint16_t depth,
                     std::uint8_t table_bit, const std::uint8_t* notes = nullptr,
                     stack* noted = nullptr) {
  if (depth >= kMaxPairDepth) return true;
  const opener_summaries::summary s = opener_summaries::find(t);
  if (!s.known || (s.level & table_bit) != 0) {
    if (notes != nullptr) {
      pair_tokens_noting(t, table, open, notes, noted, depth);
    } else {
      pair_tokens_in_tree(t, table, open, depth);
    }
    return true;
  }
  if ((s.below & table_bit) == 0) return false;
  for (token* q = t->child; q != nullptr; q = q->next) {
    if (q->child != nullptr) pair_summarized(q, table, open, depth + 1, table_bit, notes, noted);
  }
  return true;
}

// The walk keeps its own stack (`pending`) of tokens whose children remain to
// be visited, so a deep tree costs heap, not call stack. With a `table_bit`,
// the tree's summaries are read and subtrees where the table pairs nothing
// are passed over.
void pair_blocks_walk(token* tree, const pair_table* table, stack* open, stack* pending,
                      std::uint8_t table_bit = 0) {
  // Pairs below `t`; false when nothing below it can pair.
  const auto pair = [&](token* t) {
    if (table_bit != 0) return pair_summarized(t, table, open, 0, table_bit);
    pair_tokens_in_tree(t, table, open, 0);
    return true;
  };
  const std::uint64_t base = pending->count;
  push_fast(pending, tree);
  while (pending->count > base) {
    token* t = static_cast<token*>(pop_fast(pending));
    bool walk_children = false;
    switch (t->type) {
      case kind::root:
      case kind::bulletListTight:
      case kind::bulletListLoose:
      case kind::orderedListTight:
      case kind::orderedListLoose:
        walk_children = true;
        break;
      case kind::lineTableRow:
      case kind::table:
      case kind::listItemParagraph:
      case kind::listItemPlain:
        walk_children = pair(t);
        break;
      default:
        if (pairs_children_only(t->type)) pair(t);
        break;
    }
    if (!walk_children) continue;
    // Children are visited last to first: pairing one changes nothing outside
    // its own subtree, so the order of siblings makes no difference.
    for (token* c = t->child; c != nullptr; c = c->next) push_fast(pending, c);
  }
}

// Parser records (a few kilobytes each) are kept for reuse. Allocating one
// for every list item or quote is a large request, and each large request
// makes malloc merge every small block freed since the last one, which after
// a whole tree was freed costs more than the parse itself.
class parser_records {
 public:
  parser_records() = default;
  parser_records(const parser_records&) = delete;
  parser_records& operator=(const parser_records&) = delete;
  ~parser_records() {
    for (std::size_t i = 0; i < count_; ++i) std::free(kept_[i]);
  }
  void* take(std::size_t size) { return count_ > 0 ? kept_[--count_] : std::malloc(size); }
  void give_back(void* record) {
    if (count_ < kept_.size()) {
      kept_[count_++] = record;
    } else {
      std::free(record);
    }
  }

 private:
  std::array<void*, 32> kept_{};  // enough for the nesting of real documents
  std::size_t count_ = 0;
};

thread_local parser_records parser_pool;

void* take_parser_record(std::size_t size) { return parser_pool.take(size); }
void give_back_parser_record(void* record) { parser_pool.give_back(record); }

// One level of block parsing: a parser fed line by line. The result replaces
// the children of the parent given to finish().
class block_parse {
 public:
  explicit block_parse(zrn_engine* engine) : engine_(engine) {
    ++engine_->depth;
    parser_ = markup_parser_new(take_parser_record);
    engine_->root = nullptr;
  }
  block_parse(const block_parse&) = delete;
  block_parse& operator=(const block_parse&) = delete;
  ~block_parse() {
    markup_parser_free(parser_, give_back_parser_record);
    --engine_->depth;
  }

  void feed(token* line) { markup_parser_feed(parser_, line->type, line, engine_); }

  void finish(token* parent) {
    markup_parser_feed(parser_, 0, nullptr, engine_);
    if (engine_->root != nullptr) token_add_child(parent, engine_->root);
    engine_->root = nullptr;
  }

 private:
  zrn_engine* engine_;
  markup_parser* parser_;
};

// Lines that are plain lines only, then blank lines only: the commonest
// inner lines of quotes, list items and definitions. The grammar reduces them
// to a paragraph and, when there are blank lines, an empty block; this makes
// the same reductions in the same order without a parser. False, with the
// lines untouched, for any other sequence.
bool parse_paragraph_lines(zrn_engine* engine, token* parent) {
  token* line = parent->child;
  if (line == nullptr || line->type != kind::linePlain) return false;
  token* t = line->next;
  while (t != nullptr && t->type == kind::linePlain) t = t->next;
  while (t != nullptr && t->type == kind::lineBlank) t = t->next;
  if (t != nullptr) return false;

  ++engine->depth;
  engine->root = nullptr;
  parent->child = nullptr;
  // Each line is cut loose as the parser would be fed it.
  const auto take = [&line]() {
    token* taken = line;
    line = line->next;
    cut_loose(taken);
    if (line != nullptr) line->prev = nullptr;
    return taken;
  };
  token* lines = take();
  token* more = nullptr;  // the continuation lines, chained on their own first
  while (line != nullptr && line->type == kind::linePlain) {
    token* next = take();
    more = more == nullptr ? next : grammar::chain(more, next);
  }
  if (more != nullptr) grammar::chain(lines, more);
  token* blocks = grammar::first_block(engine, grammar::make_paragraph(engine, lines));
  if (line != nullptr) {
    token* blanks = take();
    while (line != nullptr) grammar::chain(blanks, take());
    grammar::append_block(engine, blocks, grammar::make_block(blanks, kind::emptyBlock));
  }
  engine->root = blocks;
  token_add_child(parent, engine->root);
  engine->root = nullptr;
  --engine->depth;
  return true;
}

// Scratch of the inline passes of one parse: the walk's stacks and the
// pairing tables that hold rules, in the order they run.
struct inline_scratch {
  stack* open;
  stack* pending;
  const pair_table* tables[4];
  int table_count;
  // Blocks of the tree a whole-text parse replaces, not freed yet, and the
  // counts of the slabs their walks have not left yet.
  token* retiring;
  markup::token_slot_release retired;
  // Per block: which tables could pair where. Bit i of `summarized` is set
  // when no earlier table makes a parent of a kind that opens or closes in
  // table i, bit 7 when no table makes a star or underscore.
  opener_summaries summaries;
  std::uint8_t summarized = 0;
  // Whether a block paired as a whole has its emphasis resolved only where the
  // last table linked star or underscore pairs (the summaries' emphasis notes).
  bool noted_emphasis = false;
};

// Sets up the summaries' kinds and which tables may use them.
void prepare_summaries(inline_scratch& scratch) {
  for (int i = 0; i < scratch.table_count; ++i) scratch.summaries.add_table(scratch.tables[i]);
  scratch.summarized = scratch.summaries.usable();
  scratch.noted_emphasis = scratch.table_count > 0 &&
                           scratch.summaries.note_emphasis(scratch.tables[scratch.table_count - 1]);
}

// How much memory beyond the freeing walk's own reach the parse reads ahead
// for its next step.
constexpr std::size_t kRetireReadAhead = 4096;

// Frees the replaced blocks that start before `end`. Freed alongside the
// parse, their memory is still in cache when the new tokens take it over.
// Each step asks only for the next block's first child and the head of the
// block after it: the freeing walk reads ahead in memory by itself, and
// asking for a whole block at once filled the core's miss slots and stalled
// the walk (and the parse) until the memory came. What lies beyond the walk's
// own reach is read ahead while the parse makes the next block's tokens. The
// slab counts are settled as the walks leave each slab, not at every step.
void retire_blocks_before(inline_scratch& scratch, std::uint64_t end) {
  if (scratch.retiring == nullptr || scratch.retiring->start >= end) return;
  markup::token_walk_release release(scratch.retired);
  token* last;
  do {
    last = scratch.retiring;
    token* next = last->next;
    if (next != nullptr) {
      __builtin_prefetch(next->next);
      __builtin_prefetch(next->child);
    }
    markup::drop_tree_with(last, release);
    scratch.retiring = next;
  } while (scratch.retiring != nullptr && scratch.retiring->start < end);
  // A block's tokens lie up to the block itself, made after its lines.
  markup::token_read_ahead(last, markup::kFreeWalkAhead, kRetireReadAhead);
}

// Whether the inline passes leave a top-level block of this kind as it is
// (blank lines, code, HTML blocks, rules): the delimiter pass only reads the
// kinds below a block it does not descend into, the walk pairs nothing there,
// and emphasis resolution changes only paired markers. A metadata block may
// become a paragraph in the delimiter pass.
bool passes_leave_alone(const inline_scratch& scratch, std::uint16_t type) {
  return (scratch.summaries.of(type) & opener_summaries::kDescends) == 0 && !walk_descends(type) &&
         !pairs_children_only(type) && type != kind::metadata;
}

bool table_has_rules(const pair_table* table) {
  for (int k = 0; k < kPairKindCount; ++k) {
    if (table->opener[k]) return true;
  }
  return false;
}

// The inline passes over one top-level block: delimiter rules, the four
// pairing tables in order, emphasis. Blocks do not interact in these passes,
// so running them block by block, while the block's tokens are still in
// cache, gives the same tree as running each over the whole tree.
//
// Most blocks hold no chain with both an opener and a closer of a table. A
// pass pairs nothing there (and pairing makes no new openers or closers), so
// the bits the delimiter pass gathers spare the walks of the tables that
// could not act, and emphasis resolution when there is no star or underscore.
//
// Inside a block, the walk of a table likewise passes over the parts whose
// summary (taken by the delimiter pass) shows no such chain.
void run_inline_passes(zrn_engine* engine, token* block, inline_scratch& scratch) {
  if (passes_leave_alone(scratch, block->type)) return;
  // A block the walk pairs as a whole gains nothing from summaries.
  const bool summarize = walk_descends(block->type);
  const std::uint8_t present =
      zrn_engine_mark_block_delimiters(engine, block, scratch.summaries, summarize);
  // What the walk would do with a block it does not descend into, without
  // its stack: pair the children of a paragraph-like block, or nothing.
  const bool whole = !summarize && pairs_children_only(block->type);
  // Such a block notes where the last table links star or underscore pairs
  // (no other table pairs them), and only there is emphasis resolved. So
  // does a table: the walk pairs it (by its summaries) once per table and
  // passes over its sections, so each of its chains is paired once too.
  const bool once = whole || block->type == kind::table;
  const bool noting =
      once && scratch.noted_emphasis && (present & opener_summaries::kEmphasisMarkers) != 0;
  const int walked = noting ? scratch.table_count - 1 : scratch.table_count;
  for (int i = 0; i < walked && (summarize || whole); ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << i);
    if ((present & bit) == 0 && (scratch.summarized & bit) != 0) continue;
    if (whole) {
      pair_tokens_in_tree(block, scratch.tables[i], scratch.open, 0);
      continue;
    }
    const bool use = (scratch.summarized & bit) != 0;
    pair_blocks_walk(block, scratch.tables[i], scratch.open, scratch.pending, use ? bit : 0);
  }
  if (noting) {
    const auto bit = static_cast<std::uint8_t>(1u << walked);
    if ((present & bit) != 0 || (scratch.summarized & bit) == 0) {
      const std::uint8_t* notes = scratch.summaries.emphasis_notes();
      const std::uint64_t base = scratch.pending->count;
      if (whole || (scratch.summarized & bit) == 0) {
        pair_tokens_noting(block, scratch.tables[walked], scratch.open, notes, scratch.pending);
      } else {
        pair_summarized(block, scratch.tables[walked], scratch.open, 0, bit, notes,
                        scratch.pending);
      }
      zrn_engine_resolve_noted_emphasis(scratch.pending, base, notes);
    }
  } else if (present & opener_summaries::kEmphasisMarkers) {
    zrn_engine_resolve_block_emphasis(
        block, summarize && (scratch.summarized & opener_summaries::kEmphasisMarkers) != 0);
  }
  if (summarize) scratch.summaries.restore();
}

// Kept out of line, with the passes and the retiring walk inlined in it:
// inlined into its callers instead, it calls both, at more work per block.
[[gnu::noinline]] void after_top_level_block(zrn_engine* engine, token* block) {
  if (engine->inline_pass == nullptr || engine->depth != 1) return;
  auto& scratch = *static_cast<inline_scratch*>(engine->inline_pass);
  run_inline_passes(engine, block, scratch);
  retire_blocks_before(scratch, block->start + block->length);
}

}  // namespace

// --- Grammar reductions -------------------------------------------------------

namespace grammar {

namespace {

[[maybe_unused]] bool tail_is_last(const token* head) {
  const token* t = head;
  while (t->next != nullptr) t = t->next;
  return head->tail == t;
}

// What token_make_parent makes of a grammar value, without walking it: every
// value's head knows its chain's last token. Null when the value is null or
// no token can be had; the lines are freed then, and the reductions pass the
// null on (a parse that was refused a token is given up, see parse_range).
token* parent_over(token* lines, std::uint16_t type) {
  if (lines == nullptr) return nullptr;
  assert(tail_is_last(lines));
  const token* last = lines->tail;
  token* parent = new_token(type, lines->start, last->start + last->length - lines->start);
  if (parent == nullptr) [[unlikely]] {
    token_drop_chain(lines);
    return nullptr;
  }
  lines->prev = nullptr;
  parent->child = lines;
  return parent;
}

}  // namespace

token* make_block(token* lines, uint16_t type) noexcept { return parent_over(lines, type); }

token* make_block_with_tail(token* lines, token* tail_line, uint16_t type) noexcept {
  token* block = parent_over(lines, type);
  if (block == nullptr) {
    token_drop_tree(tail_line);
    return nullptr;
  }
  // The closing line belongs to the block without widening its range.
  chain(block->child, tail_line);
  return block;
}

token* first_block(zrn_engine* engine, token* block) noexcept {
  if (block == nullptr) {
    engine->root = nullptr;
    return nullptr;
  }
  zrn_engine_finish_block(engine, block);
  engine->root = block;
  after_top_level_block(engine, block);
  return block;
}

token* append_block(zrn_engine* engine, token* blocks, token* block) noexcept {
  if (block == nullptr) return blocks;
  if (blocks == nullptr) return first_block(engine, block);
  zrn_engine_finish_block(engine, block);
  token_chain_append(blocks, block);
  after_top_level_block(engine, block);
  return blocks;
}

token* make_header(zrn_engine* engine, token* lines, uint16_t type) noexcept {
  token* block = parent_over(lines, type);
  if (block != nullptr) stack_push(engine->headers, block);
  return block;
}

token* make_blockquote(zrn_engine* engine, token* lines) noexcept {
  token* block = parent_over(lines, kind::blockquote);
  if (block != nullptr) zrn_engine_parse_blockquote(engine, block);
  return block;
}

token* make_definition_block(zrn_engine* engine, token* lines, uint16_t type,
                             bool nested) noexcept {
  token* block = parent_over(lines, type);
  if (block == nullptr) return nullptr;
  stack_push(engine->definition_blocks, block);
  if (nested) zrn_engine_parse_definition(engine, block);
  return block;
}

token* make_definition_entry(zrn_engine* engine, token* line, token* body) noexcept {
  token* block = parent_over(line, kind::definition);
  if (block == nullptr) {
    token_drop_chain(body);
    return nullptr;
  }
  token_add_child(block, body);
  zrn_engine_parse_definition(engine, block);
  return block;
}

namespace {
void mark_fence_marker(token* line) {
  for (token* t = line->child; t != nullptr; t = t->next) {
    if (t->type == kind::backticks) {
      t->type = kind::fenceMarker;
      return;
    }
    if (t->type != kind::spaceRun && t->type != kind::text) return;
  }
}
}  // namespace

token* make_fenced_code(token* lines) noexcept {
  token* block = parent_over(lines, kind::codeFenced);
  if (block != nullptr) mark_fence_marker(block->child);
  return block;
}

token* extend_fence(token* body, token* line) noexcept {
  body->type = kind::lineFenceClosing;
  chain(body, line);
  return body;
}

token* close_fence(token* body, token* line) noexcept {
  line->type = kind::lineFenceClosing;
  mark_fence_marker(line);
  chain(body, line);
  return body;
}

token* make_list(token* items, uint16_t type) noexcept {
  token* list = parent_over(items, type);
  list_mark_tightness(list);
  return list;
}

token* make_list_item(zrn_engine* engine, token* line, token* tail, uint16_t type) noexcept {
  token* item = parent_over(line, type);
  if (item == nullptr) {
    token_drop_chain(tail);
    return nullptr;
  }
  token_add_child(item, tail);
  zrn_engine_parse_list_item(engine, item);
  return item;
}

token* make_paragraph(zrn_engine* engine, token* lines) noexcept {
  token* block = parent_over(lines, kind::paragraph);
  if (block != nullptr) paragraph_to_html_block(engine, block);
  return block;
}

token* make_table(zrn_engine* engine, token* lines) noexcept {
  token* block = parent_over(lines, kind::table);
  if (block != nullptr) stack_push(engine->tables, block);
  return block;
}

}  // namespace grammar
}  // namespace markup

using namespace markup;

// --- Tokenizer ----------------------------------------------------------------

namespace markup {
namespace {

// Cuts the lexer's tokens into classified line tokens and hands each line to
// `emit` as soon as it is complete; stops early when `emit` returns false.
template <class Emit>
void tokenize_lines(zrn_engine* engine, std::uint64_t start, std::uint64_t length, Emit emit) {
  engine->metadata_allowed = (engine->flags & (EXT_COMPATIBILITY | EXT_SKIP_METADATA)) == 0;
  // Each line as the lexer completes it. Everything is captured by value (the
  // lexer takes the sink by value too): the line loop then reaches each
  // capture in one load.
  auto take = [engine, first_line = true, emit](token* line, token_kind type) mutable {
    zrn_engine_classify_line(engine, line);
    if (type == 0) {
      emit(line);
      return false;
    }
    if (first_line) [[unlikely]] {
      first_line = false;
      if (engine->metadata_allowed) {
        if (line->type == kind::lineMetadata) {
          if (match_metadata_key_only(engine->source->text + line->start) != 0) {
            line->type = kind::linePlain;
            engine->metadata_allowed = false;
          }
        } else if (line->type == kind::lineUnderlineDashes) {
          line->type = kind::lineMetadataDashes;
        } else {
          engine->metadata_allowed = false;
        }
      }
    }
    return static_cast<bool>(emit(line));
  };
  const char* text = engine->source->text;
  lexer_cursor cursor{};
  cursor.start = text + start;
  cursor.cursor = text + start;
  lexing::lex_lines(&cursor, text + start + length, text, take);
}

}  // namespace
}  // namespace markup

token* zrn_engine_tokenize(zrn_engine* engine, uint64_t start, uint64_t length,
                           bool stop_at_blank) noexcept {
  if (engine == nullptr || engine->source == nullptr) return nullptr;
  if (markup::refuse_oversized(engine->source)) return nullptr;
  const markup::token_space_watch watch;
  token* root = token_make(kind::root, start, 0);
  if (root == nullptr) return nullptr;
  markup::tokenize_lines(engine, start, length, [&](token* line) {
    token_add_child(root, line);
    return !(stop_at_blank && line->type == kind::lineBlank);
  });
  if (watch.spent()) {
    token_drop_tree(root);
    return nullptr;
  }
  return root;
}

void zrn_engine_classify_line(zrn_engine* engine, token* line) noexcept {
  if (engine == nullptr || line == nullptr) return;
  classifier{engine, engine->source->text, line}.classify();
}

// --- Block parses -------------------------------------------------------------

void zrn_engine_parse_lines(zrn_engine* engine, token* parent) noexcept {
  if (engine == nullptr || parent == nullptr) return;
  if (engine->depth >= kMaxParseDepth) return;
  if (markup::parse_paragraph_lines(engine, parent)) return;
  markup::block_parse parse(engine);
  token* line = parent->child;
  parent->child = nullptr;
  while (line != nullptr) {
    token* next = line->next;
    markup::cut_loose(line);
    if (next != nullptr) next->prev = nullptr;
    parse.feed(line);
    line = next;
  }
  parse.finish(parent);
}

void zrn_engine_parse_list_item(zrn_engine* engine, token* item) noexcept {
  if (engine == nullptr || item == nullptr || item->child == nullptr) return;
  token* line = item->child;
  // The marker leaves the line (with any blank before it) and returns as the
  // first token of the item's first block.
  token* marker = nullptr;
  for (token* t = line->child; t != nullptr; t = t->next) {
    if (t->type == kind::bulletMarker || t->type == kind::numberMarker) {
      marker = t;
      break;
    }
  }
  token* copy = nullptr;
  if (marker != nullptr) {
    copy = token_clone(marker);
    if (copy != nullptr) {
      cut_loose(copy);
      copy->child = nullptr;
    }
    while (line->child != marker) drop_first_child_keep_end(line);
    drop_first_child_keep_end(line);
  }
  reclassify_lines(engine, item, false);
  zrn_engine_parse_lines(engine, item);
  if (copy == nullptr) return;
  token* first = item->child;
  if (first == nullptr) {
    token_add_child(item, copy);
    return;
  }
  // A table's first child must stay its first section (the writers read the
  // column alignments from it), so there the marker leads the item instead.
  if (first->type == kind::table) {
    put_first_child(item, copy);
    return;
  }
  put_first_child(first, copy);
  extend_start(item, copy->start);
}

void zrn_engine_parse_definition(zrn_engine* engine, token* definition) noexcept {
  if (engine == nullptr || definition == nullptr || definition->child == nullptr) return;
  reclassify_lines(engine, definition, false);
  token* first = definition->child;
  first->type = kind::linePlain;
  if (definition->type == kind::definition && first->child != nullptr) {
    token* marker = definition_line_marker(first);
    marker->type = kind::definitionMarker;
    token_chain_consume_indent(marker->next, engine->source->text);
  }
  zrn_engine_parse_lines(engine, definition);
}

void zrn_engine_parse_blockquote(zrn_engine* engine, token* quote) noexcept {
  if (engine == nullptr || quote == nullptr) return;
  reclassify_lines(engine, quote, true);
  zrn_engine_parse_lines(engine, quote);
}

// --- Lists and HTML paragraphs ------------------------------------------------

void list_mark_tightness(token* list) noexcept {
  if (list == nullptr || list->child == nullptr) return;
  auto first_is_paragraph = [](const token* item) {
    return item->child != nullptr && item->child->type == kind::paragraph;
  };
  bool loose = false;
  token* items = list->child;
  if (items->next == nullptr) {
    token* item = items;
    if (item->type == kind::listItemParagraph) {
      if (!first_is_paragraph(item)) {
        item->type = kind::listItemPlain;
      } else {
        for (token* b = item->child->next; b != nullptr && b->next != nullptr; b = b->next) {
          if (b->type == kind::emptyBlock &&
              (b->next->type == kind::table || b->next->type == kind::paragraph)) {
            loose = true;
            break;
          }
        }
      }
    }
  } else {
    for (token* item = items; item != nullptr; item = item->next) {
      if (item->type == kind::listItemParagraph && !first_is_paragraph(item)) {
        item->type = kind::listItemPlain;
      }
      if (item->next != nullptr && item->type == kind::listItemParagraph &&
          first_is_paragraph(item)) {
        loose = true;
      }
      if (item->next == nullptr) {
        int blocks = 0;
        for (token* b = item->child; b != nullptr && blocks < 3; b = b->next) ++blocks;
        if (blocks >= 3) loose = true;
      }
    }
  }
  if (!loose) return;
  if (list->type == kind::bulletListTight) list->type = kind::bulletListLoose;
  if (list->type == kind::orderedListTight) list->type = kind::orderedListLoose;
}

void paragraph_to_html_block(zrn_engine* engine, token* paragraph) noexcept {
  if (engine == nullptr || paragraph == nullptr) return;
  token* line = paragraph->child;
  if (line == nullptr || line->type != kind::linePlain || line->child == nullptr) return;
  token* lead = line->child;
  if (lead->type != kind::angleOpen && lead->type != kind::htmlCommentOpen) return;
  const char* from = engine->source->text + lead->start;
  if (match_html_block_tag(from) != 0 || match_html_tag_line(from) != 0) {
    paragraph->type = kind::htmlBlock;
  }
}

// --- Pairing of blocks --------------------------------------------------------

void zrn_engine_pair_blocks(token* tree, const pair_table* table, stack* open) noexcept {
  if (tree == nullptr || table == nullptr || open == nullptr) return;
  stack* pending = stack_new(64);
  pair_blocks_walk(tree, table, open, pending);
  stack_free(pending);
}

// --- Driver -------------------------------------------------------------------

namespace markup {
namespace {

// The parse of a range; `retiring` (may be null) is a chain of blocks that
// the parse frees as it goes (see retire_blocks_before).
token* parse_range(zrn_engine* engine, uint64_t start, uint64_t length, token* retiring) {
  if (refuse_oversized(engine->source)) {
    drop_block_chain(retiring);
    return nullptr;
  }
  const std::uint64_t size = engine->source->length;
  // A range parse leaves a whole-text tree in place: callers may still hold
  // it. It is freed by the next whole-text parse, a clear or disposal.
  token* kept = engine->root;
  engine->root = nullptr;
  zrn_engine_clear(engine);
  engine->root = kept;

  const std::uint64_t saved_flags = engine->flags;
  if (start != 0) engine->flags |= EXT_SKIP_METADATA;
  if (length == static_cast<std::uint64_t>(-1) || length > size - start) length = size - start;

  // Lines go to the block parser as soon as they are classified, and each
  // finished top-level block goes through the inline passes at once. Lines
  // are held back while metadata is still allowed: until then a nested parse
  // could read a classifier state that later lines change.
  token* kept_root = engine->root;
  const token_space_watch watch;
  token* tree = token_make(kind::root, start, 0);
  if (tree == nullptr) {
    drop_block_chain(retiring);
    engine->flags = saved_flags;
    return nullptr;
  }
  inline_scratch scratch{stack_new(64), stack_new(64), {}, 0, retiring, {}, {}, 0};
  for (const pair_table* table : {engine->critic_pairs, engine->comment_pairs,
                                  engine->bracket_pairs, engine->emphasis_pairs}) {
    // A table without rules pairs nothing.
    if (!table_has_rules(table)) continue;
    scratch.tables[scratch.table_count++] = table;
  }
  prepare_summaries(scratch);
  engine->inline_pass = &scratch;
  {
    markup::block_parse parse(engine);
    std::vector<token*> held;
    tokenize_lines(engine, start, length, [engine, &held, &parse](token* line) {
      if (engine->metadata_allowed) {
        held.push_back(line);
        return true;
      }
      if (!held.empty()) [[unlikely]] {
        for (token* h : held) parse.feed(h);
        held.clear();
      }
      parse.feed(line);
      return true;
    });
    for (token* h : held) parse.feed(h);
    parse.finish(tree);
  }
  engine->inline_pass = nullptr;
  markup::token_read_ahead_stop();
  scratch.retired.flush();
  token_drop_chain(scratch.retiring);
  stack_free(scratch.open);
  stack_free(scratch.pending);
  engine->root = kept_root;
  engine->flags = saved_flags;
  if (watch.spent()) [[unlikely]] {
    // Some token could not be had: the tree lacks it. The parse fails, and
    // nothing of it stays (the lists point into the tree).
    token_drop_tree(tree);
    engine->root = nullptr;
    zrn_engine_clear(engine);
    engine->root = kept_root;
    return nullptr;
  }
  return tree;
}

}  // namespace
}  // namespace markup

token* zrn_engine_parse_span(zrn_engine* engine, uint64_t start, uint64_t length) noexcept {
  if (engine == nullptr || engine->source == nullptr) return nullptr;
  if (start > engine->source->length) return nullptr;
  const markup::token_space_watch watch;
  if (zrn_engine_import_outline(engine, start, length)) {
    start = 0;
    length = static_cast<std::uint64_t>(-1);
  }
  // An outline the converter could not read for want of tokens is no text.
  if (watch.spent()) return nullptr;
  return markup::parse_range(engine, start, length, nullptr);
}

void zrn_engine_parse_whole(zrn_engine* engine) noexcept {
  if (engine == nullptr || engine->source == nullptr) return;
  const markup::token_space_watch watch;
  zrn_engine_import_outline(engine, 0, engine->source->length);
  // The earlier tree is freed block by block as the new one is built.
  token* old = engine->root;
  engine->root = nullptr;
  token* old_blocks = nullptr;
  if (old != nullptr) {
    old_blocks = old->child;
    old->child = nullptr;
    token_drop_tree(old);
  }
  if (watch.spent()) {
    // An outline the converter could not read for want of tokens: no tree.
    markup::drop_block_chain(old_blocks);
    zrn_engine_clear(engine);
    return;
  }
  engine->root = markup::parse_range(engine, 0, static_cast<std::uint64_t>(-1), old_blocks);
}

token* zrn_text_parse_tree(const char* text, uint64_t flags) noexcept {
  if (text == nullptr) return nullptr;
  // Unless the parse replaces its source, the engine borrows the text.
  const bool copy = markup::parse_replaces_source(flags);
  const std::uint64_t length = std::strlen(text);
  DString borrowed{const_cast<char*>(text), length + 1, length};
  DString* source = copy ? d_string_new(text) : &borrowed;
  zrn_engine* engine = zrn_engine_build(source, flags);
  if (engine == nullptr) {
    if (copy) d_string_free(source, true);
    return nullptr;
  }
  zrn_engine_parse_whole(engine);
  token* tree = engine->root;
  engine->root = nullptr;
  zrn_engine_dispose(engine, copy);
  return tree;
}
