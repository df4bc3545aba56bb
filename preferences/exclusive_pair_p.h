// exclusive_pair_p.h: two boolean keys that must never both be on: turning one
// on turns the other off; turning one off changes nothing.
#ifndef PREFERENCES_EXCLUSIVE_PAIR_P_H_
#define PREFERENCES_EXCLUSIVE_PAIR_P_H_

#include <QString>

#include "platform/user_defaults.h"

namespace preferences {

inline void keepExclusive(const QString& changed, const QString& other) {
  auto& defaults = platform::UserDefaults::standard();
  if (defaults.boolValue(changed)) defaults.setValue(other, false);
}

}  // namespace preferences

#endif  // PREFERENCES_EXCLUSIVE_PAIR_P_H_
