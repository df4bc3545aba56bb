// package.h: what the zipped packages (EPUB, TextBundle) share: reading the
// assets of the last export and writing a package to a file.
#ifndef MARKUP_WRITERS_PACKAGE_H_
#define MARKUP_WRITERS_PACKAGE_H_

#include <vector>

#include "markup/assets.h"
#include "markup/d_string.h"

struct zrn_engine;

struct package_asset {
  asset_entry* entry;  // belongs to the engine's asset table
  DString* data;       // owned by the package_assets
};

// The engine's assets in table order, split into those read from `folder`
// (not empty) and those that could not be; each of the latter is reported as
// "Unable to store '<source>' in <package>".
struct package_assets {
  std::vector<package_asset> stored;
  std::vector<asset_entry*> missing;
  package_assets() = default;
  package_assets(const package_assets&) = delete;
  package_assets& operator=(const package_assets&) = delete;
  package_assets(package_assets&&) = default;
  ~package_assets();
};
package_assets package_read_assets(zrn_engine* engine, const char* folder,
                                   const char* package_name);

// Writes the bytes to `path`; false, reported as "path: reason", when it
// cannot.
bool package_write_file(const char* path, const DString* bytes) noexcept;

#endif  // MARKUP_WRITERS_PACKAGE_H_
