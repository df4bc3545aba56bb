// token_kind.h: the one numbering of token kinds.
//
// Every stage shares it: the lexer returns kinds, the line classifier gives
// kinds to lines (1-39, the block grammar's input symbols), the block parser to
// blocks (50-84), the pairing and delimiter passes to inline pairs and markers
// (85-229). The editor's highlighting uses a kind as the index of a theme's
// style slot, so the numbers are fixed. Kinds 61, 104 and 129 are style slots
// only; 164-167 are typographic codes of the writers; 220 and 222 exist only as
// lexer results; no token ever has kind 11, 30, 40-49 or 229.
//
// The enumerators live in namespace `kind` (written kind::lineEnd): several
// names (pipe, for one) would clash with C library functions at global
// scope.
#ifndef MARKUP_TOKEN_KIND_H_
#define MARKUP_TOKEN_KIND_H_

#include <cstdint>

namespace kind {

// One entry a line, "name = number,": the test dumps read kind names from here.
// clang-format off
enum token_kind : std::uint16_t {
  root = 0,  // root of a token tree (a document or a chain of lines); the lexer ...
  lineRule = 1,  // thematic break line: three or more marks of one kind ('*', '_' or ...
  lineUnderlineEquals = 2,  // setext underline line of '='
  lineUnderlineDashes = 3,  // setext underline line of '-'
  lineMetadataDashes = 4,  // line of dashes (kind 3) that is the first line of the text while ...
  lineContinuation = 5,  // indented line after blank lines that the block parser takes into ...
  linePlain = 6,  // ordinary text line
  lineIndentTab = 7,  // line indented by a tab
  lineIndentSpaces = 8,  // line indented by four spaces
  lineTableRow = 9,  // line that holds a run of vertical bars (table row)
  lineTableSeparator = 10,  // table separator row
  lineSpecial = 11,  // grammar class only: where the grammar has no rule for kinds 12-29 ...
  lineHtmlBlock = 12,  // line whose first token opens or closes a block-level HTML element
  lineHeading1 = 13,  // heading line opened by one '#'
  lineHeading2 = 14,  // heading line opened by two '#'
  lineHeading3 = 15,  // heading line opened by three '#'
  lineHeading4 = 16,  // heading line opened by four '#'
  lineHeading5 = 17,  // heading line opened by five '#'
  lineHeading6 = 18,  // heading line opened by six '#'
  lineQuote = 19,  // blockquote line starting with '>'
  lineBulletItem = 20,  // bullet list item line: '*', '+' or a single '-' followed by a ...
  lineNumberedItem = 21,  // ordered list item line: digits and '.' followed by a space or tab
  lineAbbreviationDefinition = 22,  // line starting '[>' label ']:' (with EXT_NOTES)
  lineCitationDefinition = 23,  // line starting '[#' label ']:' (with EXT_NOTES)
  lineFootnoteDefinition = 24,  // line starting '[^' label ']:' (with EXT_NOTES)
  lineGlossaryDefinition = 25,  // line starting '[?' label ']:' (with EXT_NOTES)
  lineLinkDefinition = 26,  // line starting '[' label ']:' (link reference definition)
  lineToc = 27,  // line starting with a table-of-contents marker (not in ...
  lineDefinition = 28,  // definition line: ':' and text (definition list)
  lineMetadata = 29,  // metadata line (key, ':', value) at the start of the text
  lineFence = 30,  // grammar class only: where the grammar has no rule for kinds 31-36 ...
  lineFence3 = 31,  // code fence line of 3 backticks, nothing after
  lineFence4 = 32,  // code fence line of 4 backticks, nothing after
  lineFenceLong = 33,  // code fence line of 5 or more backticks, nothing after
  lineFenceInfo3 = 34,  // code fence line of 3 backticks with an info text
  lineFenceInfo4 = 35,  // code fence line of 4 backticks with an info text
  lineFenceInfoLong = 36,  // code fence line of 5 or more backticks with an info text
  lineHtmlCommentEnd = 37,  // line whose first token is '-->' with nothing after it but the line end
  lineBlank = 38,  // empty or blank line
  lineHtmlCommentStart = 39,  // line whose first token is '<!--' with nothing after it but the ...
  blockquote = 50,  // blockquote block
  codeFenced = 51,  // fenced code block
  codeIndented = 52,  // indented code block
  definitionList = 53,  // definition list block
  definition = 54,  // definition (the ':' part) of a definition list
  definitionAbbreviation = 55,  // abbreviation definition block
  definitionCitation = 56,  // citation definition block
  definitionGlossary = 57,  // glossary definition block
  definitionFootnote = 58,  // footnote definition block
  definitionLink = 59,  // link reference definition block
  emptyBlock = 60,  // block that exports nothing: a run of blank lines, or a definition ...
  heading = 61,  // style slot only: the parent style of all headings; no token has it
  heading1 = 62,  // ATX heading level 1
  heading2 = 63,  // ATX heading level 2
  heading3 = 64,  // ATX heading level 3
  heading4 = 65,  // ATX heading level 4
  heading5 = 66,  // ATX heading level 5
  heading6 = 67,  // ATX heading level 6
  hr = 68,  // horizontal rule
  htmlBlock = 69,  // raw HTML block (also a paragraph whose first line starts with an ...
  bulletListTight = 70,  // bullet list whose items hold no paragraphs
  bulletListLoose = 71,  // bullet list whose items hold paragraphs
  orderedListTight = 72,  // ordered list whose items hold no paragraphs
  orderedListLoose = 73,  // ordered list whose items hold paragraphs
  listItemParagraph = 74,  // list item whose first block is a paragraph
  listItemPlain = 75,  // list item whose first content is not a paragraph
  metadata = 76,  // metadata block
  paragraph = 77,  // paragraph
  heading1Setext = 78,  // setext heading underlined with '=' (level 1)
  heading2Setext = 79,  // setext heading underlined with '-' (level 2)
  table = 80,  // table
  tableHead = 81,  // table header part
  tableBody = 82,  // table body part
  definitionTerm = 83,  // term of a definition list
  toc = 84,  // table-of-contents block
  criticAdditionOpen = 85,  // '{++'
  criticAdditionClose = 86,  // '++}'
  criticDeletionOpen = 87,  // '{--'
  criticDeletionClose = 88,  // '--}'
  criticCommentOpen = 89,  // '{>>'
  criticCommentClose = 90,  // '<<}'
  criticSubstitutionOpen = 91,  // '{~~'
  criticSubstitutionDivider = 92,  // '~>' (split into kinds 93 and 94 before pairing)
  criticSubstitutionDeletionClose = 93,  // the first byte of a split '~>': closes the old text of a substitution
  criticSubstitutionAdditionOpen = 94,  // the second byte of a split '~>': opens the new text of a substitution
  criticSubstitutionClose = 95,  // '~~}'
  criticHighlightOpen = 96,  // '{=='
  criticHighlightClose = 97,  // '==}'
  criticAddition = 98,  // pair 85..86
  criticDeletion = 99,  // pair 87..88
  criticComment = 100,  // pair 89..90
  criticSubstitutionAddition = 101,  // pair 94..95: new text of a substitution
  criticSubstitutionDeletion = 102,  // pair 91..93: old text of a substitution
  criticHighlight = 103,  // pair 96..97
  pairs = 104,  // style slot only: the parent style of the bracket-like pairs; no ...
  angles = 105,  // pair '<'..'>' (automatic link)
  codeSpan = 106,  // pair of two backtick runs of equal length (code span)
  brackets = 107,  // pair '['..']' (also the note references when EXT_NOTES is off)
  abbreviation = 108,  // pair '[>'..']' (abbreviation reference; EXT_NOTES)
  footnote = 109,  // pair '[^'..']' (footnote reference; EXT_NOTES)
  glossary = 110,  // pair '[?'..']' (glossary reference; EXT_NOTES)
  citation = 111,  // pair '[#'..']' (citation reference; EXT_NOTES)
  image = 112,  // pair '!['..']' (image)
  variable = 113,  // pair '[%'..']' (metadata variable)
  braces = 114,  // pair '{'..'}' (not in compatibility mode)
  emphasis = 115,  // emphasis, made from a pair of kind 125 or 127
  math = 116,  // math: a pair of kinds 174..175, 176..177, 178..178 or 179..179 ...
  parens = 117,  // pair '('..')'
  linkParens = 118,  // parentheses holding a link destination (set by the editor's ...
  quoteSingle = 119,  // pair of two apostrophes (single quotes)
  quoteDouble = 120,  // pair of two '"' (double quotes)
  quoteDoubleBackticks = 121,  // pair of a backtick run and two apostrophes (double quotes written ...
  rawFilter = 122,  // pair '{='..'}' (raw output filter; not in compatibility mode)
  subscript = 123,  // pair of two tildes (not in compatibility mode)
  superscript = 124,  // pair of two carets (not in compatibility mode)
  starPair = 125,  // pair of two stars before emphasis is resolved
  strong = 126,  // strong emphasis, made from two nested pairs of kind 125 or 127
  underscorePair = 127,  // pair of two underscores before emphasis is resolved
  bracesDouble = 128,  // pair '{{'..'}}'
  markup = 129,  // style slot only: the parent style of the marker kinds; no token has it
  star = 130,  // '*'
  underscore = 131,  // '_'
  emphasisOpen = 132,  // opening marker of emphasis
  emphasisClose = 133,  // closing marker of emphasis
  strongOpen = 134,  // opening marker of strong
  strongClose = 135,  // closing marker of strong
  bracketOpen = 136,  // '['
  bracketClose = 137,  // ']'
  bracketAbbreviation = 138,  // '[>'
  bracketFootnote = 139,  // '[^'
  bracketGlossary = 140,  // '[?'
  bracketCitation = 141,  // '[#'
  bracketImage = 142,  // '!['
  bracketVariable = 143,  // '[%'
  parenOpen = 144,  // '('
  parenClose = 145,  // ')'
  linkParenOpen = 146,  // '(' of a link destination (set by the editor's highlighting only)
  linkParenClose = 147,  // ')' of a link destination (set by the editor's highlighting only)
  angleOpen = 148,  // '<'
  angleClose = 149,  // '>'
  bracesDoubleOpen = 150,  // '{{'
  bracesDoubleClose = 151,  // '}}'
  ampersand = 152,  // '&' that starts no character reference
  ampersandEntity = 153,  // '&amp;'
  apostrophe = 154,  // apostrophe inside a word (was kind 162)
  backticks = 155,  // run of backticks
  lineFenceClosing = 156,  // fence line of a fenced code block: the closing fence line, and ...
  fenceMarker = 157,  // backtick run that opens or closes a fenced code block
  colon = 158,  // ':'
  dashEm = 159,  // '---'
  dashEn = 160,  // '--' or a single '-'
  ellipsis = 161,  // '...' or '. . .'
  quoteSingleMark = 162,  // apostrophe character
  quoteDoubleMark = 163,  // '"'
  smartSingleOpen = 164,  // typographic code, never a token's kind: opening single quote
  smartSingleClose = 165,  // typographic code, never a token's kind: closing single quote
  smartDoubleOpen = 166,  // typographic code, never a token's kind: opening double quote
  smartDoubleClose = 167,  // typographic code, never a token's kind: closing double quote
  apostrophesDouble = 168,  // two apostrophes
  escaped = 169,  // backslash followed by an ASCII punctuation mark or a space
  htmlEntity = 170,  // character reference: '&' then a name, '#' and decimal digits, or ...
  htmlCommentOpen = 171,  // '<!--'
  htmlCommentClose = 172,  // '-->'
  htmlComment = 173,  // pair '<!--'..'-->'
  mathParenOpen = 174,  // two backslashes and '('
  mathParenClose = 175,  // two backslashes and ')'
  mathBracketOpen = 176,  // two backslashes and '['
  mathBracketClose = 177,  // two backslashes and ']'
  mathDollar = 178,  // '$'
  mathDollarDouble = 179,  // '$$'
  equals = 180,  // '='
  pipe = 181,  // run of vertical bars
  plus = 182,  // '+'
  slash = 183,  // '/'
  caret = 184,  // '^'
  tilde = 185,  // '~'
  indentTab = 186,  // tab
  indentSpaces = 187,  // four spaces
  spaceRun = 188,  // run of spaces or no-break spaces shorter than an indentation
  atxMarker1 = 189,  // '#' and the blanks after it
  atxMarker2 = 190,  // '##' and the blanks after it
  atxMarker3 = 191,  // '###' and the blanks after it
  atxMarker4 = 192,  // '####' and the blanks after it
  atxMarker5 = 193,  // '#####' and the blanks after it
  atxMarker6 = 194,  // '######' and the blanks after it
  quoteMarker = 195,  // '>' that starts a blockquote line
  headingMarker1 = 196,  // '#' run of a level 1 heading line
  headingMarker2 = 197,  // '#' run of a level 2 heading line
  headingMarker3 = 198,  // '#' run of a level 3 heading line
  headingMarker4 = 199,  // '#' run of a level 4 heading line
  headingMarker5 = 200,  // '#' run of a level 5 heading line
  headingMarker6 = 201,  // '#' run of a level 6 heading line
  setextMarkerEquals = 202,  // the '=' underline inside a setext heading
  setextMarkerDashes = 203,  // the '-' underline inside a setext heading
  bulletMarker = 204,  // marker of a bullet list item
  numberMarker = 205,  // number of an ordered list item
  definitionMarker = 206,  // ':' that starts a definition
  tableRow = 207,  // table row
  tableCell = 208,  // table cell
  tableCellSeparator = 209,  // run of vertical bars between table cells; its length is the column ...
  tocMarker = 210,  // '{{TOC}}'
  tocMarkerDepth = 211,  // '{{TOC:' one digit '}}'
  tocMarkerRange = 212,  // '{{TOC:' digit '-' digit '}}'
  backslash = 213,  // backslash that escapes nothing
  rawFilterOpen = 214,  // '{='
  braceOpen = 215,  // '{'
  braceClose = 216,  // '}'
  consumed = 217,  // token taken out of the output; writers skip it
  hashMark = 218,  // '#' that is no heading marker (a tag in the editor)
  lineBreak = 219,  // hard line break: two or more spaces, or a backslash, then a line end
  lineBreakSpace = 220,  // lexer result only: a hard line break followed by one blank; the ...
  lineEnd = 221,  // line end (LF, CR or CRLF), with one space before it if there is one
  lineEndSpace = 222,  // lexer result only: a line end followed by one blank; the tokenizer ...
  listNumber = 223,  // digits and '.' followed by a blank or a line end
  percent = 224,  // '%'
  textOther = 225,  // no part creates it; the writers print its source text unchanged
  text = 226,  // plain text: the bytes between the lexer's tokens, and delimiters ...
  headingLabel = 227,  // bracket pair closing a heading: the heading's explicit label
  objectReplacement = 228,  // U+FFFC object replacement character; writers skip it
};
// clang-format on

// One more than the largest kind: the size of tables indexed by kind.
inline constexpr int kind_count = 230;

}  // namespace kind

using token_kind = kind::token_kind;

// Heading level of a kind: 1-6 for kinds heading1-heading6, 1 and 2 for the
// setext headings, 0 for every other kind.
constexpr int header_level_for_kind(std::uint16_t k) {
  if (k >= kind::heading1 && k <= kind::heading6) return k - kind::heading1 + 1;
  if (k == kind::heading1Setext) return 1;
  if (k == kind::heading2Setext) return 2;
  return 0;
}

#endif  // MARKUP_TOKEN_KIND_H_
