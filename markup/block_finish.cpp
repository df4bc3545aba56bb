// block_finish.cpp: replacing a block's lines by their contents.
#include "markup/block_finish_internal.h"
#include "markup/engine_internal.h"
#include "markup/labels.h"
#include "markup/metadata.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"
#include "markup/token_wrap_internal.h"

namespace {

bool is_indent(const token* t) {
  return t->type == kind::indentTab || t->type == kind::indentSpaces;
}

bool is_line_break(const token* t) {
  return t->type == kind::lineBreak || t->type == kind::lineEnd;
}

bool is_content_line(std::uint16_t type) {
  return type == kind::lineContinuation || type == kind::linePlain || type == kind::lineIndentTab ||
         type == kind::lineIndentSpaces ||
         (type >= kind::lineHeading1 && type <= kind::lineLinkDefinition) ||
         type == kind::lineMetadata || type == kind::lineHtmlCommentEnd ||
         type == kind::lineBlank || type == kind::lineHtmlCommentStart;
}

// Cuts a table row's children into cells separated by pipe runs.
void cut_cells(token* row) {
  token* t = row->child;
  // An empty text before the first pipe (what is left of the blank after a
  // list marker) opens no cell.
  if (t != nullptr && t->type == kind::text && t->length == 0 && t->next != nullptr &&
      t->next->type == kind::pipe) {
    t = t->next;
  }
  if (t == nullptr) return;
  if (t->type == kind::pipe) {
    t->type = kind::tableCellSeparator;
    t = t->next;
  }
  // A cell runs from its first token to its last one that is not a line end.
  token* cell = nullptr;
  token* last = nullptr;
  for (;; t = t->next) {
    if (t == nullptr || t->type == kind::pipe) {
      if (cell != nullptr) markup::wrap_run(cell, last, kind::tableCell);
      if (t == nullptr) return;
      t->type = kind::tableCellSeparator;
      cell = nullptr;
    } else if (!is_line_break(t)) {
      if (cell == nullptr) cell = t;
      last = t;
    }
  }
}

// The child chain a block is given while its lines are finished, linked at
// its end; the block takes it, and the length it reaches, once at the end.
// The same chain and length as adding each piece with token_add_child.
class child_chain {
 public:
  // Appends the chain `piece` (a token or a chain whose head knows its tail).
  void add(token* piece) {
    if (piece == nullptr) return;
    if (head_ == nullptr) {
      head_ = piece;
      piece->prev = nullptr;
    } else {
      last_->next = piece;
      piece->prev = last_;
    }
    last_ = piece->tail != nullptr ? piece->tail : last_of(piece);
  }

  void give_to(token* block) const {
    if (head_ == nullptr) return;
    block->child = head_;
    head_->tail = last_;
    const std::uint64_t end = last_->start + last_->length;
    block->length = end >= block->start ? end - block->start : 0;
  }

 private:
  static token* last_of(token* t) {
    while (t->next != nullptr) t = t->next;
    return t;
  }
  token* head_ = nullptr;
  token* last_ = nullptr;
};

// Moves the children of a content line to the block, dropping indentation.
void give_up_children(token* block, token* line, child_chain& children) {
  const std::uint16_t b = block->type;
  if (b != kind::codeFenced && b != kind::htmlBlock && line->child != nullptr &&
      is_indent(line->child)) {
    token_drop_first_child(line);
    if (b != kind::codeIndented) {
      while (line->child != nullptr && is_indent(line->child)) token_drop_first_child(line);
    }
  }
  if (line->child == nullptr) return;
  children.add(line->child);
  line->child = nullptr;
}

void finish_lines(zrn_engine* engine, token* block);

// A line that stays in the block as a child of its own.
void keep_line(token* line, child_chain& children) {
  line->next = nullptr;
  line->tail = line;
  children.add(line);
}

// A definition standing outside a definition list: its contents join the
// block in its place.
void splice_definition(zrn_engine* engine, token* definition, child_chain& children) {
  if (definition->child != nullptr) definition->child->type = kind::linePlain;
  finish_lines(engine, definition);
  if (definition->child != nullptr && definition->child->type == kind::definitionMarker) {
    definition->child->type = kind::colon;
  }
  if (definition->child != nullptr) {
    children.add(definition->child);
    definition->child = nullptr;
  }
  token_drop_tree(definition);
}

// The general steps: the child list is emptied and rebuilt line by line.
// Lines that stay in the block are cut loose from the line chain; the
// emptied ones go back at once (nothing refers to them any more).
void finish_lines(zrn_engine* engine, token* block) {
  const char* source = engine->source->text;
  const bool fenced = block->type == kind::codeFenced;
  const bool in_table = block->type == kind::tableBody || block->type == kind::tableHead;
  token* line = block->child;
  block->child = nullptr;
  child_chain children;
  markup::token_slot_release emptied;

  while (line != nullptr) {
    token* next = line->next;
    if (next != nullptr) next->prev = nullptr;

    if (!fenced && line->child != nullptr && line->child->type == kind::spaceRun) {
      const std::uint64_t end = line->start + line->length;
      token_drop_first_child(line);
      line->start = line->child != nullptr ? line->child->start : end;
      line->length = end - line->start;
    }

    bool content = false;
    switch (line->type) {
      case kind::lineUnderlineEquals:
      case kind::lineUnderlineDashes: {
        token* marker = token_make_parent(line->child, line->type == kind::lineUnderlineEquals
                                                           ? kind::setextMarkerEquals
                                                           : kind::setextMarkerDashes);
        // Without a token for the marker (token space spent) the underline goes.
        if (marker == nullptr) token_drop_chain(line->child);
        line->child = nullptr;
        children.add(marker);
        emptied.add(line);
        break;
      }
      case kind::lineTableRow:
      case kind::lineTableSeparator:
        if (in_table) {
          if (block->type == kind::tableBody || line->type == kind::lineTableRow) {
            line->type = kind::tableRow;
          }
          cut_cells(line);
          keep_line(line, children);
        } else {
          content = true;
        }
        break;
      case kind::lineDefinition:
        if (block->type == kind::definition && line->child != nullptr) {
          token* marker = definition_line_marker(line);
          marker->type = kind::definitionMarker;
          token_chain_consume_indent(marker->next, source);
        }
        content = true;
        break;
      case kind::definition:
        line->next = nullptr;
        splice_definition(engine, line, children);
        break;
      default:
        if (is_content_line(line->type)) {
          content = true;
        } else {
          keep_line(line, children);
        }
        break;
    }
    if (content) {
      give_up_children(block, line, children);
      emptied.add(line);
    }
    line = next;
  }
  children.give_to(block);
}

// The common case of a block of one content line that starts with neither
// blanks nor indentation: the line's children become the block's, as
// finish_lines would make them, without its general steps. False when the
// block is not of that kind (nothing is changed then).
bool finish_single_line(token* block) {
  token* line = block->child;
  token* first = line->child;
  if (line->next != nullptr || !is_content_line(line->type) ||
      (first != nullptr && (first->type == kind::spaceRun || is_indent(first)))) {
    return false;
  }
  block->child = nullptr;
  if (first != nullptr) {
    child_chain children;
    children.add(first);
    children.give_to(block);
    line->child = nullptr;
  }
  markup::token_slot_release emptied;
  emptied.add(line);
  return true;
}

}  // namespace

token* definition_line_marker(token* line) noexcept {
  for (token* t = line->child; t != nullptr; t = t->next) {
    if (t->type == kind::colon) return t;
    if (t->type != kind::spaceRun && t->type != kind::text) break;
    if (t->type == kind::text && t->length != 1) break;
  }
  return line->child;
}

void zrn_engine_finish_block(zrn_engine* engine, token* block) noexcept {
  if (engine == nullptr || block == nullptr || block->child == nullptr) return;
  switch (block->type) {
    case kind::codeIndented:
      while (block->child != nullptr && block->child->tail->type == kind::lineBlank) {
        token_drop_last_child(block);
      }
      if (block->child != nullptr) finish_lines(engine, block);
      return;
    case kind::definitionList:
      for (token* t = block->child; t != nullptr; t = t->next) {
        if (t->type == kind::definitionTerm) continue;
        if (t->type == kind::definition) {
          zrn_engine_finish_block(engine, t);
        } else if (t->type == kind::lineBlank) {
          t->type = kind::consumed;
        } else {
          t->type = kind::definitionTerm;
        }
      }
      return;
    case kind::metadata:
      zrn_metadata_read_block(engine, block);
      return;
    case kind::table:
      for (token* t = block->child; t != nullptr; t = t->next) {
        if (t->type == kind::lineBlank) {
          t->type = kind::consumed;
        } else if (t->type == kind::tableHead || t->type == kind::tableBody) {
          zrn_engine_finish_block(engine, t);
        }
      }
      return;
    default:
      if (!finish_single_line(block)) finish_lines(engine, block);
      return;
  }
}
