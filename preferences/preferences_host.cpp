/*
 * Keeps one process-wide host pointer, so preferencesHost() yields a usable reference with or
 * without an installed host.
 */
#include "preferences/preferences_host.h"

#include "platform/app_environment.h"

namespace preferences {
namespace {

PreferencesHost*& installed() {
  static PreferencesHost* host = nullptr;
  return host;
}

}  // namespace

void PreferencesHost::showLastMessage() {
  platform::systemLog("AnnouncementHelper not configured");
}
void PreferencesHost::loadSignup() { platform::systemLog("AnnouncementHelper not configured"); }

// The host must stay alive until it is replaced or reset with null.
void setPreferencesHost(PreferencesHost* host) { installed() = host; }

PreferencesHost& preferencesHost() {
  static PreferencesHost fallback;
  return installed() ? *installed() : fallback;
}

}  // namespace preferences
