/*
 * Builds benchmark input and reads memory figures through Linux and glibc calls. The generator
 * writes a fixed metadata block, then appends numbered copies of one section until the text
 * reaches the requested size, so equal sizes give equal text. The two measures share no state with
 * it.
 */
#include "bench/bench_support.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace bench_support {

namespace {

constexpr std::string_view kMetadata =
    "Title: Generated benchmark document\n"
    "Author: Bench Writer\n"
    "Date: 2026-12-14\n"
    "Base Header Level: 1\n"
    "\n";

// One section; {n} is not substituted, the text repeats as it stands except
// for the section number appended to headings, labels and notes.
void append_section(std::string& out, std::size_t n) {
  // The number keeps labels unique: in section 7, [ref7] and [^n7] resolve to the definitions at
  // that section's end.
  const std::string id = std::to_string(n);
  out += "# Section " + id + " heading\n\n";
  out +=
      "A paragraph with *emphasis*, **strong text**, `inline code` and a "
      "[link](http://example.com/page" +
      id +
      " \"Title\") to somewhere. It "
      "goes on for a while, with plain words that need no markup at all, so "
      "that the text looks like prose[^n" +
      id +
      "].\n"
      "A second line of the same paragraph with _underscored emphasis_ and "
      "a reference [label][ref" +
      id + "].\n\n";
  out += "## Lists in " + id + "\n\n";
  out +=
      "* First item with **bold**\n"
      "* Second item\n"
      "    1. Nested ordered item\n"
      "    2. Another nested item with `code`\n"
      "        * Third level\n"
      "* Third item\n\n";
  out +=
      "> A block quote with *emphasis*\n"
      "> spanning two lines.\n\n";
  out +=
      "| Name | Value | Notes |\n"
      "|:-----|------:|:-----:|\n"
      "| alpha | 1 | first |\n"
      "| beta | 22 | *second* |\n"
      "| gamma | 333 | third |\n\n";
  out +=
      "```cpp\n"
      "int main() {\n"
      "  return 0;\n"
      "}\n"
      "```\n\n";
  out += "[ref" + id + "]: http://example.com/ref" + id + " \"Reference\"\n\n";
  out += "[^n" + id + "]: The footnote text of section " + id + ".\n\n";
}

}  // namespace

std::string generate_document(std::size_t bytes) {
  std::string out;
  // The last section may overshoot the target, but one section is far below 4096 bytes, so
  // appending never reallocates.
  out.reserve(bytes + 4096);
  out += kMetadata;
  for (std::size_t n = 1; out.size() < bytes; ++n) append_section(out, n);
  return out;
}

double resident_mb() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  // The first two fields are total and resident size in pages; a failed open or parse yields 0.
  // With 4096-byte pages, 25600 resident pages give 100 MB.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double heap_mb() {
  // Large blocks that malloc maps directly are counted only in hblkhd, so both fields are summed.
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1 << 20);
}

}  // namespace bench_support
