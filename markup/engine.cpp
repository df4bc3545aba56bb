// engine.cpp: building, clearing and disposing of engines.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "markup/engine_internal.h"
#include "markup/metadata.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"

namespace {

// Creates, resets and frees the record that a parse works in. Building allocates a zeroed record,
// stores the source pointer and flags, then makes four pair tables and ten stacks and fills the
// tables according to the flags. Clearing drops the tree and the results but keeps tables, stacks,
// flags and source, so the same engine can be used again. Disposal clears first, then frees what
// building made, and the source only on request. The accessors at the end lend out what the record
// holds and accept a null engine.
constexpr std::int32_t kStackCapacity = 64;

// One row for pair_table_add(): an opener and a closer token kind, the kind of the parent their
// match yields, and option bits passed through unchanged.
struct pair_rule {
  std::uint16_t opener;
  std::uint16_t closer;
  std::uint16_t pair;
  std::uint16_t options;
};

// A substitution takes two rows, since it is paired as two halves: the deletion half ends at its
// own closer kind, and the addition half starts at its own opener kind.
constexpr pair_rule kCriticRules[] = {
    {kind::criticAdditionOpen, kind::criticAdditionClose, kind::criticAddition, 5},
    {kind::criticDeletionOpen, kind::criticDeletionClose, kind::criticDeletion, 5},
    {kind::criticCommentOpen, kind::criticCommentClose, kind::criticComment, 5},
    {kind::criticSubstitutionOpen, kind::criticSubstitutionDeletionClose,
     kind::criticSubstitutionDeletion, 5},
    {kind::criticSubstitutionAdditionOpen, kind::criticSubstitutionClose,
     kind::criticSubstitutionAddition, 5},
    {kind::criticHighlightOpen, kind::criticHighlightClose, kind::criticHighlight, 5},
};

void add_rules(pair_table* table, const pair_rule* rules, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    pair_table_add(table, rules[i].opener, rules[i].closer, rules[i].pair, rules[i].options);
  }
}

// Fills the four tables for the flags, rule by rule in a fixed order; the
// rules that compatibility mode leaves out come last.
void build_pair_tables(zrn_engine* e) {
  if (e->flags & EXT_CRITIC) add_rules(e->critic_pairs, kCriticRules, std::size(kCriticRules));
  pair_table_add(e->comment_pairs, kind::htmlCommentOpen, kind::htmlCommentClose, kind::htmlComment,
                 5);

  const bool notes = (e->flags & EXT_NOTES) != 0;
  // Without EXT_NOTES the four note openers still pair with the closing bracket, but the result is
  // plain brackets, so the bracket structure stays the same and only the parent kind differs.
  auto note = [notes](std::uint16_t pair) -> std::uint16_t {
    return notes ? pair : std::uint16_t{kind::brackets};
  };
  pair_table* b = e->bracket_pairs;
  pair_table* m = e->emphasis_pairs;
  // The first seven openers share bracketClose, so the opener alone decides which kind of parent a
  // match becomes.
  const pair_rule brackets[] = {
      {kind::bracketOpen, kind::bracketClose, kind::brackets, 5},
      {kind::bracketCitation, kind::bracketClose, note(kind::citation), 5},
      {kind::bracketFootnote, kind::bracketClose, note(kind::footnote), 5},
      {kind::bracketGlossary, kind::bracketClose, note(kind::glossary), 5},
      {kind::bracketAbbreviation, kind::bracketClose, note(kind::abbreviation), 5},
      {kind::bracketVariable, kind::bracketClose, kind::variable, 5},
      {kind::bracketImage, kind::bracketClose, kind::image, 5},
      {kind::parenOpen, kind::parenClose, kind::parens, 5},
      {kind::angleOpen, kind::angleClose, kind::angles, 5},
      {kind::bracesDoubleOpen, kind::bracesDoubleClose, kind::bracesDouble, 5},
  };
  add_rules(b, brackets, std::size(brackets));
  // Opener and closer are the same kind here, so the table cannot tell the two ends apart; that
  // rests on what the delimiter pass decided for each token.
  pair_table_add(m, kind::star, kind::star, kind::starPair, 0);
  pair_table_add(m, kind::underscore, kind::underscore, kind::underscorePair, 0);
  pair_table_add(b, kind::backticks, kind::backticks, kind::codeSpan, 6);
  // Backticks open in two tables: with backticks as closer they make a code span in the bracket
  // table, with a double apostrophe they make a double quote in this one.
  pair_table_add(m, kind::backticks, kind::apostrophesDouble, kind::quoteDoubleBackticks, 3);
  pair_table_add(m, kind::quoteSingleMark, kind::quoteSingleMark, kind::quoteSingle, 5);
  pair_table_add(m, kind::quoteDoubleMark, kind::quoteDoubleMark, kind::quoteDouble, 5);

  // A rule added below this line is missing in compatibility mode; one that must hold in both
  // modes belongs above it.
  if (e->flags & EXT_COMPATIBILITY) return;
  pair_table_add(b, kind::mathParenOpen, kind::mathParenClose, kind::math, 5);
  pair_table_add(b, kind::mathBracketOpen, kind::mathBracketClose, kind::math, 5);
  pair_table_add(b, kind::mathDollar, kind::mathDollar, kind::math, 5);
  pair_table_add(b, kind::mathDollarDouble, kind::mathDollarDouble, kind::math, 5);
  pair_table_add(m, kind::caret, kind::caret, kind::superscript, 4);
  pair_table_add(m, kind::tilde, kind::tilde, kind::subscript, 4);
  pair_table_add(m, kind::braceOpen, kind::braceClose, kind::braces, 4);
  pair_table_add(m, kind::rawFilterOpen, kind::braceClose, kind::rawFilter, 4);
}

// Building and disposal both walk this list, so a new stack member must be added here and the
// array size raised; otherwise its pointer stays null from calloc and is never freed. Addresses of
// the members are returned so that building can store into them.
std::array<stack**, 10> engine_stacks(zrn_engine* e) {
  return {&e->abbreviations, &e->citations, &e->critic_tokens, &e->definition_blocks, &e->footnotes,
          &e->glossary,      &e->headers,   &e->links,         &e->metadata,          &e->tables};
}

}  // namespace

// A null source is not refused here, so callers test for null themselves. A length of exactly
// kMaxTextBytes still passes.
bool markup::refuse_oversized(const DString* source) noexcept {
  if (source == nullptr || source->length <= kMaxTextBytes) return false;
  std::fprintf(stderr, "Text too long to parse: %llu bytes, at most %llu are read.\n",
               static_cast<unsigned long long>(source->length),
               static_cast<unsigned long long>(kMaxTextBytes));
  return true;
}

zrn_engine* zrn_engine_build(DString* source, std::uint64_t flags) noexcept {
  if (source == nullptr || markup::refuse_oversized(source)) return nullptr;
  // Zeroed memory is the starting state: no root, no export hook, no assets, and language and
  // quote style 0, which are both English.
  auto* e = static_cast<zrn_engine*>(std::calloc(1, sizeof(zrn_engine)));
  if (e == nullptr) return nullptr;
  e->source = source;
  e->flags = flags;
  // Either flag alone turns metadata off: EXT_NOTES with EXT_SKIP_METADATA is 0x90, and 0x90 &
  // 0x81 leaves 0x80, so the result is false.
  e->metadata_allowed = (flags & (EXT_COMPATIBILITY | EXT_SKIP_METADATA)) == 0;
  e->critic_pairs = pair_table_new();
  e->comment_pairs = pair_table_new();
  e->bracket_pairs = pair_table_new();
  e->emphasis_pairs = pair_table_new();
  for (stack** s : engine_stacks(e)) *s = stack_new(kStackCapacity);
  // Needs the flags and the four tables in place. The rules are fixed from here on: changing the
  // flags later does not rebuild the tables.
  build_pair_tables(e);
  return e;
}

zrn_engine* zrn_engine_from_dstring(DString* source, std::uint64_t flags) noexcept {
  return zrn_engine_build(source, flags);
}

zrn_engine* zrn_engine_from_text(const char* text, std::uint64_t flags) noexcept {
  if (text == nullptr) return nullptr;
  DString* source = d_string_new(text);
  zrn_engine* e = zrn_engine_build(source, flags);
  // A failed build leaves the source with its caller, and here that is this function, so the copy
  // is freed before null is returned.
  if (e == nullptr) d_string_free(source, true);
  return e;
}

void zrn_engine_use_language(zrn_engine* engine, std::uint16_t language) noexcept {
  if (engine == nullptr) return;
  engine->language = language;
  // The two enumerations number languages differently (Spanish is 1 as a language, 5 as a quote
  // style), so a cast would not do. Hebrew has no case and gets English quotes.
  switch (language) {
    case LANGUAGE_SPANISH:
      engine->quote_style = QUOTES_SPANISH;
      break;
    case LANGUAGE_GERMAN:
      engine->quote_style = QUOTES_GERMAN;
      break;
    case LANGUAGE_FRENCH:
      engine->quote_style = QUOTES_FRENCH;
      break;
    case LANGUAGE_DUTCH:
      engine->quote_style = QUOTES_DUTCH;
      break;
    case LANGUAGE_SWEDISH:
      engine->quote_style = QUOTES_SWEDISH;
      break;
    default:
      engine->quote_style = QUOTES_ENGLISH;
      break;
  }
}

void zrn_engine_clear(zrn_engine* engine) noexcept {
  if (engine == nullptr) return;
  if (token* root = engine->root) {
    // The blocks go first, each asked for ahead: the tree is likely cold.
    token* blocks = root->child;
    // Detaching the blocks makes the next call free the root alone; left attached, they would be
    // freed there and again by drop_block_chain().
    root->child = nullptr;
    token_drop_tree(root);
    markup::drop_block_chain(blocks);
  }
  engine->root = nullptr;
  // The hook is null until something sets it, as on an engine that was only built.
  if (engine->release_exports != nullptr) engine->release_exports(engine);
  zrn_metadata_release(engine);
  // These four stacks only point into the tree freed above, so resetting the count is enough to
  // drop the stale pointers, and their storage stays for the next parse.
  engine->critic_tokens->count = 0;
  engine->definition_blocks->count = 0;
  engine->headers->count = 0;
  engine->tables->count = 0;
}

void zrn_engine_dispose(zrn_engine* engine, bool free_source) noexcept {
  if (engine == nullptr) return;
  // Must come before the frees below, because clearing still writes to the stacks and may call the
  // export hook with the whole record.
  zrn_engine_clear(engine);
  if (free_source && engine->source != nullptr) d_string_free(engine->source, true);
  pair_table_free(engine->critic_pairs);
  pair_table_free(engine->comment_pairs);
  pair_table_free(engine->bracket_pairs);
  pair_table_free(engine->emphasis_pairs);
  for (stack** s : engine_stacks(engine)) stack_free(*s);
  std::free(engine);
}

DString* zrn_engine_source_text(zrn_engine* engine) noexcept {
  return engine != nullptr ? engine->source : nullptr;
}

token* zrn_engine_tree_root(zrn_engine* engine) noexcept {
  return engine != nullptr ? engine->root : nullptr;
}

namespace {
// The member to read is a template argument, so the null check is written once for all the list
// accessors below.
template <stack* zrn_engine::*List>
stack* engine_list(zrn_engine* engine) noexcept {
  return engine != nullptr ? engine->*List : nullptr;
}
}  // namespace

stack* zrn_engine_headers(zrn_engine* e) noexcept { return engine_list<&zrn_engine::headers>(e); }
stack* zrn_engine_critic_tokens(zrn_engine* e) noexcept {
  return engine_list<&zrn_engine::critic_tokens>(e);
}
stack* zrn_engine_abbreviations(zrn_engine* e) noexcept {
  return engine_list<&zrn_engine::abbreviations>(e);
}
stack* zrn_engine_citations(zrn_engine* e) noexcept {
  return engine_list<&zrn_engine::citations>(e);
}
stack* zrn_engine_footnotes(zrn_engine* e) noexcept {
  return engine_list<&zrn_engine::footnotes>(e);
}
stack* zrn_engine_glossary(zrn_engine* e) noexcept { return engine_list<&zrn_engine::glossary>(e); }
stack* zrn_engine_links(zrn_engine* e) noexcept { return engine_list<&zrn_engine::links>(e); }
stack* zrn_engine_metadata(zrn_engine* e) noexcept { return engine_list<&zrn_engine::metadata>(e); }

asset_map* zrn_engine_assets(zrn_engine* engine) noexcept {
  return engine != nullptr ? static_cast<asset_map*>(engine->assets) : nullptr;
}

// A null engine gives 0, which looks the same as an engine built without flags.
std::uint64_t zrn_engine_flags(zrn_engine* engine) noexcept {
  return engine != nullptr ? engine->flags : 0;
}
