// support_files.h: the reading of support files lives in the core platform
// layer (platform/support_files.h), where every layer that reads them can
// reach it; this header includes it.
#ifndef PLATFORM_WIDGETS_SUPPORT_FILES_H_
#define PLATFORM_WIDGETS_SUPPORT_FILES_H_

#include "platform/support_files.h"

#endif  // PLATFORM_WIDGETS_SUPPORT_FILES_H_
