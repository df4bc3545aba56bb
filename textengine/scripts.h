// scripts.h: expansions computed by Lua scripts in a sandbox.
//
// Each run gets a fresh Lua state whose script sees only a whitelist of
// standard functions and four functions that read the handle's text,
// selection and clipboard; nothing of a run survives it. A run is bounded:
// it stops after a fixed number of steps (Lua instructions and steps of the
// pattern matcher of find, match, gmatch and gsub together) or when its
// allocations pass a fixed budget, and then yields no text at all.
#ifndef TEXTENGINE_SCRIPTS_H_
#define TEXTENGINE_SCRIPTS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textengine/handle.h"

// Runs the script for an expansion that replaces the bytes (offset, length).
// Returns the script's last value as text when it is a string or a number, the
// error message when the script fails or does not compile, and null when it
// returns something else, when a limit stopped it, or without handle or script.
// The caller frees the result with free().
char* qv_run_script(_Quivera* handle, const char* script, uint64_t offset,
                    uint64_t length) noexcept;

namespace textengine {

// Steps a run may take, bytes its Lua state may hold, and the wall-clock time
// it may last (library calls such as table.insert do work the step count does
// not see; the time limit bounds them).
inline constexpr uint64_t kScriptStepLimit = 5'000'000;
inline constexpr std::size_t kScriptMemoryLimit = 32u << 20;
inline constexpr std::chrono::milliseconds kScriptTimeLimit{1000};

struct script_outcome {
  bool stopped = false;             // a limit ended the run; nothing is inserted
  std::optional<std::string> text;  // the value to insert, when there is one
};

// The run may last `time_limit` (tests of other limits give a long one, so
// that a slow machine never stops them).
script_outcome run_script(_Quivera* handle, std::string_view script, uint64_t offset,
                          uint64_t length,
                          std::chrono::milliseconds time_limit = kScriptTimeLimit) noexcept;

}  // namespace textengine

#endif  // TEXTENGINE_SCRIPTS_H_
