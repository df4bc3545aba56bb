// localization_tables_p.h: the string tables built into the program, one per
// file of resources/strings/ (generated at configure time).
#ifndef PLATFORM_LOCALIZATION_TABLES_P_H_
#define PLATFORM_LOCALIZATION_TABLES_P_H_

#include <span>

namespace platform {

struct LocalizationTable {
  const char* name;  // the file name without ".json"
  const char* json;
};

std::span<const LocalizationTable> localizationTables();

}  // namespace platform

#endif  // PLATFORM_LOCALIZATION_TABLES_P_H_
