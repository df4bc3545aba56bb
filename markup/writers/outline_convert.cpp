// outline_convert.cpp: the conversion interface's OPML and iThoughts input.
#include <optional>
#include <string>
#include <string_view>

#include "markup/engine_internal.h"
#include "markup/readers/outline_readers.h"
#include "markup/writers/convert.h"

namespace {

DString* dstring_of(std::string_view text) {
  DString* out = d_string_new("");
  // The length is passed because a view need not end in a zero byte.
  d_string_append_bytes(out, text.data(), text.size());
  return out;
}

// `decoded`: the text is UTF-8 already, whatever its declaration says.
// `keep_refused`: a refused text comes back as it was, else nothing does.
DString* from_opml(std::string_view text, bool decoded, bool keep_refused) {
  std::optional<std::string> markup =
      decoded ? markup::opml_text_to_markup(text) : markup::opml_to_markup(text);
  // Only a missing result counts as refused; markup that is present but empty is returned as an
  // empty string.
  if (!markup && !keep_refused) return nullptr;
  return dstring_of(markup ? std::string_view(*markup) : text);
}

// Extracts the map XML first and converts it second, and the two steps fail differently. When no
// XML comes out, the result is null even with keep_refused, while a map that is refused comes back
// as its XML, not as the archive bytes.
DString* from_itmz(std::string_view archive, bool keep_refused,
                   std::uint64_t limit = kZipTextMemberLimit, std::uint64_t* too_large = nullptr) {
  std::optional<std::string> xml = markup::itmz_map_xml(archive, limit, too_large);
  if (!xml) return nullptr;
  std::optional<std::string> markup = markup::itmz_map_to_markup(*xml);
  if (!markup && !keep_refused) return nullptr;
  return dstring_of(markup ? *markup : *xml);
}

// The view shares the string's bytes, so the string must stay alive and unchanged while the view
// is used.
std::string_view view_of(const DString* text) {
  return {text->text, static_cast<std::size_t>(text->length)};
}

// Nothing thrown leaves the interface: a failed conversion gives null.
template <class Convert>
DString* guarded(Convert convert) noexcept {
  // The callers are noexcept, so an exception that got past this point would end the program.
  try {
    return convert();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// The view is built by scanning for the zero byte, so the text stops at the first one.
DString* zrn_text_from_opml(const char* text) noexcept {
  return text ? guarded([&] { return from_opml(text, true, true); }) : nullptr;
}

DString* zrn_text_from_opml_or_null(const char* text) noexcept {
  return text ? guarded([&] { return from_opml(text, true, false); }) : nullptr;
}

DString* zrn_dstring_from_opml(DString* text) noexcept {
  return text ? guarded([&] { return from_opml(view_of(text), false, true); }) : nullptr;
}

DString* zrn_engine_opml_to_markup(zrn_engine* engine) noexcept {
  return engine ? zrn_dstring_from_opml(engine->source) : nullptr;
}

DString* zrn_dstring_from_itmz(DString* archive) noexcept {
  return archive ? guarded([&] { return from_itmz(view_of(archive), true); }) : nullptr;
}

DString* zrn_dstring_from_itmz_or_null(DString* archive) noexcept {
  return archive ? guarded([&] { return from_itmz(view_of(archive), false); }) : nullptr;
}

DString* zrn_dstring_from_itmz_limited(DString* archive, std::uint64_t limit,
                                       std::uint64_t* too_large) noexcept {
  // Cleared before the null check, so the caller reads 0 and not a stale value when the archive is
  // null.
  if (too_large) *too_large = 0;
  return archive ? guarded([&] { return from_itmz(view_of(archive), false, limit, too_large); })
                 : nullptr;
}

DString* zrn_engine_itmz_to_markup(zrn_engine* engine) noexcept {
  return engine ? zrn_dstring_from_itmz(engine->source) : nullptr;
}
