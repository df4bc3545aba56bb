// outline_fixture.h: exports to OPML and iThoughts, reading them back, and a
// well-formedness check of the XML by expat.
#ifndef TESTS_MARKUP_WRITERS_OUTLINE_FIXTURE_H_
#define TESTS_MARKUP_WRITERS_OUTLINE_FIXTURE_H_

#include <expat.h>

#include <cstdint>
#include <string>

#include "markup/files.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"

namespace outline_test {

inline std::string take(DString* out) {
  std::string text = out ? std::string(out->text, out->length) : "<null>";
  d_string_free(out, true);
  return text;
}

inline std::string export_as(const std::string& text, int format, std::uint64_t flags = 0) {
  return take(zrn_text_export_data(text.c_str(), flags, format, 0, nullptr));
}

inline std::string from_opml(const std::string& xml) {
  return take(zrn_text_from_opml(xml.c_str()));
}

inline std::string from_itmz(const std::string& archive) {
  DString* bytes = d_string_new("");
  d_string_append_bytes(bytes, archive.data(), archive.size());
  std::string text = take(zrn_dstring_from_itmz(bytes));
  d_string_free(bytes, true);
  return text;
}

// The "mapdata.xml" member of an archive, or "<missing>".
inline std::string map_xml(const std::string& archive) {
  DString* out = d_string_new("");
  bool found = zip_extract_member(archive.data(), archive.size(), "mapdata.xml", out);
  std::string text = found ? std::string(out->text, out->length) : "<missing>";
  d_string_free(out, true);
  return text;
}

// An archive holding the given members, deflated.
inline std::string archive_of(std::initializer_list<std::pair<const char*, std::string>> members) {
  zip_heap_writer* writer = zip_new_heap_writer();
  for (const auto& [name, bytes] : members)
    zip_writer_add(writer, name, bytes.data(), bytes.size(), 9);
  return take(zip_writer_finish(writer));
}

// Empty when the text is well-formed XML, else expat's complaint.
inline std::string xml_error(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::string error;
  if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK)
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  return error;
}

}  // namespace outline_test

#endif  // TESTS_MARKUP_WRITERS_OUTLINE_FIXTURE_H_
