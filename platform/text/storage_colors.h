// storage_colors.h: a text storage that keeps a background and a text colour
// of its own (for what it draws or hands on), set by whoever themes its view.
#ifndef PLATFORM_TEXT_STORAGE_COLORS_H_
#define PLATFORM_TEXT_STORAGE_COLORS_H_

#include "platform/text/text_values.h"

namespace platform {

class StorageColors {
 public:
  virtual ~StorageColors() = default;
  virtual void setBackgroundColor(Color color) = 0;
  virtual void setForegroundColor(Color color) = 0;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_STORAGE_COLORS_H_
