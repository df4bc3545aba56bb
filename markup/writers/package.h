// package.h: what the zipped packages (EPUB, TextBundle, OpenDocument) share:
// reading the assets of the last export, pointing references to assets that
// could not be stored back at their addresses, and writing a package to a
// file.
#ifndef MARKUP_WRITERS_PACKAGE_H_
#define MARKUP_WRITERS_PACKAGE_H_

#include <string>
#include <string_view>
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

// The text with every reference to an asset that the package lacks turned
// back into the asset's own address, so a reader finds the image where the
// document put it rather than a member that is not there. A reference is
// `attribute` (up to and including its opening quote), `folder` and the
// asset's name; the address is written with `escape`.
std::string package_restore_missing_addresses(std::string_view text, const package_assets& assets,
                                              std::string_view attribute, std::string_view folder,
                                              void (*escape)(DString*, std::string_view));

// Writes the bytes to `path`; false, reported as "path: reason", when it
// cannot.
bool package_write_file(const char* path, const DString* bytes) noexcept;

#endif  // MARKUP_WRITERS_PACKAGE_H_
