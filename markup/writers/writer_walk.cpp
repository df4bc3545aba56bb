/*
 * Rewrites token kinds and copies source ranges for the writers' walk over a parsed token tree.
 * The steps pass decisions along through the tokens themselves: a marker retyped as `consumed` is
 * written as nothing when the walk reaches it later, so retyping has to come before the children
 * are written. Positions are byte offsets into the same `source` the tree was parsed from, which
 * must therefore stay unchanged. What differs between writers comes in as arguments, such as the
 * CriticMarkup marks and the rule that writes children.
 */
#include "markup/writers/writer_walk.h"

#include <cstdlib>

#include "markup/engine.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/token_kind.h"

namespace markup {

void consume_markers(token* t) noexcept {
  if (t && t->child) {
    // The partner is reached through the child, so it is retyped along with it; a marker without a
    // partner is retyped alone.
    if (t->child->partner) t->child->partner->type = kind::consumed;
    t->child->type = kind::consumed;
  }
}

bool image_alone(const token* t) noexcept {
  if (!t || t->prev) return false;
  const token* n = t->next;
  if (n && (n->type == kind::parens || n->type == kind::brackets)) n = n->next;
  if (n && n->type == kind::lineEnd) n = n->next;
  // Either the siblings have run out, or exactly one line break is left and nothing follows it.
  return !n || (n->type == kind::lineBreak && !n->next);
}

bool trim_code_span(token* t, const char* source) noexcept {
  token* open = t ? t->child : nullptr;
  token* close = open ? open->partner : nullptr;
  if (!open || !close || !source) return false;
  auto trim_inner = [&](token* inner, bool leading) {
    // In an empty span the neighbour of one backtick is the other backtick, which is not content
    // to trim.
    if (!inner || inner == open || inner == close) return;
    switch (inner->type) {
      case kind::indentTab:
      case kind::indentSpaces:
      case kind::spaceRun:
      case kind::lineEnd:
        inner->type = kind::consumed;
        break;
      case kind::text:
        // A span with a single text token comes here twice, once for each side, and the first pass
        // may already have used it up.
        if (inner->length == 0) break;
        if (leading) {
          token_trim_leading_blanks(inner, source);
        } else {
          // Length is tested first so the index never falls before the token's start. With start
          // 10, length 3 and text "ab ", source[12] is a blank and length becomes 2; source[11] is
          // "b" and ends the loop.
          while (inner->length && (source[inner->start + inner->length - 1] == ' ' ||
                                   source[inner->start + inner->length - 1] == '\t'))
            --inner->length;
        }
        break;
      default:
        break;
    }
  };
  trim_inner(open->next, true);
  trim_inner(close->prev, false);
  open->type = kind::consumed;
  close->type = kind::consumed;
  return true;
}

bool export_raw_fenced_block(DString* out, const char* source, token* t, const char* language,
                             export_state* state, int format) noexcept {
  if (!language || std::string_view(language).substr(0, 2) != "{=") return false;
  // True tells the caller the block is dealt with, even though a rejected format writes nothing.
  if (!raw_filter_matches_format(language, format) || !t->child) return true;
  token* content = t->child->next;
  token* last = t->child->tail;
  const bool closed =
      last && (last->type == kind::lineFence3 || last->type == kind::lineFence4 ||
               last->type == kind::lineFenceLong || last->type == kind::lineFenceClosing);
  // The last token must differ from the first, or an opening fence standing alone would count as
  // its own closing fence.
  if (closed && content && last != t->child) {
    d_string_append_bytes(out, source + content->start, last->start - content->start);
    state->padded = 1;
  } else if (content) {
    // Without a closing fence the copy runs from the end of the opening fence to the end of the
    // block. The offsets are unsigned, so they are compared before subtracting.
    const std::size_t from = t->child->start + t->child->length;
    const std::size_t to = t->start + t->length;
    if (to > from) d_string_append_bytes(out, source + from, to - from);
    state->padded = 0;
  }
  return true;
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
  // The text is a C allocation owned here; the locator keeps its own copy.
  std::free(inner);
}

void export_critic_pair(const critic_marks& marks, token_rule chain_rule, DString* out,
                        const char* source, token* t, export_state* state) {
  const std::uint64_t f = state->extension_flags;
  const bool critic = f & EXT_CRITIC, accept = f & EXT_CRITIC_ACCEPT,
             reject = f & EXT_CRITIC_REJECT;
  auto children = [&] { chain_rule(out, source, t, state); };
  auto wrapped = [&](std::string_view open, std::string_view close) {
    put(out, open);
    children();
    put(out, close);
  };
  switch (t->type) {
    case kind::criticAddition:
      if (reject) return;
      if (!critic) return children();
      // Must precede writing the children, or the pair's own markers would be written with them.
      // Without the critic flag they are left alone, which keeps the markup as typed.
      consume_markers(t);
      if (accept) return children();
      return wrapped(marks.insert_open, marks.insert_close);
    case kind::criticDeletion:
      if (accept) return;
      if (!critic) return children();
      consume_markers(t);
      if (reject) return children();
      return wrapped(marks.delete_open, marks.delete_close);
    case kind::criticComment:
      if (accept || reject) return;
      if (!critic) return children();
      consume_markers(t);
      return wrapped(marks.comment_open, marks.comment_close);
    // The two halves of a substitution are sibling tokens, and each checks that the other is next
    // to it. For "a" replaced by "b", accepting writes only "b", rejecting writes only "a", and
    // otherwise both appear in their marks. A half without its neighbour is written as plain
    // children.
    case kind::criticSubstitutionAddition:
      if (critic && t->prev && t->prev->type == kind::criticSubstitutionDeletion) {
        consume_markers(t);
        if (reject) return;
        if (accept) return children();
        return wrapped(marks.insert_open, marks.insert_close);
      }
      return children();
    case kind::criticSubstitutionDeletion:
      if (critic && t->next && t->next->type == kind::criticSubstitutionAddition) {
        consume_markers(t);
        if (accept) return;
        if (reject) return children();
        return wrapped(marks.delete_open, marks.delete_close);
      }
      return children();
    case kind::criticHighlight:
      if (accept || reject) {
        consume_markers(t);
        return children();
      }
      if (critic) {
        consume_markers(t);
        return wrapped(marks.highlight_open, marks.highlight_close);
      }
      return children();
    default:
      return;
  }
}

}  // namespace markup
