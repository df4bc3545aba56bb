// elastic_tabstops.h: the one entry point through which the text storage
// realigns elastic tab stops at the end of each editing pass. The layout code
// installs the aligner; until one is installed the call does nothing.
// Main thread only.
#ifndef EDITOR_STORAGE_ELASTIC_TABSTOPS_H_
#define EDITOR_STORAGE_ELASTIC_TABSTOPS_H_

#include <cstdint>

#include "platform/text/text_values.h"

namespace editor {

class QVTextStorage;

class QVElasticTabstops {
 public:
  using Aligner = void (*)(QVTextStorage& storage, platform::TextRange range,
                           std::uint64_t writingDirection, double minCellWidth);

  // Sets the tab stops of the paragraphs of range in storage.
  static void alignTabStops(QVTextStorage& storage, platform::TextRange range,
                            std::uint64_t writingDirection, double minCellWidth);
  // Installs the aligner (null removes it).
  static void setAligner(Aligner aligner);
};

}  // namespace editor

#endif  // EDITOR_STORAGE_ELASTIC_TABSTOPS_H_
