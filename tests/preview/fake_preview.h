// fake_preview.h: a page, a wrapper and an editor for the preview's tests.
#ifndef TESTS_PREVIEW_FAKE_PREVIEW_H_
#define TESTS_PREVIEW_FAKE_PREVIEW_H_

#include <QWidget>
#include <map>
#include <mutex>
#include <vector>

#include "preview/editor_geometry.h"
#include "preview/preview_engine.h"
#include "preview/preview_page.h"

namespace fake {

// Records loads and scripts; scripts are answered by the test (answer()), or
// at once with `autoAnswer` when set.
class Page : public QWidget, public preview::PreviewPage {
 public:
  struct Script {
    QString text;
    ScriptCallback done;
  };
  QWidget* widget() override { return this; }
  void setEvents(Events e) override { events = std::move(e); }
  void loadHtml(const QString& html, const QUrl& base) override {
    loads.push_back(html);
    loadScripts.push_back(pageScript);
    lastBase = base;
  }
  void setPageScript(const QString& source) override { pageScript = source; }
  void setReadAccess(const QUrl& folder) override { readAccess = folder; }
  void setAddressSources(std::shared_ptr<const preview::AddressSources> sources) override {
    addresses = std::move(sources);
  }
  void evaluateScript(const QString& script, ScriptCallback done) override {
    scripts.push_back({script, std::move(done)});
    if (autoAnswer) answer(scripts.size() - 1, *autoAnswer);
  }
  // Programs are recorded as they are: a function program holds its script's text.
  void evaluateProgram(const QString& program, ScriptCallback done) override {
    evaluateScript(program, std::move(done));
  }
  void addMessageHandler(const QString& name, MessageHandler h) override { handlers[name] = h; }
  void removeMessageHandler(const QString& name) override { handlers.erase(name); }
  void clearWebsiteData() override { ++cleared; }
  void print(const preview::PrintPanel& panel, const QString& title,
             preview::MetadataLookup metadata, std::function<void(bool)> done) override {
    const bool ok = panel && panel();
    ++printed;
    printTitle = title;
    printMetadata = std::move(metadata);
    if (done) done(ok);
  }

  void answer(size_t i, const QVariant& result, const QString& error = {}) {
    if (auto done = std::exchange(scripts[i].done, {})) done(result, error);
  }
  void post(const QVariantMap& body) {
    if (handlers.count("twHandler")) handlers["twHandler"](body);
  }
  // Scripts whose text contains the part.
  std::vector<size_t> find(const QString& part) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < scripts.size(); ++i)
      if (scripts[i].text.contains(part)) out.push_back(i);
    return out;
  }

  Events events;
  std::vector<QString> loads;
  std::vector<QString> loadScripts;  // the page script of each load
  QString pageScript;
  QUrl readAccess;
  std::shared_ptr<const preview::AddressSources> addresses;
  QUrl lastBase;
  std::vector<Script> scripts;
  std::map<QString, MessageHandler> handlers;
  std::optional<QVariant> autoAnswer;
  int cleared = 0;
  int printed = 0;
  preview::MetadataLookup printMetadata;  // of the last print
  QString printTitle;                     // of the last print
};

class Engine : public preview::PreviewEngine {
 public:
  QString previewHTML() const override {
    std::lock_guard lock(mutex);
    return html;
  }
  QString addCSSToHTML(const QString& cssPath, const QString& h) const override {
    const QString link = QStringLiteral("<link rel=\"stylesheet\" href=\"%1\">").arg(cssPath);
    if (const qsizetype at = h.indexOf("<head>"); at >= 0) return QString(h).insert(at + 6, link);
    return QStringLiteral("<!DOCTYPE html><html><head>%1</head><body>%2</body></html>")
        .arg(link, h);
  }
  preview::PreviewContent previewContent() const override {
    std::lock_guard lock(mutex);
    return {html.toUtf8(), addresses};
  }
  std::uint64_t extensions() const override { return flags; }
  const void* notificationSender() const override { return this; }
  void setHtml(const QString& h, std::shared_ptr<const preview::AddressSources> a = nullptr) {
    std::lock_guard lock(mutex);
    html = h;
    addresses = std::move(a);
  }

  mutable std::mutex mutex;
  QString html;
  std::shared_ptr<const preview::AddressSources> addresses;  // null: any
  std::uint64_t flags = 0;
};

// An editor whose rectangles the test gives.
class Editor : public preview::EditorGeometry {
 public:
  QString text() const override { return content; }
  QRectF rectForRange(qsizetype start, qsizetype length) const override {
    for (const auto& [range, rect] : rects)
      if (range.first == start && range.second == length) return rect;
    // Without given rectangles, one point of height per character.
    return QRectF(0, double(start), 100, double(length));
  }
  QRectF caretRect() const override { return caret; }
  QRectF visibleRect() const override { return visible; }
  double textInsetHeight() const override { return inset; }
  double documentHeight() const override { return height; }
  double zoomFactor() const override { return zoom; }
  double viewportHeight() const override { return visible.height(); }
  void scrollToY(double y) override {
    scrolledTo.push_back(y);
    visible.moveTop(y);
  }

  bool containsGlobalPoint(const QPoint&) const override { return mouseInside; }

  QString content;
  bool mouseInside = true;
  std::vector<std::pair<std::pair<qsizetype, qsizetype>, QRectF>> rects;
  QRectF caret;
  QRectF visible{0, 0, 400, 500};
  double inset = 0;
  double height = 1000;
  double zoom = 1;
  std::vector<double> scrolledTo;
};

}  // namespace fake

#endif  // TESTS_PREVIEW_FAKE_PREVIEW_H_
