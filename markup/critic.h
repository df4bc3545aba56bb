// critic.h: CriticMarkup changes in raw text: a small tokenizer and pairing of
// its own, and the rewrites that accept or reject the changes.
//
// The token trees made here use a numbering of their own (critic_kind), not
// the token kinds of the main parse. Trees returned belong to the caller
// (token_drop_tree).
#ifndef MARKUP_CRITIC_H_
#define MARKUP_CRITIC_H_

#include <cstddef>
#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

enum critic_kind : std::uint16_t {
  markAdditionOpen = 1,
  markAdditionClose = 2,
  markDeletionOpen = 3,
  markDeletionClose = 4,
  markSubstitutionOpen = 5,
  markSubstitutionDivider = 6,
  markSubstitutionClose = 7,
  markHighlightOpen = 8,
  markHighlightClose = 9,
  markCommentOpen = 10,
  markCommentClose = 11,
  changeAddition = 12,
  changeDeletion = 13,
  changeSubstitution = 14,
  changeHighlight = 15,
  changeComment = 16,
  markText = 17
};

// A root token whose children are the marker and text tokens of the range;
// null when the range holds no marker or escape.
token* critic_tokenize(const char* text, std::size_t start, std::size_t length) noexcept;
// critic_tokenize, then the markers paired into change tokens.
token* critic_parse(const char* text, std::size_t start, std::size_t length) noexcept;

// Rewrite the text as if the changes whose markers lie in the range (or all
// changes) had been made, or refused.
void critic_accept_range(DString* text, std::size_t start, std::size_t length) noexcept;
void critic_accept_all(DString* text) noexcept;
void critic_reject_range(DString* text, std::size_t start, std::size_t length) noexcept;
void critic_reject_all(DString* text) noexcept;

#endif  // MARKUP_CRITIC_H_
