/*
 * Serves the walk's two fallbacks: the source span of a too deep chain, and the report of a kind
 * without a rule.
 */
#include "markup/writers/token_rules.h"

#include <cstdio>

namespace markup {

std::string_view chain_source(const char* source, const token* head) noexcept {
  // `head` must not be null; `export_chain_with` checks it first.
  std::uint64_t end = head->start + head->length;
  for (const token* t = head->next; t; t = t->next) end = std::max(end, t->start + t->length);
  return {source + head->start, std::size_t(end - head->start)};
}

void report_unknown_kind(const char* source, const token* t) noexcept {
  std::fprintf(stderr, "Unknown token type: %d (%lu:%lu)\n", t->type,
               static_cast<unsigned long>(t->start), static_cast<unsigned long>(t->length));
  token_describe(t, source);
}

}  // namespace markup
