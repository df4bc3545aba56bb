// writer_output_dump.cpp: writes one export of a file (format and extension
// flags given) to standard output, so that the writers of two builds can be
// compared byte for byte. Packages are zipped with the time of writing; the
// comparison reads their entries instead (tools/writer_output_compare).
//
// Build it against a Release tree:
//   b=build/release
//   libs="$b/markup/writers/libmarkup_writers.a $b/markup/libmarkup.a -lzip -lexpat -lpthread"
//   c++ -O2 -std=c++20 -I. -I$b tools/writer_output_dump.cpp $libs -o /tmp/writer_dump
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "markup/d_string.h"
#include "markup/writers/convert.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s file flags format\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::uint64_t flags = std::strtoull(argv[2], nullptr, 0);
  const int format = std::atoi(argv[3]);
  DString* out = zrn_text_export_data(text.c_str(), flags, format, 0, nullptr);
  if (out == nullptr) {
    std::puts("(null)");
    return 0;
  }
  std::fwrite(out->text, 1, out->length, stdout);
  d_string_free(out, true);
  return 0;
}
