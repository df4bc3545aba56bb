// zrn_engine_source.h: the window's markup engine wrapper as the preview sees
// it (preview_engine.h). The wrapper's notices name the wrapper as sender.
#ifndef PREVIEW_ZRN_ENGINE_SOURCE_H_
#define PREVIEW_ZRN_ENGINE_SOURCE_H_

#include <memory>
#include <string_view>

#include "preview/engine/zrn_engine.h"
#include "preview/preview_engine.h"

namespace preview {

class ZRNEngineSource : public PreviewEngine {
 public:
  // Keeps the wrapper alive as long as the preview holds this.
  explicit ZRNEngineSource(std::shared_ptr<ZRNEngine> engine) : m_engine(std::move(engine)) {}
  QString previewHTML() const override { return m_engine->previewHTML(); }
  QByteArray previewHTMLUtf8() const override { return m_engine->previewHTMLUtf8(); }
  PreviewContent previewContent() const override { return m_engine->previewContent(); }
  QString addCSSToHTML(const QString& cssPath, const QString& html) const override {
    return ZRNEngine::addCSS(cssPath, html);
  }
  std::uint64_t extensions() const override { return ZRNEngine::zrnExtensions(); }
  const void* notificationSender() const override { return m_engine.get(); }
  ZRNEngine& engine() const { return *m_engine; }

 private:
  std::shared_ptr<ZRNEngine> m_engine;
};

static_assert(std::string_view(kEngineUpdatedNotification) == "ZRNEngineDBUpdatedNotification");

}  // namespace preview

#endif  // PREVIEW_ZRN_ENGINE_SOURCE_H_
