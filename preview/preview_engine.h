// preview_engine.h: what the preview needs of the window's markup engine
// wrapper. The wrapper announces a finished run by posting
// kEngineUpdatedNotification on the default notification centre with
// notificationSender() as sender, on its own queue; the preview never waits on
// that queue.
#ifndef PREVIEW_PREVIEW_ENGINE_H_
#define PREVIEW_PREVIEW_ENGINE_H_

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "preview/engine/address_sources.h"

namespace preview {

inline constexpr char kEngineUpdatedNotification[] = "ZRNEngineDBUpdatedNotification";
inline constexpr char kNearestParentFolderUpdatedNotification[] =
    "ZRNEngineNearestParentFolderUpdatedNotification";

class PreviewEngine {
 public:
  virtual ~PreviewEngine() = default;
  // The preview HTML of the last run; empty when there is none. Any thread.
  virtual QString previewHTML() const = 0;
  // The same as UTF-8 (the wrapper keeps it so: nothing to decode). Any thread.
  virtual QByteArray previewHTMLUtf8() const { return previewHTML().toUtf8(); }
  // The same with its addresses, read together. Any thread. A wrapper that
  // does not tell them lets its page request no web address at all.
  virtual PreviewContent previewContent() const {
    // One list for every call, so that the page's rules are set once.
    static const auto none = std::make_shared<const AddressSources>(std::vector<std::string>{});
    return {previewHTMLUtf8(), none};
  }
  // The page for the HTML with the CSS file (may be empty) and the library
  // links the settings ask for. Any thread.
  virtual QString addCSSToHTML(const QString& cssPath, const QString& html) const = 0;
  // The markup extension flags the wrapper parses with.
  virtual std::uint64_t extensions() const = 0;
  // The sender of the wrapper's notices.
  virtual const void* notificationSender() const = 0;
};

}  // namespace preview

#endif  // PREVIEW_PREVIEW_ENGINE_H_
