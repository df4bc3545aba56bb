// qv_elastic_tabstops.h: the aligner behind QVElasticTabstops. Each run of
// adjacent lines that all have a cell in column n gets one tab stop for column
// n, just past the widest cell of that column in the run; the stops go into
// the paragraph styles of those lines. Columns are handled with a work list,
// so the depth of a table costs no stack. Main thread only.
#ifndef EDITOR_LAYOUT_QV_ELASTIC_TABSTOPS_H_
#define EDITOR_LAYOUT_QV_ELASTIC_TABSTOPS_H_

#include <cstdint>

#include "editor/storage/elastic_tabstops.h"
#include "platform/text/text_values.h"

namespace platform {
class TextStorage;
}

namespace editor::elastic {

// Installs alignTabStops as the storage's aligner (idempotent).
void install();

// Realigns every block that range touches, widened back to the nearest blank
// line's last block and forward to the first block before the next blank line.
void alignTabStops(QVTextStorage& storage, platform::TextRange range,
                   std::uint64_t writingDirection, double minCellWidth);
// The same over the whole text.
void alignAllTabStops(QVTextStorage& storage, std::uint64_t writingDirection, double minCellWidth);
// Sets the stops of column depth and every deeper column for the blocks of
// depth in range.
void configureTabStops(QVTextStorage& storage, int depth, platform::TextRange range,
                       std::uint64_t writingDirection, double minCellWidth);
// The width of column `column` over range: its widest cell, at least the
// zoomed minimum width; 0 for a column below 1.
double widthOfCell(int column, platform::TextRange range, const QVTextStorage& storage,
                   double minCellWidth);
// The typeset width of the characters of range in their own fonts.
double typesetWidth(const platform::TextStorage& storage, platform::TextRange range);

}  // namespace editor::elastic

#endif  // EDITOR_LAYOUT_QV_ELASTIC_TABSTOPS_H_
