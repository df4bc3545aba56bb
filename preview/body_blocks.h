// body_blocks.h: a page body split into its top-level blocks, and the run of
// blocks that changed between two bodies. Pure functions; thread-safe.
//
// A block is one top-level node as the page's parser makes it: an element with
// everything up to its matching end tag, a run of text, or a comment. The body
// is self-contained when every top-level element closes itself, so that each
// block parses alone to the node the whole body gives; raw HTML that opens an
// element another block closes (or never closes) is not, and such a body only
// travels whole.
#ifndef PREVIEW_BODY_BLOCKS_H_
#define PREVIEW_BODY_BLOCKS_H_

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace preview {

// The text between the first "<body>" and the first "</body>" after it;
// nothing when either is missing (a body tag with attributes is no "<body>").
std::optional<QStringView> bodyOfPage(QStringView html);

// The body's blocks in order; nothing when the body is not self-contained.
std::optional<QStringList> splitBody(QStringView body);

// Blocks start .. start + removed - 1 of the old list become `inserted`.
struct BlockPatch {
  qsizetype start = 0;
  qsizetype removed = 0;
  QStringList inserted;
};

// The changed run between two block lists (empty when they are equal), or
// nothing when more than half of the blocks changed.
std::optional<BlockPatch> patchBetween(const QStringList& before, const QStringList& after);

}  // namespace preview

#endif  // PREVIEW_BODY_BLOCKS_H_
