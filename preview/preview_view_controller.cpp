#include "preview/preview_view_controller.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPrinter>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <thread>

#include "appcore/log/log.h"
#include "platform/app_environment.h"
#include "platform/memory_budget.h"
#include "platform/notification_center.h"
#include "platform/script_string.h"
#include "platform/user_defaults.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/workspace.h"
#include "preview/body_blocks.h"
#include "preview/page_scripts.h"

namespace preview {
namespace {

constexpr std::uint64_t kPreviewDomain = 128;

QString previewScriptText() {
  // Read anew for every page.
  QFile file(QStringLiteral(":/preview/preview.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// A body refresh as built on "preview Q".
struct PreviewViewController::RefreshPlan {
  QString program;
  QByteArray html;                           // the preview HTML the body comes from
  Addresses addresses;                       // what its page may request
  std::shared_ptr<const BodyBlocks> blocks;  // what the page holds once it applied the program
  bool whole = true;
  qint64 seq = 0;
};

PreviewViewController::PreviewViewController(PreviewPage* page, platform::UserDefaults& defaults,
                                             QWidget* parent)
    : QWidget(parent),
      m_page(page),
      m_pageWidget(page->widget()),
      m_defaults(defaults),
      m_logContext(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pageWidget);
  app_log_debug(kPreviewDomain, "configure Web View", m_logContext.constData());
  PreviewPage::Events events;
  events.loadFinished = [this](bool ok) { didFinishNavigation(ok); };
  events.processEnded = [this] {
    m_sentBlocks.reset();
    navigationFailed("webViewWebContentProcessDidTerminate:");
  };
  events.navigationPolicy = [this](const QUrl& url, bool byProgram) {
    return decidePolicyForNavigation(url, byProgram);
  };
  m_page->setEvents(std::move(events));
  // A change may come from any thread, and one switch may set several keys.
  for (const char* key : kPageSettingKeys) {
    m_settingsTokens.push_back(m_defaults.observe(QLatin1StringView(key), [this, alive = life()] {
      platform::mainAsync([this, alive] {
        if (alive.lock()) pageSettingsChanged();
      });
    }));
  }
}

PreviewViewController::~PreviewViewController() {
  shutdownWebView();
  m_alive.reset();
}

void PreviewViewController::logDebug(const char* text) const {
  app_log_debug(kPreviewDomain, text, m_logContext.constData());
}

void PreviewViewController::logError(const char* text) const {
  app_log_error(kPreviewDomain, text, m_logContext.constData());
}

// --- properties ----------------------------------------------------------------

void PreviewViewController::setZRNEngine(std::shared_ptr<PreviewEngine> engine) {
  m_updatedToken.reset();
  m_folderToken.reset();
  m_engine = std::move(engine);
  if (!m_engine) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  const void* sender = m_engine->notificationSender();
  m_updatedToken =
      center.addObserver(QString::fromLatin1(kEngineUpdatedNotification), sender,
                         [this](const platform::Notification&) { zrnEngineUpdated(); });
  // The folder notice comes from the wrapper's queue too: hop to main.
  m_folderToken = center.addObserver(QString::fromLatin1(kNearestParentFolderUpdatedNotification),
                                     sender, [this, alive = life()](const platform::Notification&) {
                                       platform::mainAsync([this, alive] {
                                         if (alive.lock()) updateSandboxAccess();
                                       });
                                     });
}

void PreviewViewController::setLinkedTextView(std::weak_ptr<EditorGeometry> textView) {
  m_linkedTextView = std::move(textView);
}

QUrl PreviewViewController::baseURL() const {
  std::lock_guard lock(m_mutex);
  return m_baseURL;
}

void PreviewViewController::setBaseURL(const QUrl& url) {
  std::lock_guard lock(m_mutex);
  if (url == m_baseURL) return;
  m_baseURL = url;
  loadHTMLFromFile();
}

QUrl PreviewViewController::sandboxDirectory() const {
  std::lock_guard lock(m_mutex);
  return m_sandboxDirectory;
}

void PreviewViewController::setSandboxDirectory(const QUrl& folder) {
  std::lock_guard lock(m_mutex);
  m_sandboxDirectory = folder;
}

QString PreviewViewController::cssPath() const {
  std::lock_guard lock(m_mutex);
  return m_cssPath;
}

void PreviewViewController::setCssPath(const QString& path) {
  std::lock_guard lock(m_mutex);
  m_cssPath = path;
}

void PreviewViewController::setLocked(bool locked) {
  {
    std::lock_guard lock(m_mutex);
    m_locked = locked;
  }
  if (!locked) loadHTMLFromZRNEngine();
}

bool PreviewViewController::isUpdating() const {
  std::lock_guard lock(m_mutex);
  return m_isUpdating;
}

void PreviewViewController::setIsUpdating(bool updating) {
  std::lock_guard lock(m_mutex);
  m_isUpdating = updating;
}

bool PreviewViewController::needsFinalUpdate() const {
  std::lock_guard lock(m_mutex);
  return m_needsFinalUpdate;
}

void PreviewViewController::setNeedsFinalUpdate(bool needed) {
  std::lock_guard lock(m_mutex);
  m_needsFinalUpdate = needed;
  if (!needed) m_needsFinalReload = false;
}

// --- updates -------------------------------------------------------------------

// The wrapper posts on its own queue, which must never wait for the main
// thread: the notice only queues the update.
void PreviewViewController::zrnEngineUpdated() {
  platform::mainAsync([this, alive = life()] {
    if (alive.lock()) engineUpdatedOnMain();
  });
}

void PreviewViewController::engineUpdatedOnMain() {
  if (isHidden()) return;
  // The wrapper's UTF-8 goes to preview Q undecoded: main only shares it.
  PreviewContent content = previewContent();
  // Runs made before the preview was observed have no HTML yet: nothing to
  // show, and no failed refresh either.
  if (content.html.isEmpty()) return;
  double fraction = 0;
  if (auto textView = m_linkedTextView.lock(); textView && textView->isEditorTextView())
    fraction = cursorHeightPercentage(textView.get());
  if (m_defaults.boolValue(QStringLiteral("QVAlwaysReloadPreview"))) {
    reloadWith(QString::fromUtf8(std::exchange(content.html, {})), std::move(content.addresses),
               fraction);
    return;
  }
  refreshWith(std::move(content.html), std::move(content.addresses), fraction);
}

void PreviewViewController::pageSettingsChanged() {
  if (m_shuttingDown || PageSettings::fromDefaults(m_defaults) == m_pageSettings) return;
  reloadPreview();
}

const QByteArray& PreviewViewController::tooLargeToPreviewHtml() {
  static const QByteArray html(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n</head>\n<body>\n"
      "<p>This document is too large to preview.</p>\n"
      "</body>\n</html>\n");
  return html;
}

bool PreviewViewController::pageFits(qsizetype htmlBytes, qsizetype shownBytes, std::int64_t room) {
  if (htmlBytes > kLargestPageHtml) return false;
  if (room >= platform::kUnlimitedMemory) return true;
  // The page shown now goes when the new one comes: its memory counts as free.
  const auto freed =
      static_cast<std::int64_t>(static_cast<double>(shownBytes) * kPageBytesPerHtmlByte);
  return htmlBytes <= platform::largestInputFor(room + freed, kPageBytesPerHtmlByte);
}

PreviewContent PreviewViewController::engineContent() const {
  return m_engine ? m_engine->previewContent() : PreviewContent{};
}

PreviewContent PreviewViewController::previewContent() const {
  PreviewContent content = engineContent();
  if (content.html.isEmpty()) return content;
  // Small pages need no look at the memory.
  if (content.html.size() > kLoadedBodyLimit &&
      !pageFits(content.html.size(), m_shownHtmlBytes,
                m_memoryRoom ? m_memoryRoom() : platform::availableMemory())) {
    content = PreviewContent{tooLargeToPreviewHtml(), nullptr};
  }
  m_shownHtmlBytes = content.html.size();
  return content;
}

void PreviewViewController::refreshWithHTML(const QString& html, double offset) {
  refreshWith(html, engineContent().addresses, offset);
}

void PreviewViewController::refreshWith(std::variant<QString, QByteArray> source,
                                        Addresses addresses, double offset) {
  if (m_locked || m_shuttingDown) return;
  // No preview HTML (the wrapper has not run for the preview yet): nothing to
  // show, and no failed refresh either.
  if (std::visit([](const auto& html) { return html.isEmpty(); }, source)) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_isUpdating) {
      m_needsFinalUpdate = true;
      logDebug("Needs final update from refreshWithHTML attempt");
      return;
    }
    m_isUpdating = true;
    logDebug("refreshWithHTML:");
  }
  updateCurrentScrollPosition();
  // Decoding, splitting, comparing and escaping run on "preview Q" over values only.
  const PageSettings settings = PageSettings::fromDefaults(m_defaults);
  const int generation = m_pageGeneration;
  const qint64 seq = ++m_seq;
  m_previewQ.async([this, alive = life(), source = std::move(source),
                    addresses = std::move(addresses), sent = m_sentBlocks, settings, generation,
                    seq, offset] {
    const QByteArray html = std::holds_alternative<QString>(source)
                                ? std::get<QString>(source).toUtf8()
                                : std::get<QByteArray>(source);
    if (!html.contains("<body>")) {
      platform::systemLog("ERROR: Attempt to update preview without <body>");
    }
    const auto body = bodyRange(html);
    if (!body) {
      platform::mainAsync([this, alive, offset] {
        if (!alive.lock()) return;
        bool again = false;
        {
          std::lock_guard lock(m_mutex);
          m_isUpdating = false;
          again = std::exchange(m_needsFinalUpdate, false);
          logError("Failed to refreshWithHTML");
        }
        // Notices that came meanwhile may bring a body that works.
        if (again) {
          PreviewContent content = previewContent();
          refreshWith(std::move(content.html), std::move(content.addresses), offset);
        }
      });
      return;
    }
    auto plan = std::make_shared<RefreshPlan>();
    plan->seq = seq;
    plan->html = html;
    plan->addresses = addresses;
    std::optional<BodyBlocks> blocks = sent ? splitBody(html, *sent) : splitBody(html);
    std::optional<std::vector<BlockPatch>> patches;
    if (blocks && sent) patches = patchesBetween(*sent, *blocks);
    if (patches) {
      plan->whole = false;
      std::vector<PatchRun> runs;
      for (const BlockPatch& patch : *patches) {
        PatchRun& run = runs.emplace_back(PatchRun{patch.start, patch.removed, {}});
        run.inserted.reserve(patch.added);
        for (qsizetype i = patch.start; i < patch.start + patch.added; ++i)
          run.inserted.append(QString::fromUtf8(blocks->block(i)));
      }
      plan->program =
          platform::functionProgram(patchScript(settings, generation, seq, sent->size(), runs));
    } else {
      plan->program =
          wholeBodyProgram(settings, generation, seq,
                           QByteArrayView(html).sliced(body->first, body->second - body->first),
                           blocks ? blocks->size() : -1);
    }
    if (blocks) plan->blocks = std::make_shared<const BodyBlocks>(std::move(*blocks));
    platform::mainAsync([this, alive, plan = std::shared_ptr<const RefreshPlan>(plan), offset] {
      if (alive.lock()) sendRefresh(plan, offset);
    });
  });
}

// Content with text transclusion put in is checked against its own sources
// before it reaches the page. Content without is not checked, but only once
// the page has taken it: until then the page may still hold checked content,
// so the addresses of both are allowed for that one update.
void PreviewViewController::useAddresses(Addresses next,
                                         const std::function<QByteArray()>& sentHtml) {
  if (next) {
    m_pageAddresses = std::move(next);
    m_bridgingAddresses = false;
  } else if (m_pageAddresses && !m_bridgingAddresses) {
    const QByteArray html = sentHtml();
    m_pageAddresses = AddressSources::joined(
        m_pageAddresses, std::make_shared<const AddressSources>(std::vector<std::string>{
                             std::string(html.constData(), std::size_t(html.size()))}));
    m_bridgingAddresses = true;
  } else {
    m_pageAddresses.reset();
    m_bridgingAddresses = false;
  }
  m_page->setAddressSources(m_pageAddresses);
}

void PreviewViewController::sendRefresh(std::shared_ptr<const RefreshPlan> plan, double offset) {
  useAddresses(plan->addresses, [&] { return plan->html; });
  m_sentBlocks = plan->blocks;
  m_awaitSeq = plan->seq;
  // The page takes its own copy of the program: the completion keeps none.
  m_page->evaluateProgram(plan->program, [this, alive = life(), whole = plan->whole, offset](
                                             const QVariant& result, const QString& error) {
    if (!alive.lock()) return;
    if (!error.isEmpty()) {
      platform::systemLog("javascript error updating HTML: %s", qUtf8Printable(error));
      m_sentBlocks.reset();
    } else if (!result.toBool()) {
      // The page refused the patch, or holds a body it cannot patch.
      m_sentBlocks.reset();
      if (!whole) {
        std::lock_guard lock(m_mutex);
        m_needsFinalUpdate = true;
      }
    }
    completePreviewWithOffset(offset);
  });
}

void PreviewViewController::reloadWithHTML(const QString& html, double offset) {
  reloadWith(html, engineContent().addresses, offset);
}

void PreviewViewController::reloadWith(const QString& html, Addresses addresses, double offset) {
  if (m_locked || m_shuttingDown) return;
  {
    std::lock_guard lock(m_mutex);
    m_htmlToInsert = html;
    m_addressesToInsert = std::move(addresses);
    if (!m_enabled) {
      logDebug("reloadWithHTML: preview not enabled");
      return;
    }
    if (m_isUpdating) {
      m_needsFinalUpdate = true;
      m_needsFinalReload = true;
      logDebug("Needs final update from reloadWithHTML attempt");
      return;
    }
    m_isUpdating = true;
    logDebug("reloadWithHTML:");
  }
  updateCurrentScrollPosition();
  m_cursorOffset = offset;
  loadHTMLFromZRNEngine();
}

void PreviewViewController::loadHTMLFromZRNEngine() {
  if (!m_enabled || m_locked || m_shuttingDown) {
    logDebug("loadHTMLFromZRNEngine preview not enabled");
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_isUpdating = true;
  }
  logDebug("loadHTMLFromZRNEngine");
  QString html;
  std::optional<QByteArray> deferred;
  PreviewContent content = previewContent();
  if (QByteArray& utf8 = content.html; utf8.size() > kLoadedBodyLimit) {
    const qsizetype open = utf8.indexOf("<body>");
    const qsizetype close = open < 0 ? -1 : utf8.indexOf("</body>", open + 6);
    if (close >= 0) {
      html = QString::fromUtf8(QByteArrayView(utf8).first(open + 6)) +
             QString::fromUtf8(QByteArrayView(utf8).sliced(close));
      deferred = std::move(utf8);
    }
  }
  if (!deferred && m_engine) html = QString::fromUtf8(content.html);
  const QString page = m_engine ? m_engine->addCSSToHTML(cssPath(), html) : html;
  platform::mainSync([&] { startPageLoad(page, content.addresses); });
  m_deferredBody = std::move(deferred);
  m_deferredAddresses = std::move(content.addresses);
}

void PreviewViewController::startPageLoad(const QString& page, Addresses addresses) {
  logDebug("loadHTMLString:");
  useAddresses(std::move(addresses), [&] { return page.toUtf8(); });
  ++m_pageGeneration;
  m_sentBlocks.reset();
  m_deferredBody.reset();
  m_paintedSeq = -1;
  m_awaitSeq = 0;
  m_page->setReadAccess(sandboxDirectory());
  // The settings, the libraries they need and the preview script, run in the
  // program's own world before every page (the page's own scripts never run).
  m_pageSettings = PageSettings::fromDefaults(m_defaults);
  m_page->setPageScript(pageScript(m_pageSettings, previewScriptText()));
  m_page->loadHtml(page, baseURL());
}

// Here the page reads the document's folder without a load of its own: every
// page load grants the access (startPageLoad), and the file load that grants
// it is a direct page load with its effects.
void PreviewViewController::loadHTMLFromFile() {
  if (m_enabled && !m_locked)
    updateSandboxAccess();
  else
    logDebug("loadHTMLFromFile preview not enabled");
}

void PreviewViewController::updateSandboxAccess() {
  if (baseURL().isEmpty() || sandboxDirectory().isEmpty()) return;
  {
    std::lock_guard lock(m_mutex);
    logDebug("loadHTMLFromFile");
    m_storedScrollPosition = {};
    m_isUpdating = false;
    logDebug("didFinishNavigation from file");
  }
  logDebug("do loadHTMLFromZRNEngine");
  loadHTMLFromZRNEngine();
  std::lock_guard lock(m_mutex);
  m_htmlToInsert.reset();
  m_addressesToInsert.reset();
}

void PreviewViewController::loadCompleteHTML() {
  if (!baseURL().isEmpty() && !sandboxDirectory().isEmpty())
    loadHTMLFromFile();
  else
    loadHTMLFromZRNEngine();
}

void PreviewViewController::didFinishNavigation(bool ok) {
  if (!ok) {
    navigationFailed("webView:didFailNavigation:");
    return;
  }
  m_page->evaluateScript(QString::fromLatin1(kScrollListenerScript));
  m_pageLoaded = true;
  std::optional<std::variant<QString, QByteArray>> html;
  Addresses addresses;
  {
    std::lock_guard lock(m_mutex);
    // A reload asked before the wrapper had preview HTML brings nothing.
    if (auto text = std::exchange(m_htmlToInsert, std::nullopt); text && !text->isEmpty()) {
      html = std::move(*text);
      addresses = std::exchange(m_addressesToInsert, nullptr);
    } else if (auto body = std::exchange(m_deferredBody, std::nullopt)) {
      html = std::move(*body);
      addresses = std::exchange(m_deferredAddresses, nullptr);
    }
    if (html) {
      m_isUpdating = false;
      logDebug("didFinishNavigation");
    }
  }
  if (html) {
    logDebug("do refreshWithHTML");
    refreshWith(std::move(*html), std::move(addresses), m_cursorOffset);
  } else {
    logDebug("webView:didFinishNavigation:");
    completePreviewWithOffset(m_cursorOffset);
  }
}

void PreviewViewController::navigationFailed(const char* what) {
  std::lock_guard lock(m_mutex);
  m_isUpdating = false;
  m_awaitingPaint.reset();
  logError(what);
}

// --- completion ------------------------------------------------------------------

// The flag step waits for the page's painted frame of the update (or the
// time-out), so that the next update never lands on a frame still being laid out.
void PreviewViewController::completePreviewWithOffset(double offset) {
  scrollToProperPositionWithOffset(offset);
  const qint64 wait = ++m_paintWait;
  m_awaitingPaint = offset;
  if (m_paintedSeq >= m_awaitSeq) {
    platform::mainAsync([this, alive = life(), wait] {
      if (alive.lock() && m_awaitingPaint && wait == m_paintWait)
        finishUpdate(*std::exchange(m_awaitingPaint, std::nullopt));
    });
    return;
  }
  platform::mainAfter(kPaintTimeout, [this, alive = life(), wait] {
    if (alive.lock() && m_awaitingPaint && wait == m_paintWait)
      finishUpdate(*std::exchange(m_awaitingPaint, std::nullopt));
  });
}

void PreviewViewController::framePainted(qint64 seq) {
  m_paintedSeq = std::max(m_paintedSeq, seq);
  if (m_awaitingPaint && m_paintedSeq >= m_awaitSeq)
    finishUpdate(*std::exchange(m_awaitingPaint, std::nullopt));
}

void PreviewViewController::finishUpdate(double offset) {
  bool needed = false;
  bool reload = false;
  {
    std::lock_guard lock(m_mutex);
    needed = m_needsFinalUpdate;
    m_isUpdating = false;
    if (needed) {
      m_needsFinalUpdate = false;
      reload = std::exchange(m_needsFinalReload, false);
    }
    logDebug("completePreviewWithOffset");
  }
  if (!needed) return;
  logDebug("Perform final update");
  PreviewContent content = previewContent();
  if (reload)
    reloadWith(QString::fromUtf8(content.html), std::move(content.addresses), offset);
  else
    refreshWith(std::move(content.html), std::move(content.addresses), offset);
}

// --- placing the page ----------------------------------------------------------------

bool PreviewViewController::isKeyWindow() const { return window()->isActiveWindow(); }

void PreviewViewController::scrollToProperPositionWithOffset(double offset) {
  // A page just loaded stands at its top: it goes to the caret even while
  // another window is in front (a setting changed in the preferences).
  const bool loaded = std::exchange(m_pageLoaded, false);
  if (m_defaults.boolValue(QStringLiteral("QVSyncPreviewLocationWhileTyping"))) {
    if (loaded || isKeyWindow()) scrollToMatchTextViewWithOffset(offset);
    return;
  }
  platform::mainAsync([this, alive = life(), offset] {
    if (alive.lock()) scrollToPoint(m_storedScrollPosition, offset);
  });
}

void PreviewViewController::scrollToMatchTextViewWithOffset(double offset) {
  if (offset == -1) return;
  const double h = m_pageWidget ? m_pageWidget->height() : 0;
  const QString script = caretAlignmentScript(int(h), int(offset * h));
  m_page->evaluateScript(script, [script](const QVariant&, const QString& error) {
    if (error.isEmpty()) return;
    platform::systemLog("Javascript error: %s", qUtf8Printable(error));
    platform::systemLog("When running script:\n>>>>>\n%s\n<<<<<<\n", qUtf8Printable(script));
  });
}

// The page has no enclosing scroll view here: the offset correction is 0.
void PreviewViewController::scrollToPoint(QPointF point, double offset) {
  (void)offset;
  m_page->evaluateScript(scrollToPointScript(point.x(), point.y()));
}

void PreviewViewController::updateCurrentScrollPosition() {
  m_page->evaluateScript(QString::fromLatin1(kScrollPositionQuery),
                         [this, alive = life()](const QVariant& result, const QString& error) {
                           if (!alive.lock() || !error.isEmpty()) return;
                           m_storedScrollPosition = QPointF(0, float(result.toDouble()));
                         });
}

double PreviewViewController::cursorHeightPercentage(const EditorGeometry* textView) {
  if (!textView) return 0;
  const QRectF caret = textView->caretRect();
  const QRectF visible = textView->visibleRect();
  // A view with no height yet has no caret height either.
  if (!(visible.height() > 0)) return 0;
  return (caret.height() * 0.5 + caret.y() + textView->textInsetHeight() - visible.y()) /
         visible.height();
}

// --- links, commands ---------------------------------------------------------------------

// Nothing but the program's own page is loaded: any other address, even one
// on the document's host or with its path, would put a page the program did
// not make in the preview, where the program's page script runs. An anchor of
// the document scrolls the page shown to it, as a click on it does; other
// addresses open outside.
bool PreviewViewController::decidePolicyForNavigation(const QUrl& url, bool byProgram) {
  if (byProgram) return true;
  const QUrl base = baseURL();
  if (url.hasFragment() && !base.isEmpty() &&
      url.adjusted(QUrl::RemoveFragment) == base.adjusted(QUrl::RemoveFragment)) {
    m_page->evaluateScript(QStringLiteral("window.Preview && Preview.scrollToAnchor(%1);")
                               .arg(platform::scriptString(url.fragment(QUrl::FullyEncoded))));
    return false;
  }
  platform::openUrl(url);
  return false;
}

void PreviewViewController::reloadPreview() {
  if (m_locked) return;
  m_page->clearWebsiteData();
  PreviewContent content = previewContent();
  reloadWith(QString::fromUtf8(content.html), std::move(content.addresses), m_cursorOffset);
}

QString PreviewViewController::documentName() const {
  return window()->windowTitle().remove(QStringLiteral("[*]"));
}

void PreviewViewController::print(const PrintPanel& panel, std::function<void(bool)> done) {
  MetadataLookup metadata = m_printMetadata ? rememberingLookup(m_printMetadata()) : nullptr;
  // The document's Title, else its name: never the page's address.
  std::optional<QString> title = metadata ? metadata(QStringLiteral("title")) : std::nullopt;
  if (!title || title->trimmed().isEmpty()) title = documentName();
  m_page->print(panel, *title, std::move(metadata),
                [alive = life(), done = std::move(done)](bool ok) {
                  if (alive.lock() && done) done(ok);
                });
}

void PreviewViewController::print(std::function<void(bool)> done) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(documentName());
  if (!platform::runPrintPanel(printer, window())) {
    if (done) done(false);
    return;
  }
  // The page goes on the paper chosen in the panel, or the printer's own.
  const QPageSize paper = printer.pageLayout().pageSize();
  const QPageLayout::Orientation orientation = printer.pageLayout().orientation();
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
    print([target = PrintTarget(printer.outputFileName(), paper,
                                orientation)] { return std::optional<PrintTarget>(target); },
          std::move(done));
    return;
  }
  // A printer: the page goes through a temporary PDF file.
  auto file =
      std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/preview-XXXXXX.pdf"));
  if (!file->open()) {
    if (done) done(false);
    return;
  }
  file->close();
  print([target = PrintTarget(file->fileName(), paper,
                              orientation)] { return std::optional<PrintTarget>(target); },
        [file, name = printer.printerName(), copies = printer.copyCount(),
         title = printer.docName(), done = std::move(done)](bool ok) {
          if (ok) ok = platform::printPdfFile(file->fileName(), name, copies, title);
          if (!ok) platform::systemLog("Printing the preview failed: %s", qUtf8Printable(name));
          if (done) done(ok);
        });
}

void PreviewViewController::scaleBy(double factor) {
  m_zoomFactor *= factor;
  m_page->evaluateScript(zoomScript(m_zoomFactor));
}

void PreviewViewController::zoomIn() { scaleBy(1.100000023841858); }
void PreviewViewController::zoomOut() { scaleBy(0.9090908765792847); }

void PreviewViewController::setZoomFactorTo(double factor) {
  scaleBy(double(float(factor / m_zoomFactor)));
}

// --- appearance and messages -----------------------------------------------------------------

void PreviewViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewWillAppear();
}

void PreviewViewController::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  viewWillDisappear();
}

void PreviewViewController::viewWillAppear() {
  m_page->addMessageHandler(QStringLiteral("twHandler"),
                            [this, alive = life()](const QVariant& body) {
                              if (alive.lock()) pageMessage(body);
                            });
  if (m_enabled) return;
  logDebug("viewWillAppear");
  m_enabled = true;
  loadHTMLFromZRNEngine();
}

void PreviewViewController::viewWillDisappear() {
  logDebug("viewWillDisappear");
  m_page->removeMessageHandler(QStringLiteral("twHandler"));
  m_enabled = false;
}

void PreviewViewController::pageMessage(const QVariant& body) {
  const QVariantMap map = body.toMap();
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kPreviewWebViewCallback),
                                                     this, map);
  const auto painted = map.constFind(QString::fromLatin1(kFramePaintedKey));
  if (painted != map.constEnd()) framePainted(painted->toLongLong());
}

// What ends an update (the page's load, its script answers and painted frame,
// the time-outs) arrives on the main thread: a wait there spins the main loop
// (without the user's input) instead of blocking it; elsewhere it polls. No
// update starts once shutdown has begun, so an update in flight ends without
// a final one.
void PreviewViewController::shutdownWebView() {
  logDebug("shutdownWebView");
  if (!m_pageWidget) return;
  m_shuttingDown = true;
  if (isUpdating()) {
    logDebug("waiting for preview to finish updating");
    const QDeadlineTimer deadline(kShutdownWait);
    if (platform::isMainThread()) {
      QEventLoop loop;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!isUpdating() || deadline.hasExpired()) loop.quit();
      });
      poll.start(10);
      loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
      while (isUpdating() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (isUpdating())
      app_log_warning(kPreviewDomain, "preview timed out", m_logContext.constData());
    else
      logDebug("preview finished updating");
  }
  m_updatedToken.reset();
  m_folderToken.reset();
  m_settingsTokens.clear();
  m_page->removeMessageHandler(QStringLiteral("twHandler"));
  m_page->setEvents({});
  m_pageWidget = nullptr;
}

}  // namespace preview
