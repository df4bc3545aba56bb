/*
 * Holds decisions that format writers have in common, with markup strings and child writers passed
 * in by the caller where they differ. Several functions steer later output by retyping tokens in
 * the tree as consumed or by shortening them, so they have to run before the children are written.
 * Raw blocks are copied straight from the source, while critic and script tokens come down to an
 * opening string, the children and a closing string.
 */
#include "markup/writers/shared_rules.h"

#include <cstdlib>

#include "markup/engine.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"
#include "markup/writers/token_rules.h"

namespace markup {

// The first child is taken as the opening marker and its partner as the closing one; a token
// without children is left alone.
void consume_markers(token* t) noexcept {
  if (t && t->child) {
    if (t->child->partner) t->child->partner->type = kind::consumed;
    t->child->type = kind::consumed;
  }
}

bool image_stands_alone(const token* image) noexcept {
  if (!image || image->prev) return false;
  const token* n = image->next;
  // One part in parentheses or brackets may follow the image, then one line end, and after that
  // nothing but a final line break.
  if (n && (n->type == kind::parens || n->type == kind::brackets)) n = n->next;
  if (n && n->type == kind::lineEnd) n = n->next;
  return !n || (n->type == kind::lineBreak && !n->next);
}

code_span_markers code_span_trim(token* span, const char* source) noexcept {
  token* open = span ? span->child : nullptr;
  token* close = open ? open->partner : nullptr;
  if (!open || !close || !source) return {};
  auto trim_inner = [&](token* inner, bool leading) {
    // In an empty span the neighbour of one marker is the other marker, which must not be trimmed.
    if (!inner || inner == open || inner == close) return;
    switch (inner->type) {
      case kind::indentTab:
      case kind::indentSpaces:
      case kind::spaceRun:
      case kind::lineEnd:
        inner->type = kind::consumed;
        break;
      case kind::text:
        if (inner->length == 0) break;
        if (leading) {
          token_trim_leading_blanks(inner, source);
        } else {
          while (inner->length && (source[inner->start + inner->length - 1] == ' ' ||
                                   source[inner->start + inner->length - 1] == '\t'))
            --inner->length;
        }
        break;
      default:
        break;
    }
  };
  // With a single token between the markers both calls get the same one. Blanks held as one
  // spaceRun are consumed by the first call, and the second then finds nothing to do.
  trim_inner(open->next, true);
  trim_inner(close->prev, false);
  open->type = kind::consumed;
  close->type = kind::consumed;
  return {open, close};
}

void append_raw_block(DString* out, const char* source, const token* block,
                      export_state* state) noexcept {
  if (!out || !source || !block || !block->child || !state) return;
  const token* content = block->child->next;
  if (!content) return;
  const token* last = block->child->tail;
  const bool closed =
      last && (last->type == kind::lineFence3 || last->type == kind::lineFence4 ||
               last->type == kind::lineFenceLong || last->type == kind::lineFenceClosing);
  if (closed && last != block->child) {
    // In an empty block the closing fence is itself the content, and the length comes to 0.
    d_string_append_bytes(out, source + content->start, last->start - content->start);
    state->padded = 1;
    return;
  }
  // Without a closing fence the copy runs from the end of the opening line's token to the end of
  // the block.
  const std::uint64_t from = block->child->start + block->child->length;
  const std::uint64_t to = block->start + block->length;
  if (to > from) d_string_append_bytes(out, source + from, to - from);
  state->padded = 0;
}

bool export_raw_fenced_block(DString* out, const char* source, const token* block,
                             const char* language, export_state* state, int format) noexcept {
  if (!language || std::string_view(language).substr(0, 2) != "{=") return false;
  if (raw_filter_matches_format(language, format)) append_raw_block(out, source, block, state);
  // True means that the block is a raw one, not that it was written: {=html} is dropped for a
  // format it does not match, and the caller still learns that it was handled.
  return true;
}

// Chooses what to write and, where the marks are to vanish, consumes them as a side effect. An
// addition without EXT_CRITIC or EXT_CRITIC_REJECT returns content with its markers untouched. The
// token must not be null.
critic_output critic_decide(token* t, std::uint64_t flags) noexcept {
  const bool critic = flags & EXT_CRITIC, accept = flags & EXT_CRITIC_ACCEPT,
             reject = flags & EXT_CRITIC_REJECT;
  switch (t->type) {
    case kind::criticAddition:
      if (reject) return critic_output::nothing;
      if (!critic) return critic_output::content;
      consume_markers(t);
      return accept ? critic_output::content : critic_output::inserted;
    case kind::criticDeletion:
      if (accept) return critic_output::nothing;
      if (!critic) return critic_output::content;
      consume_markers(t);
      return reject ? critic_output::content : critic_output::deleted;
    case kind::criticComment:
      if (accept || reject) return critic_output::nothing;
      if (!critic) return critic_output::content;
      consume_markers(t);
      return critic_output::comment;
    case kind::criticSubstitutionAddition:
      // The two halves must be adjacent siblings. For {~~a~>b~~} with EXT_CRITIC and
      // EXT_CRITIC_ACCEPT the deletion gives nothing and the addition gives content, leaving b.
      // Consuming markers retypes the children only, so the second half still recognises the
      // first.
      if (critic && t->prev && t->prev->type == kind::criticSubstitutionDeletion) {
        consume_markers(t);
        if (reject) return critic_output::nothing;
        return accept ? critic_output::content : critic_output::inserted;
      }
      return critic_output::content;
    case kind::criticSubstitutionDeletion:
      if (critic && t->next && t->next->type == kind::criticSubstitutionAddition) {
        consume_markers(t);
        if (accept) return critic_output::nothing;
        return reject ? critic_output::content : critic_output::deleted;
      }
      return critic_output::content;
    case kind::criticHighlight:
      if (accept || reject) {
        consume_markers(t);
        return critic_output::content;
      }
      if (critic) {
        consume_markers(t);
        return critic_output::marked;
      }
      return critic_output::content;
    default:
      return critic_output::nothing;
  }
}

void export_critic_pair(const critic_marks& marks, token_rule children, DString* out,
                        const char* source, token* t, export_state* state) {
  auto wrapped = [&](std::string_view open, std::string_view close) {
    put(out, open);
    children(out, source, t, state);
    put(out, close);
  };
  switch (critic_decide(t, state->extension_flags)) {
    case critic_output::nothing:
      return;
    case critic_output::content:
      return children(out, source, t, state);
    case critic_output::inserted:
      return wrapped(marks.insert_open, marks.insert_close);
    case critic_output::deleted:
      return wrapped(marks.delete_open, marks.delete_close);
    case critic_output::comment:
      return wrapped(marks.comment_open, marks.comment_close);
    case critic_output::marked:
      return wrapped(marks.highlight_open, marks.highlight_close);
  }
}

void export_script(const script_marks& marks, token_rule token_writer, DString* out,
                   const char* source, token* t, export_state* state) {
  const bool sup = t->type == kind::caret;
  const std::string_view open = sup ? marks.sup_open : marks.sub_open;
  const std::string_view close = sup ? marks.sup_close : marks.sub_close;
  // Each half of a pair is written by its own call, and the one that starts first opens.
  if (t->partner) return put(out, t->start < t->partner->start ? open : close);
  // An unpaired token of one byte is a literal character; a longer one carries its content as
  // children, which the lines below wrap.
  if (t->length == 1) return put(out, sup ? marks.lone_caret : marks.lone_tilde);
  put(out, open);
  token_writer(out, source, t->child, state);
  put(out, close);
}

void citation_locator(const char* source, const token* brackets, std::string& locator,
                      bool& silent) {
  silent = false;
  locator.clear();
  char* inner = token_inner_text(source, brackets);
  if (inner) {
    if (label_of(inner) == "notcited")
      silent = true;
    else
      locator = inner;
  }
  std::free(inner);
}

std::string dimension_in_points(std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Only the final letter changes and the number stays: 12PX becomes 12px and then 12pt. The size
  // test keeps the offset from wrapping on shorter strings.
  if (v.size() >= 2 && v.compare(v.size() - 2, 2, "px") == 0) v[v.size() - 1] = 't';
  return v;
}

void toc_level_range(const char* source, const token* toc, int* lowest, int* highest) noexcept {
  *lowest = 1;
  *highest = 6;
  const token* marker = toc->child ? (toc->child->child ? toc->child->child : toc->child) : nullptr;
  if (!marker || marker->type == kind::tocMarker) return;
  auto digit = [&](std::size_t offset) {
    // For {{TOC:2-4}} offset 6 holds the 2 and offset 8 the 4; an offset beyond the token gives 0.
    return offset < toc->length ? source[toc->start + offset] - '0' : 0;
  };
  *lowest = digit(6);
  *highest = marker->type == kind::tocMarkerRange ? digit(8) : *lowest;
}

void write_apostrophe(DString* out, const char* source, token* t, export_state* state) {
  if (smart_typography(state)) return put(out, "&#8217;");
  put(out, std::string_view(source + t->start, t->length));
}

void write_html_comment_open(DString* out, const char*, token*, export_state* state) {
  // The angle bracket is escaped so that the comment shows as text; with smart typography one en
  // dash replaces both hyphens.
  put(out, smart_typography(state) ? "&lt;!&#8211;" : "&lt;!--");
}

void write_html_comment_close(DString* out, const char*, token*, export_state* state) {
  put(out, smart_typography(state) ? "&#8211;&gt;" : "--&gt;");
}

}  // namespace markup
