#include "markup/writers/token_rules.h"

#include <cstdio>

namespace markup {

void report_unknown_kind(const char* source, const token* t) noexcept {
  std::fprintf(stderr, "Unknown token type: %d (%lu:%lu)\n", t->type,
               static_cast<unsigned long>(t->start), static_cast<unsigned long>(t->length));
  token_describe(t, source);
}

}  // namespace markup
