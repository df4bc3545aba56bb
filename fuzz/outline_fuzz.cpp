// Fuzz target: the OPML and iThoughts readers and the OPML writer. The first
// byte chooses the reader: bit 0 an iThoughts map, bit 1 (with bit 0) the
// map's XML itself rather than an archive holding it; the rest is the input.
// Whatever comes back is parsed and exported again, so that a converted
// outline goes on through the engine like any text. The rest is also written
// as OPML as if it were markup, and that OPML must be well-formed XML whatever
// bytes the text holds. An export refused (for lack of token space) gives
// nothing, and is skipped as the program skips it.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.h"
#include "markup/readers/outline_readers.h"
#include "markup/writers/convert.h"

namespace {

void check_well_formed(const DString* xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(parser, xml->text, static_cast<int>(xml->length), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok) __builtin_trap();
}

DString* from_map_xml(const DString* input) {
  const std::optional<std::string> markup =
      markup::itmz_map_to_markup({input->text, static_cast<std::size_t>(input->length)});
  if (!markup) return nullptr;
  DString* out = d_string_new("");
  d_string_append_bytes(out, markup->data(), markup->size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool map = data[0] & 1;
  const bool map_xml = map && (data[0] & 2);
  DString* input = d_string_new("");
  d_string_append_bytes(input, reinterpret_cast<const char*>(data + 1), size - 1);
  DString* markup = map_xml ? from_map_xml(input)
                    : map   ? zrn_dstring_from_itmz(input)
                            : zrn_dstring_from_opml(input);
  if (markup) {
    DString* back = zrn_dstring_export_data(markup, 0, map ? OUTPUT_ITMZ : OUTPUT_OPML, 0, nullptr);
    d_string_free(back, true);
    d_string_free(markup, true);
  }
  // The same input through the parse's own conversion.
  if (!map_xml) {
    DString* html = zrn_dstring_export_data(input, map ? EXT_INPUT_ITMZ : EXT_INPUT_OPML,
                                            OUTPUT_HTML, 0, nullptr);
    d_string_free(html, true);
  }
  if (DString* written = zrn_dstring_export_data(input, 0, OUTPUT_OPML, 0, nullptr)) {
    check_well_formed(written);
    d_string_free(written, true);
  }
  d_string_free(input, true);
  return 0;
}
