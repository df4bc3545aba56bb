// Fuzz target: the first two bytes choose extension flags and the language,
// the rest is the text. The text is parsed and exported to HTML under the
// chosen flags and under two fixed combinations, to LaTeX, Beamer and Memoir
// under the chosen flags, and its CriticMarkup changes are accepted and
// rejected; everything is freed. The flat and the zipped OpenDocument exports
// must be well-formed XML whenever the text is valid UTF-8 without raw blocks
// (which are copied as they are).
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "markup/char_class.h"
#include "markup/critic.h"
#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/files.h"
#include "markup/writers/convert.h"

namespace {

// Inputs above this size spend the fuzzer's time on throughput, not paths.
constexpr std::size_t kMaxInput = 1 << 16;

constexpr std::uint64_t kFlagBits[] = {EXT_COMPATIBILITY, EXT_COMPLETE,      EXT_SNIPPET,
                                       EXT_SMART,         EXT_NOTES,         EXT_NO_LABELS,
                                       EXT_CRITIC,        EXT_CRITIC_ACCEPT, EXT_CRITIC_REJECT,
                                       EXT_RANDOM_FOOT,   EXT_RANDOM_LABELS};

std::uint64_t flags_from(std::uint16_t bits) {
  std::uint64_t flags = 0;
  for (std::size_t i = 0; i < sizeof kFlagBits / sizeof kFlagBits[0]; ++i)
    if (bits & (1u << i)) flags |= kFlagBits[i];
  return flags;
}

void export_once(const std::string& text, std::uint64_t flags, int format, int language) {
  DString* out = zrn_text_export_data(text.c_str(), flags, format, language, nullptr);
  if (out) d_string_free(out, true);
}

void require_well_formed(const char* bytes, std::size_t length, const char* what) {
  xmlDocPtr doc = xmlReadMemory(bytes, int(length), what, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    std::fprintf(stderr, "%s is not well-formed XML\n", what);
    std::abort();
  }
  xmlFreeDoc(doc);
}

void export_opendocument(const std::string& text, std::uint64_t flags, int language) {
  const bool checked = !utf8_find_invalid(text.c_str()) && text.find("{=") == std::string::npos;
  DString* flat = zrn_text_export_data(text.c_str(), flags, OUTPUT_FODT, language, nullptr);
  if (flat && checked) require_well_formed(flat->text, flat->length, "flat document");
  if (flat) d_string_free(flat, true);
  DString* zip = zrn_text_export_data(text.c_str(), flags, OUTPUT_ODT, language, nullptr);
  if (zip && checked) {
    DString* content = d_string_new("");
    if (!zip_extract_member(zip->text, zip->length, "content.xml", content)) std::abort();
    require_well_formed(content->text, content->length, "content.xml");
    d_string_free(content, true);
  }
  if (zip) d_string_free(zip, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const std::uint16_t bits = std::uint16_t(data[0] | (data[1] << 8));
  const int language = (data[1] >> 5) & 7;
  // Text arguments are NUL-terminated: an embedded NUL ends the text.
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  export_once(text, flags_from(bits), OUTPUT_HTML, language);
  export_once(text, EXT_NOTES | EXT_SMART | EXT_CRITIC | EXT_COMPLETE, OUTPUT_HTML_ASSETS, 0);
  export_once(text, EXT_COMPATIBILITY, OUTPUT_HTML, 0);
  export_opendocument(text, flags_from(bits), language);
  for (int format : {OUTPUT_LATEX, OUTPUT_BEAMER, OUTPUT_MEMOIR})
    export_once(text, flags_from(bits), format, language);

  DString* s = d_string_new(text.c_str());
  critic_accept_all(s);
  d_string_free(s, true);
  s = d_string_new(text.c_str());
  critic_reject_all(s);
  d_string_free(s, true);
  return 0;
}
