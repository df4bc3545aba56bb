// app_environment.h: the application's name, where its files live, the system
// log stand-in and the time the system booted. Thread-safe.
#ifndef PLATFORM_APP_ENVIRONMENT_H_
#define PLATFORM_APP_ENVIRONMENT_H_

#include <QString>
#include <cstdint>

namespace platform {

// "Quivera".
QString applicationName();
// "Zarnith Software": the name of the support folder and of the settings folder.
QString organizationName();

// The user's XDG data folder ($XDG_DATA_HOME, else ~/.local/share): the folder
// that holds the support folder.
QString applicationSupportPath();
// applicationSupportPath() followed by "Zarnith Software".
QString supportFolderPath();
// The settings file: "Zarnith Software/Quivera.json" under the user's XDG config
// folder ($XDG_CONFIG_HOME, else ~/.config).
QString settingsFilePath();

// Writes one line "Quivera[pid]: text" to standard error (printf-style format).
void systemLog(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Seconds since the epoch at which the system booted; 0 when unknown.
std::int64_t bootTime() noexcept;

}  // namespace platform

#endif  // PLATFORM_APP_ENVIRONMENT_H_
