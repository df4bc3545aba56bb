// json_strict_internal.h: the JSON reader behind theme and expansions files.
//
// Stricter than the library's default: a leading UTF-8 byte-order mark is
// skipped, comments are refused, and an object that names one member twice
// fails the whole parse. Nesting deeper than a fixed limit fails too, so a
// hostile file cannot exhaust the stack of a later recursive walk.
#ifndef TEXTENGINE_JSON_STRICT_INTERNAL_H_
#define TEXTENGINE_JSON_STRICT_INTERNAL_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace textengine {

// The parsed value, or nothing when the text is not strict JSON. Never throws.
std::optional<nlohmann::json> parse_strict_json(std::string_view text) noexcept;

// The member of an object looked up by its exact name, or null when the value
// is not an object or lacks the member.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name) noexcept;

// The member `name` of `object` as a float; false when it is absent, not a
// number, or a number no float holds (1e300, or one that parsed as infinite),
// which readers ignore like a member of the wrong type.
bool json_float_member(const nlohmann::json& object, std::string_view name, float& out) noexcept;

// The whole contents of a regular file (less a leading byte-order mark);
// nothing when it cannot be opened or read, or when it is larger than `limit`
// bytes: then "Skipping the <kind> file '<path>': it is larger than <limit>
// bytes." goes to standard error, and nothing of it is read.
std::optional<std::string> read_whole_file(const char* path, std::uint64_t limit,
                                           const char* kind) noexcept;

}  // namespace textengine

#endif  // TEXTENGINE_JSON_STRICT_INTERNAL_H_
