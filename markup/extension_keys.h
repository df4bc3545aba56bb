// extension_keys.h: the extension flags that settings switch, each stored
// under the flag's own name ("EXT_SMART"), and the flag set that a group of
// such settings composes.
#ifndef MARKUP_EXTENSION_KEYS_H_
#define MARKUP_EXTENSION_KEYS_H_

#include <cstdint>

#include "markup/engine.h"

namespace markup {

struct ExtensionKey {
  const char* key;
  std::uint64_t bit;
};

inline constexpr ExtensionKey kExtensionKeys[] = {
    {"EXT_COMPATIBILITY", EXT_COMPATIBILITY},
    {"EXT_COMPLETE", EXT_COMPLETE},
    {"EXT_SNIPPET", EXT_SNIPPET},
    {"EXT_SMART", EXT_SMART},
    {"EXT_NOTES", EXT_NOTES},
    {"EXT_NO_LABELS", EXT_NO_LABELS},
    {"EXT_CRITIC", EXT_CRITIC},
    {"EXT_CRITIC_ACCEPT", EXT_CRITIC_ACCEPT},
    {"EXT_CRITIC_REJECT", EXT_CRITIC_REJECT},
    {"EXT_RANDOM_FOOT", EXT_RANDOM_FOOT},
    {"EXT_TRANSCLUDE", EXT_TRANSCLUDE},
    {"EXT_RANDOM_LABELS", EXT_RANDOM_LABELS},
};

// Compatibility mode's fixed set: plain Markdown, no labels and bit 0x100.
inline constexpr std::uint64_t kCompatibilityExtensions = EXT_COMPATIBILITY | EXT_NO_LABELS | 0x100;
static_assert(kCompatibilityExtensions == 0x121);

// The flags of the settings: compatibility's fixed set while
// "EXT_COMPATIBILITY" is on, else every flag whose setting is on.
// `isOn(const char* key)` reads one setting.
template <class IsOn>
std::uint64_t extensionsFromSettings(IsOn&& isOn) {
  if (isOn(kExtensionKeys[0].key)) return kCompatibilityExtensions;
  std::uint64_t flags = 0;
  for (const ExtensionKey& k : kExtensionKeys)
    if (isOn(k.key)) flags |= k.bit;
  return flags;
}

}  // namespace markup

#endif  // MARKUP_EXTENSION_KEYS_H_
