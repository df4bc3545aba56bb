// odf_fixture.h: OpenDocument exports of small texts, and the outside checks
// the tests run on them: xmllint for well-formedness and, where a Debian
// package ships it, the OpenDocument 1.2 schema.
#ifndef TESTS_MARKUP_WRITERS_ODF_FIXTURE_H_
#define TESTS_MARKUP_WRITERS_ODF_FIXTURE_H_

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "markup/files.h"
#include "package_fixture.h"

class OdfFolder : public PackageFolder {
 protected:
  // The body alone: the text form of the conversion, without the package.
  static std::string body(const std::string& text, std::uint64_t flags = EXT_NOTES | EXT_SMART) {
    char* out = zrn_text_export_text(text.c_str(), flags, OUTPUT_FODT, 0);
    std::string s = out ? out : "";
    std::free(out);
    return s;
  }

  // The command's output (standard error included) and its exit status.
  static std::string run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "cannot run: " + command;
    std::array<char, 4096> block;
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), pipe)) > 0;)
      output.append(block.data(), n);
    *status = pclose(pipe);
    return output;
  }

  // Writes `bytes` under the folder and returns the path.
  std::string save(const std::string& name, const std::string& bytes) {
    write(name, bytes);
    return dir_ + "/" + name;
  }

  // The OpenDocument 1.2 schema, taken from the jar of the Debian package that
  // ships it; empty when it is not installed.
  std::string schema() {
    for (const char* jar :
         {"/usr/share/java/jOpenDocument-1.3.jar", "/usr/share/java/jOpenDocument.jar"}) {
      DString* bytes = read_file_text(jar);
      if (!bytes) continue;
      DString* rng = d_string_new("");
      const bool found =
          zip_extract_member(bytes->text, bytes->length,
                             "org/jopendocument/dom/oofficeDTDs/OpenDocument-v1.2-schema.rng", rng);
      std::string text(rng->text, rng->length);
      d_string_free(rng, true);
      d_string_free(bytes, true);
      if (found) return save("odf-1.2.rng", text);
    }
    return "";
  }

  // xmllint's verdict on the XML document at `path`: "" when it is well-formed
  // and, with a schema, valid; the report otherwise.
  static std::string xml_problems(const std::string& path, const std::string& schema = "") {
    int status = 0;
    std::string command = "xmllint --noout ";
    if (!schema.empty()) command += "--relaxng '" + schema + "' ";
    std::string report = run(command + "'" + path + "'", &status);
    return status == 0 ? "" : report;
  }
};

#endif  // TESTS_MARKUP_WRITERS_ODF_FIXTURE_H_
