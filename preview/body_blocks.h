// body_blocks.h: a page body split into its top-level blocks, and the run of
// blocks that changed between two bodies. Pages are UTF-8; the markup that
// separates blocks is ASCII, so the split never decodes. Pure functions;
// thread-safe.
//
// A block is one top-level node as the page's parser makes it: an element with
// everything up to its matching end tag, a run of text, or a comment. The body
// is self-contained when every top-level element closes itself, so that each
// block parses alone to the node the whole body gives; raw HTML that opens an
// element another block closes (or never closes) is not, and such a body only
// travels whole.
#ifndef PREVIEW_BODY_BLOCKS_H_
#define PREVIEW_BODY_BLOCKS_H_

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <utility>
#include <vector>

namespace preview {

// The offsets of the text between the first "<body>" and the first "</body>"
// after it; nothing when either is missing (a body tag with attributes is no
// "<body>").
std::optional<std::pair<qsizetype, qsizetype>> bodyRange(QByteArrayView page);

// A page with its body split into blocks. The page's bytes are shared, not copied.
struct BodyBlocks {
  QByteArray page;
  // Offsets into the page: block i is [bounds[i], bounds[i + 1]); the first is
  // the body's start, the last its end.
  std::vector<qsizetype> bounds;

  qsizetype size() const { return bounds.empty() ? 0 : qsizetype(bounds.size()) - 1; }
  QByteArrayView block(qsizetype i) const {
    return QByteArrayView(page).sliced(bounds[std::size_t(i)],
                                       bounds[std::size_t(i) + 1] - bounds[std::size_t(i)]);
  }
  QByteArrayView body() const {
    return QByteArrayView(page).sliced(bounds.front(), bounds.back() - bounds.front());
  }
};

// The body's blocks; nothing without a body or when it is not self-contained.
std::optional<BodyBlocks> splitBody(const QByteArray& page);
// The same result, splitting only where the page differs from the one `before`
// was split from: the cost follows the size of the edit, plus one comparison
// of the texts.
std::optional<BodyBlocks> splitBody(const QByteArray& page, const BodyBlocks& before);

// Blocks start .. start + removed - 1 of the old list become blocks
// start .. start + added - 1 of the new one.
struct BlockPatch {
  qsizetype start = 0;
  qsizetype removed = 0;
  qsizetype added = 0;
};

// The changed run between two block lists (nothing removed or added when they
// are equal), or nothing when more than half of the blocks changed.
std::optional<BlockPatch> patchBetween(const BodyBlocks& before, const BodyBlocks& after);

// The changed run split into the runs of changed blocks between unchanged
// ones, in order; a run's start counts in the list the runs ahead of it made
// (the new one's index). A caret moved far keeps the blocks in between.
// Nothing when more than half of the blocks changed.
std::optional<std::vector<BlockPatch>> patchesBetween(const BodyBlocks& before,
                                                      const BodyBlocks& after);

}  // namespace preview

#endif  // PREVIEW_BODY_BLOCKS_H_
