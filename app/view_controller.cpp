#include "app/view_controller.h"

#include <QMenu>
#include <QVBoxLayout>
#include <utility>

#include "app/editor_bridge.h"
#include "app/menus.h"
#include "appcore/kit/split_view_controller.h"
#include "editor/storage/qv_text_storage.h"
#include "platform/text/text_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/menu.h"
#include "preview/engine/zrn_engine.h"
#include "preview/preview_view_controller.h"
#include "preview/qv_web_view.h"

namespace app {

using platform::TextRange;
using Selections = std::vector<TextRange>;

QVViewController::QVViewController(editor::QVTextStorage& storage, bool withPreview,
                                   QObject* parent)
    : platform::ViewController(parent),
      m_storage(storage),
      m_withPreview(withPreview),
      m_defaults(platform::UserDefaults::standard()) {
  handleAction(
      "togglePreview:", [this](QObject*) { togglePreview(); },
      [this](platform::ItemState& item) { item.checked = previewIsVisible(); });
  handleAction(
      "togglePreviewLock:",
      [this](QObject*) {
        if (m_preview) m_preview->setLocked(!m_preview->locked());
      },
      [this](platform::ItemState& item) {
        item.enabled = m_preview != nullptr;
        item.checked = m_preview && m_preview->locked();
      });
  const auto previewOnly = [this](platform::ItemState& item) {
    item.enabled = m_preview != nullptr;
  };
  handleAction(
      "reloadPreview:",
      [this](QObject*) {
        if (m_preview) m_preview->reloadPreview();
      },
      previewOnly);
  handleAction(
      "zoomPreviewIn:",
      [this](QObject*) {
        if (m_preview) m_preview->zoomPreviewIn();
      },
      previewOnly);
  handleAction(
      "zoomPreviewOut:",
      [this](QObject*) {
        if (m_preview) m_preview->zoomPreviewOut();
      },
      previewOnly);
  handleAction(
      "zoomPreviewDefault:",
      [this](QObject*) {
        if (m_preview) m_preview->zoomPreviewDefault();
      },
      previewOnly);
  registerEditorActions();
}

QVViewController::~QVViewController() {
  // The preview lets go of the wrapper first; destroying the wrapper waits
  // for a run in progress and drops queued ones, so nothing reaches the panes
  // freed after it.
  if (m_preview) m_preview->setZRNEngine(nullptr);
  if (m_engine && m_observingPreview) m_engine->stopObservingPreview();
  m_engine.reset();
  m_source.reset();
}

// The editor's commands on its selections, answered here until the editor
// text view answers them itself: each runs on the storage and reports the
// change through the view.
void QVViewController::registerEditorActions() {
  using SelectionCommand = void (editor::QVTextStorage::*)(const Selections&);
  const std::pair<const char*, SelectionCommand> selectionCommands[] = {
      {"addStrong:", &editor::QVTextStorage::addStrong},
      {"addEmphasis:", &editor::QVTextStorage::addEmphasis},
      {"makeLink:", &editor::QVTextStorage::makeLink},
      {"lowerCase:", &editor::QVTextStorage::lowerCase},
      {"sentenceCase:", &editor::QVTextStorage::sentenceCase},
      {"titleCase:", &editor::QVTextStorage::titleCase},
      {"upperCase:", &editor::QVTextStorage::upperCase},
      {"applyCriticMarkupAddition:", &editor::QVTextStorage::applyCriticMarkupAddition},
      {"applyCriticMarkupComment:", &editor::QVTextStorage::applyCriticMarkupComment},
      {"applyCriticMarkupDeletion:", &editor::QVTextStorage::applyCriticMarkupDeletion},
      {"applyCriticMarkupHighlight:", &editor::QVTextStorage::applyCriticMarkupHighlight},
      {"applyCriticMarkupSubstitution:", &editor::QVTextStorage::applyCriticMarkupSubstitution},
      {"shiftLeft:", &editor::QVTextStorage::shiftLeft},
      {"shiftRight:", &editor::QVTextStorage::shiftRight},
      {"shiftUp:", &editor::QVTextStorage::shiftUp},
      {"shiftDown:", &editor::QVTextStorage::shiftDown},
  };
  for (const auto& entry : selectionCommands) {
    const SelectionCommand command = entry.second;
    editor::QVTextStorage* storage = &m_storage;
    handleAction(entry.first, [this, storage, command](QObject*) {
      platform::TextView* view = m_textView;
      if (view == nullptr) return;
      (storage->*command)(view->selectedRanges());
      auto ranges = storage->lastSelectedRanges();
      view->didChangeText();
      if (!ranges.empty()) view->setSelectedRanges(std::move(ranges));
    });
  }
  handleAction(
      "toggleSyntaxHighlighting:", [this](QObject*) { m_storage.toggleSyntaxHighlighting(); },
      [this](platform::ItemState& item) { item.checked = m_storage.useSyntaxHighlighting(); });
  handleAction(
      "undo:",
      [this](QObject*) {
        if (m_storage.undo() && m_textView) m_textView->didChangeText();
      },
      [this](platform::ItemState& item) { item.enabled = m_storage.canUndo(); });
  handleAction(
      "redo:",
      [this](QObject*) {
        if (m_storage.redo() && m_textView) m_textView->didChangeText();
      },
      [this](platform::ItemState& item) { item.enabled = m_storage.canRedo(); });
}

QWidget* QVViewController::loadView() {
  auto* container = new QWidget;
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);

  m_mainSplit = std::make_unique<JNWSplitViewController>();
  m_textView = new platform::TextView(&m_storage);
  m_textView->setMinimumSize(250, 250);
  m_textView->setAccessibleName(QStringLiteral("Editor"));
  m_storage.applyThemeToTextView(*m_textView);
  // The one context menu that every editor shares, filled once.
  auto& builder = QVTextViewMenu::sharedController();
  builder.updateMenu(*builder.sharedContextMenu());
  m_textView->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(m_textView, &QWidget::customContextMenuRequested, m_textView,
                   [view = m_textView](const QPoint& at) {
                     QMenu menu;
                     platform::MainMenu::fillMenu(
                         &menu, *QVTextViewMenu::sharedController().sharedContextMenu(), view);
                     menu.exec(view->mapToGlobal(at));
                   });
  m_mainSplit->addSplitViewItemForView(m_textView);

  if (m_withPreview) {
    auto* page = new preview::QVWebView(m_defaults);
    m_preview = new preview::PreviewViewController(page, m_defaults);
    m_previewWidget = m_preview;
  } else {
    m_previewWidget = new QWidget;
  }
  m_previewWidget->setMinimumSize(250, 250);
  m_previewWidget->setAccessibleName(QStringLiteral("Preview"));
  m_mainSplit->addCollapsibleSplitViewItemForView(m_previewWidget);
  m_mainSplit->setMinimumLength(250, m_textView);
  m_mainSplit->setMinimumLength(250, m_previewWidget);
  layout->addWidget(m_mainSplit->view());

  if (m_defaults.boolValue("QVPreviewOnLeftSide")) swapPreview();
  // Before the wrapper exists: hiding reaches no wrapper.
  if (!m_defaults.boolValue("QVShowPreview")) hidePreview();
  linkEditorAndPreview();

  m_sideObserver = m_defaults.observe("QVPreviewOnLeftSide", [this] {
    if (m_defaults.boolValue("QVPreviewOnLeftSide") != m_previewOnLeft) swapPreview();
  });
  m_cssObserver = m_defaults.observe("QVIncludeCSS", [this] {
    if (m_preview) m_preview->reloadPreview();
  });
  return container;
}

void QVViewController::linkEditorAndPreview() {
  m_engine = std::make_shared<preview::ZRNEngine>();
  m_source = std::make_unique<StorageTextSource>(m_storage);
  m_source->setTextView(m_textView);
  m_geometry = std::make_shared<TextViewGeometry>(m_textView);
  if (m_preview) {
    m_preview->setZRNEngine(std::make_shared<EnginePreview>(m_engine));
    m_preview->setLinkedTextView(m_geometry);
  }
  m_engine->setConnectedTextStorage(m_source.get());
  if (m_defaults.boolValue("QVShowPreview")) previewToggled();
}

bool QVViewController::previewIsVisible() const {
  return m_mainSplit && m_previewWidget && !m_mainSplit->subViewIsCollapsed(m_previewWidget);
}

void QVViewController::previewToggled() {
  if (!m_engine) return;
  const bool visible = previewIsVisible();
  if (visible && !m_observingPreview) {
    m_engine->startObservingPreview();
  } else if (!visible && m_observingPreview) {
    m_engine->stopObservingPreview();
  }
  m_observingPreview = visible;
}

void QVViewController::showPreview() {
  if (!m_mainSplit) return;
  m_mainSplit->expandSubView(m_previewWidget, false);
  previewToggled();
}

void QVViewController::hidePreview() {
  if (!m_mainSplit) return;
  m_mainSplit->collapseSubView(m_previewWidget, false);
  previewToggled();
  QWidget* focus = m_textView ? m_textView->window()->focusWidget() : nullptr;
  if (m_textView && (focus == nullptr || !focus->isVisible())) m_textView->setFocus();
}

void QVViewController::togglePreview() {
  const bool visible = previewIsVisible();
  m_defaults.setValue("QVShowPreview", !visible);
  if (!visible) {
    showPreview();
    return;
  }
  QWidget* focus = m_textView ? m_textView->window()->focusWidget() : nullptr;
  if (focus && m_previewWidget && m_previewWidget->isAncestorOf(focus)) m_textView->setFocus();
  hidePreview();
}

void QVViewController::swapPreview() {
  if (m_mainSplit && m_mainSplit->swapSubView(m_textView, m_previewWidget))
    m_previewOnLeft = !m_previewOnLeft;
}

QUrl QVViewController::baseURL() const {
  std::lock_guard lock(m_urlLock);
  return m_baseURL;
}

void QVViewController::setBaseURL(const QUrl& url) {
  std::lock_guard lock(m_urlLock);
  if (url == m_baseURL) return;
  m_baseURL = url;
  const QString path = url.toLocalFile();
  const QString folder = path.section('/', 0, -2);
  if (m_engine) {
    m_engine->setTransclusionFilePath(path);
    m_engine->setTransclusionFolderPath(folder);
  }
  if (m_preview) {
    m_preview->setSandboxDirectory(QUrl::fromLocalFile(folder));
    m_preview->setBaseURL(url);
  }
}

}  // namespace app
