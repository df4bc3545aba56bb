// Fuzz target: the input is a zip archive held in memory. One member is read
// by name and the whole archive is unpacked into a fresh folder, which is
// removed again; corrupt, truncated and hostile archives must fail cleanly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "markup/d_string.h"
#include "markup/files.h"

namespace {

// The folder that receives the unpacked members, made once per process.
const std::string& scratch_folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zip_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp/zip_fuzz") + "/out";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  for (const char* name : {"mimetype", "text.markdown"}) {
    DString* out = d_string_new("");
    zip_extract_member(bytes, size, name, out);
    d_string_free(out, true);
  }
  const std::string& folder = scratch_folder();
  zip_extract_all(bytes, size, folder.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
