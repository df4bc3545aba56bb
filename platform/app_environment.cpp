#include "platform/app_environment.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace platform {
namespace {

// The XDG base folder named by the variable, else the fallback below the home folder.
QString xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Relative values are invalid by the XDG rules and ignored.
  if (value && value[0] == '/') return QDir::cleanPath(QString::fromLocal8Bit(value));
  return QDir::cleanPath(QDir::homePath() + "/" + fallback);
}

}  // namespace

QString applicationName() { return QStringLiteral("Quivera"); }
QString organizationName() { return QStringLiteral("Zarnith Software"); }

QString applicationSupportPath() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

QString supportFolderPath() { return applicationSupportPath() + "/" + organizationName(); }

QString settingsFilePath() {
  return xdgFolder("XDG_CONFIG_HOME", ".config") + "/" + organizationName() + "/" +
         applicationName() + ".json";
}

void systemLog(const char* format, ...) noexcept {
  static std::mutex mutex;  // one line at a time
  va_list args;
  va_start(args, format);
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "Quivera[%d]: ", int(getpid()));
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

std::int64_t bootTime() noexcept {
  try {
    std::ifstream stat("/proc/stat");
    std::string word;
    while (stat >> word) {
      if (word == "btime") {
        std::int64_t seconds = 0;
        stat >> seconds;
        return stat ? seconds : 0;
      }
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace platform
