/*
 * Builds the window's nested split views around one editor, keeps each pane's visibility in step
 * with what the engine observes, and routes menu actions to whichever part exists. The constructor
 * only registers actions; loadView() then creates the panes, the editor, the preview and the
 * engine, in that order, so handlers must cope with null members until then. Visibility is read
 * from the split views, while the defaults keys decide how a window opens. Splits and menu actions
 * both end in paneToggled() or previewToggled(), which start or stop engine observation through
 * flags that keep those calls paired.
 */
#include "app/view_controller.h"

#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <utility>

#include "app/editor_bridge.h"
#include "app/menus.h"
#include "app/process_limit_check.h"
#include "appcore/kit/split_view_controller.h"
#include "appcore/query/query.h"
#include "editor/info/qv_text_info_view.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/localization.h"
#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/menu.h"
#include "preview/assistants/critic_assistant_table_view.h"
#include "preview/assistants/toc_assistant_outline_view.h"
#include "preview/assistants/zrn_assistant_views.h"
#include "preview/engine/zrn_engine.h"
#include "preview/preview_view_controller.h"
#include "preview/qv_web_view.h"
#include "preview/sync_scroller.h"

namespace app {

namespace {

using Pane = QVViewController::Pane;

// Names tied to one pane: the defaults key for whether it shows, the key for its side, the menu
// action that toggles it, and the stem of its accessibility label.
struct PaneKeys {
  const char* visible;
  const char* onRight;
  const char* toggle;
  const char* label;
};
// Rows must stay in the order of the Pane enum's values, because keys() uses the value as the
// index. Pane::changes is 1, so it reads the second row, with "QVShowCritic" and "toggleChanges:".
constexpr PaneKeys kPaneKeys[] = {
    {"QVShowAssets", "QVAssetsOnRight", "toggleAssets:", "assetTable"},
    {"QVShowCritic", "QVCriticOnRight", "toggleChanges:", "criticTable"},
    {"QVShowReferences", "QVReferencesOnRight", "toggleReferences:", "refTable"},
    {"QVShowTOC", "QVTOCOnRight", "toggleTOC:", "tocOutline"},
};
const PaneKeys& keys(Pane pane) { return kPaneKeys[static_cast<int>(pane)]; }

// The split view of each pane, from the outside in: assets, TOC, references, changes.
int splitIndex(Pane pane) {
  // The nesting order differs from the enum order, so m_paneSplits must be indexed through this
  // function. Pane::changes has the value 1 but lives in split 3, while m_stacks and
  // m_observingPane use the enum value directly.
  switch (pane) {
    case Pane::assets:
      return 0;
    case Pane::toc:
      return 1;
    case Pane::references:
      return 2;
    case Pane::changes:
      return 3;
  }
  // Reached only by a value outside the enum, since the switch returns for all four panes.
  return 0;
}

QString accessibilityLabel(const QString& key) {
  // The key is appended to a fixed prefix, so "tocOutline.searchField" is looked up as
  // "accessibility.label.tocOutline.searchField" in the "GUI" table.
  return platform::localizedString(QStringLiteral("accessibility.label.") + key,
                                   QStringLiteral("GUI"), QString());
}

// The message of a preview the process limit leaves no room for.
platform::Alert previewRefusal(const QString& shortfall) {
  // Shared by the queued alert of a window that opens without its preview and the immediate alert
  // of togglePreview().
  return {
      QStringLiteral("The preview cannot be shown."), shortfall, platform::AlertStyle::warning, {}};
}

// The page answers for the document's text what a reader does from it: Undo
// and Redo of the text, drawn as the editor draws them, and the text's find
// bar, which Find, Find and Replace, Find Next and Find Previous show and give
// the keys to. The items that change the text at its selection stay off, as
// the rest of Edit does.
void answerForTheText(preview::QVWebView* page, editor::QVTextInfoView* column) {
  // The handlers stay registered on the page and may run after the editor is gone. The QPointer
  // then reads as null and each handler does nothing or disables its item.
  const QPointer<editor::QVTextInfoView> guard(column);
  const auto text = [guard]() -> editor::QVTextView* {
    return guard ? guard->textView() : nullptr;
  };
  // The action is held by value in the loop and captured by value, so each pair of handlers keeps
  // its own copy after the loop ends.
  for (const QString action : {QStringLiteral("undo:"), QStringLiteral("redo:")}) {
    page->handleAction(
        action,
        [text, action](QObject* sender) {
          if (editor::QVTextView* view = text()) view->performAction(action, sender);
        },
        [text, action](platform::ItemState& item) {
          editor::QVTextView* view = text();
          // Validation only ever switches the item off here. The text view has the first say, and
          // may also change the item itself.
          if (!view || !view->validateAction(action, item)) item.enabled = false;
        });
  }
  // Looked up at each call instead of being stored, so the result is null when the text view is
  // gone or its parent is not a platform::ScrollView.
  const auto scrollView = [text]() -> platform::ScrollView* {
    editor::QVTextView* view = text();
    return view ? qobject_cast<platform::ScrollView*>(view->parentWidget()) : nullptr;
  };
  const QString find = QStringLiteral("performFindPanelAction:");
  page->handleAction(
      find,
      [scrollView](QObject* sender) {
        platform::ScrollView* scroll = scrollView();
        if (!scroll) return;
        // A null sender, or one without the property, gives 0 and lands in the default case, which
        // shows the bar without its replace row.
        const int tag = sender ? sender->property("platform.tag").toInt() : 0;
        switch (tag) {
          case platform::findaction::nextMatch:
          case platform::findaction::previousMatch:
            // Find Next and Find Previous search the text first, then fall through to the shared
            // last step that shows the bar.
            scroll->performFindPanelAction(tag);
            break;
          case platform::findaction::showReplaceInterface:
            scroll->findBar()->setReplaceVisible(true);
            break;
          default:
            scroll->findBar()->setReplaceVisible(false);
            break;
        }
        scroll->setFindBarVisible(true);
      },
      [scrollView, find](platform::ItemState& item) {
        platform::ScrollView* scroll = scrollView();
        // Tags outside this list are refused before the scroll view is asked. A tag of 0 is
        // accepted because the perform handler treats it as a plain Find.
        switch (item.tag) {
          case 0:
          case platform::findaction::showFindInterface:
          case platform::findaction::showReplaceInterface:
          case platform::findaction::nextMatch:
          case platform::findaction::previousMatch:
            break;
          default:
            item.enabled = false;
            return;
        }
        // An accepted tag still needs a scroll view that agrees, so Find Next can be off while
        // Find stays on.
        if (!scroll || !scroll->validateAction(find, item)) item.enabled = false;
      });
}

}  // namespace

// No widget or engine is made here. The markup services are, so that setBaseURL() can hand them
// paths without a null check.
QVViewController::QVViewController(editor::QVTextStorage& storage, bool withPreview,
                                   QObject* parent)
    : platform::ViewController(parent),
      m_storage(storage),
      m_withPreview(withPreview),
      m_defaults(platform::UserDefaults::standard()),
      m_editorServices(std::make_shared<EngineMarkupServices>()) {
  registerActions();
}

QVViewController::~QVViewController() {
  // Every kind this window observes is released, the preview lets go of the
  // wrapper, and destroying the wrapper waits for a run in progress and drops
  // queued ones: nothing reaches the panes freed after it.
  if (m_engine) {
    // Released only if started, as the flags record. The engine exists only once the view has been
    // loaded, so a controller that was never shown skips this block.
    if (m_observingPreview) m_engine->stopObservingPreview();
    for (Pane pane : kPanes)
      if (m_observingPane[static_cast<int>(pane)]) stopObserving(pane);
    if (m_observingData) m_engine->stopObservingData();
  }
  if (m_preview) m_preview->setZRNEngine(nullptr);
  // The connections go before the scroller because their lambdas hold a raw pointer to it. In the
  // other order a scroll or text change in between would call a freed object.
  m_syncScrollerLinks.reset();
  m_syncScroller.reset();
  m_enginePreview.reset();
  m_engine.reset();
  // The source goes after the engine, which was given a raw pointer to it in
  // linkEditorAndPreview().
  m_source.reset();
}

// Runs from the constructor, before any view exists, which is why the handlers test the members
// they use. Lambdas read those members when an action arrives, so nothing needs registering again
// after loadView().
void QVViewController::registerActions() {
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
  // Shared validator for reload and zoom: these need a real preview, and stay enabled while it is
  // collapsed.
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
  handleAction("zoomEditorIn:", [this](QObject*) {
    if (m_textView) m_textView->zoomIn();
  });
  handleAction("zoomEditorOut:", [this](QObject*) {
    if (m_textView) m_textView->zoomOut();
  });
  handleAction("zoomEditorDefault:", [this](QObject*) {
    if (m_textView) m_textView->zoomDefault();
  });
  // One toggle action for each pane; the pane is captured by value and the check mark follows the
  // split view's present state, not the defaults key.
  for (Pane pane : kPanes) {
    handleAction(
        keys(pane).toggle, [this, pane](QObject*) { togglePane(pane); },
        [this, pane](platform::ItemState& item) { item.checked = paneIsVisible(pane); });
  }
  handleAction("swapVisibleAssistants:", [this](QObject*) { swapVisibleAssistants(); });
  handleAction("selectLeftAssistant:", [this](QObject*) { selectLeftAssistant(); });
  handleAction("selectRightAssistant:", [this](QObject*) { selectRightAssistant(); });
  handleAction("selectEditor:", [this](QObject*) {
    if (m_textView) m_textView->setFocus();
  });
  handleAction("swapPreview:", [this](QObject*) { swapPreview(); });
  handleAction("QVPrintText:", [this](QObject*) {
    if (m_textView) m_textView->print();
  });
  handleAction(
      "QVPrintPreview:",
      [this](QObject*) {
        // Printing asks for an enabled preview as well as an existing one, and the validator
        // applies the same test so that the item and its action agree.
        if (m_preview && m_preview->enabled()) m_preview->print();
      },
      [this](platform::ItemState& item) { item.enabled = m_preview && m_preview->enabled(); });
}

QWidget* QVViewController::loadView() {
  auto* container = new QWidget;
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  // Must come before the next line, as it creates the outer split view whose widget fills the
  // container.
  buildPanes();
  layout->addWidget(outerSplitViewController()->view());
  m_sideObserver = m_defaults.observe("QVPreviewOnLeftSide", [this] {
    // Compared with the present layout, so a notice that changes nothing does not swap. If the key
    // turns on while m_previewOnLeft is false, the views swap and the flag becomes true; a second
    // notice then finds them equal.
    if (m_defaults.boolValue("QVPreviewOnLeftSide") != m_previewOnLeft) swapPreview();
  });
  m_cssObserver = m_defaults.observe("QVIncludeCSS", [this] {
    if (m_preview) m_preview->reloadPreview();
  });
  return container;
}

// Creates the lists first, since mainViewController() ends by linking them to the engine, then
// nests the splits, and applies the saved sides and visibility last.
void QVViewController::buildPanes() {
  for (auto& split : m_paneSplits) split = std::make_unique<JNWSplitViewController>();
  m_assetTable = new preview::AssetAssistantTableView;
  m_criticTable = new preview::CriticAssistantTableView;
  m_refTable = new preview::ReferenceAssistantTableView;
  m_tocOutline = new preview::TOCAssistantOutlineView;
  for (preview::ZRNAssistantTableView* table :
       {static_cast<preview::ZRNAssistantTableView*>(m_assetTable),
        static_cast<preview::ZRNAssistantTableView*>(m_criticTable),
        static_cast<preview::ZRNAssistantTableView*>(m_refTable)}) {
    table->hideRowID = true;
    table->options = 9;  // search field, no header row
  }
  m_criticTable->scrollToMatchSelectedRow = true;
  for (preview::ZRNAssistantTableView* table :
       {static_cast<preview::ZRNAssistantTableView*>(m_assetTable),
        static_cast<preview::ZRNAssistantTableView*>(m_criticTable),
        static_cast<preview::ZRNAssistantTableView*>(m_refTable)})
    table->forceTextQuery = true;
  m_tocOutline->hideChildrenCount = true;
  m_tocOutline->options = 9;
  m_tocOutline->scrollToMatchSelectedRow = true;

  m_stacks[static_cast<int>(Pane::assets)] = m_assetTable->enclosingStackView();
  m_stacks[static_cast<int>(Pane::changes)] = m_criticTable->enclosingStackView();
  m_stacks[static_cast<int>(Pane::references)] = m_refTable->enclosingStackView();
  m_stacks[static_cast<int>(Pane::toc)] = m_tocOutline->enclosingStackView();
  // Both arrays follow the Pane enum's values, because the loop below indexes them with the same
  // number as m_stacks.
  const std::array<QAbstractItemView*, 4> lists = {m_assetTable, m_criticTable, m_refTable,
                                                   m_tocOutline};
  const std::array<platform::SearchField*, 4> fields = {
      m_assetTable->searchField(), m_criticTable->searchField(), m_refTable->searchField(),
      m_tocOutline->searchField()};
  for (Pane pane : kPanes) {
    const int i = static_cast<int>(pane);
    JNWSplitViewController* split = splitForPane(pane);
    split->addFixedCollapsibleSplitViewItemForView(m_stacks[i]);
    split->setMinimumLength(216, m_stacks[i]);
    // The pane is the first view added, so it is item 0 at this point. The connection is made to
    // the item itself, before any swap can change which index it has.
    QObject::connect(split->itemAt(0), &platform::SplitViewItem::collapsedChanged, this,
                     [this, pane] { paneToggled(pane); });
    const QString label = QString::fromLatin1(keys(pane).label);
    lists[i]->setAccessibleName(accessibilityLabel(label));
    if (fields[i]) fields[i]->setAccessibleName(accessibilityLabel(label + ".searchField"));
  }

  // From the inside out: changes hold the editor and preview, references
  // hold changes, the TOC holds references, and assets hold the TOC.
  splitForPane(Pane::changes)->addSplitViewItemForView(mainViewController());
  splitForPane(Pane::references)->addSplitViewItemForViewController(splitForPane(Pane::changes));
  splitForPane(Pane::toc)->addSplitViewItemForViewController(splitForPane(Pane::references));
  splitForPane(Pane::assets)->addSplitViewItemForViewController(splitForPane(Pane::toc));

  for (Pane pane : kPanes) {
    // The pane starts at index 0, on the left, so a saved right side takes one swap with its
    // neighbour at index 1. Swapping comes before hiding, while both views are still expanded.
    if (m_defaults.boolValue(keys(pane).onRight)) splitForPane(pane)->swapSubViewAtIndex(0, 1);
    // hidePane() rather than a bare collapse, so that the engine also stops observing a pane that
    // opens hidden.
    if (!m_defaults.boolValue(keys(pane).visible)) hidePane(pane);
  }
}

QWidget* QVViewController::mainViewController() {
  m_mainSplit = std::make_unique<JNWSplitViewController>();
  m_textInfoView = new editor::QVTextInfoView(&m_defaults);
  m_textView = m_textInfoView->textView();
  m_textView->setCustomTextStorage(&m_storage);
  m_textView->setMarkupServices(m_editorServices);
  m_storage.applyThemeToTextView(*m_textView);
  // The one context menu that every editor shares, filled once.
  auto& builder = QVTextViewMenu::sharedController();
  builder.updateMenu(*builder.sharedContextMenu());
  m_textView->setContextMenuPolicy(Qt::CustomContextMenu);
  // The text view is both sender and context, so the connection ends with it and the captured
  // pointer cannot outlive it.
  QObject::connect(m_textView, &QWidget::customContextMenuRequested, m_textView,
                   [view = m_textView](const QPoint& at) {
                     QMenu menu;
                     platform::MainMenu::fillMenu(
                         &menu, *QVTextViewMenu::sharedController().sharedContextMenu(), view);
                     // Spelling guesses for a misspelt word come first.
                     view->addSpellingGuesses(menu, at - view->viewport()->pos());
                     menu.exec(view->mapToGlobal(at));
                   });

  if (m_withPreview) {
    auto* page = new preview::QVWebView(m_defaults);
    answerForTheText(page, m_textInfoView);
    m_preview = new preview::PreviewViewController(page, m_defaults);
    // The preview's printout fills "%key" words as the text's printout does.
    m_preview->setPrintMetadata([view = QPointer<editor::QVTextView>(m_textView)] {
      return view ? view->printMetadata() : preview::MetadataLookup();
    });
    m_previewWidget = m_preview;
  } else {
    // A plain widget keeps the split view at two items, so collapsing and swapping work the same
    // without a web engine. m_preview stays null.
    m_previewWidget = new QWidget;
  }
  m_mainSplit->addSplitViewItemForView(m_textInfoView);
  m_mainSplit->addCollapsibleSplitViewItemForView(m_previewWidget);
  // The preview was added second, so it is item 1 until swapPreview() runs further down; connect
  // before that.
  QObject::connect(m_mainSplit->itemAt(1), &platform::SplitViewItem::collapsedChanged, this,
                   [this] { previewToggled(); });
  m_mainSplit->setMinimumLength(250, m_textInfoView);
  m_mainSplit->setMinimumLength(250, m_previewWidget);
  m_textInfoView->setMinimumHeight(250);
  m_previewWidget->setMinimumHeight(250);

  if (m_defaults.boolValue("QVPreviewOnLeftSide")) swapPreview();
  // Before the wrapper exists: hiding reaches no wrapper. A preview the
  // process limit leaves no room for stays hidden in this window, and says so.
  if (!m_defaults.boolValue("QVShowPreview")) {
    hidePreview();
  } else if (const QString shortfall = previewTaskShortfall(processFigures());
             !shortfall.isEmpty()) {
    // The defaults key is left on, so the limit hides the preview in this window only and the next
    // window tries again.
    hidePreview();
    platform::Alert refusal = previewRefusal(shortfall);
    refusal.unasked = true;  // shown once the window is, perhaps as the user types
    refusal.window = m_mainSplit->view();
    platform::showAlertLater(refusal);
  }
  // The editor and the preview start at equal widths, whatever their views'
  // preferred sizes; divider positions are not remembered across windows.
  m_mainSplit->splitView()->setSizes({1, 1});
  linkEditorAndPreview();

  m_textView->setAccessibleName(accessibilityLabel("textView"));
  m_previewWidget->setAccessibleName(accessibilityLabel("preview"));
  return m_mainSplit->view();
}

// Needs the editor, the four lists and the preview widget to exist already. Connects the text
// source to the engine first, then the lists to the database, and the preview and scroller last.
void QVViewController::linkEditorAndPreview() {
  m_engine = std::make_shared<preview::ZRNEngine>();
  m_source = std::make_unique<StorageTextSource>(m_storage);
  m_source->setTextView(m_textView);
  m_engine->setConnectedTextStorage(m_source.get());
  // previewToggled() reads the split view, not the key, so a preview hidden for lack of processes
  // stays unobserved even with the key on.
  if (m_defaults.boolValue("QVShowPreview")) previewToggled();

  m_assistantView = std::make_unique<EditorAssistantView>(m_textView);
  m_assetTable->setLinkedTextView(m_assistantView.get());
  m_criticTable->setLinkedTextView(m_assistantView.get());
  m_refTable->setLinkedTextView(m_assistantView.get());
  m_tocOutline->setLinkedTextView(m_assistantView.get());
  // Starts every pane, shown or not. buildPanes() later hides those whose key is off and so stops
  // them again.
  for (Pane pane : kPanes) startObserving(pane);

  sqlite3* db = m_engine->db();
  const auto database = m_engine->database();
  // Tells a list which table its rows come from and gives it the engine's database.
  const auto link = [&](preview::AssistantLink& pane, const char* table) {
    pane.tableName = QString::fromLatin1(table);
    pane.db = database;
  };
  m_assetTable->setQuery(
      sqlite_cached_query_new(db, "rowid, key", "asset", "", "ORDER BY key COLLATE NOCASE ASC"));
  link(*m_assetTable, "asset");
  // Changes are listed in the order of their start position, as the TOC is, while assets and
  // references are sorted by name without regard to ASCII case.
  m_criticTable->setQuery(
      sqlite_cached_query_new(db, "rowid, key", "change", "", "ORDER BY start ASC"));
  link(*m_criticTable, "change");
  m_refTable->setQuery(sqlite_cached_query_new(db, "rowid, key", "reference", "",
                                               "ORDER BY key COLLATE NOCASE ASC"));
  link(*m_refTable, "reference");
  sqlite_cached_query* toc = sqlite_cached_query_new(db, "rowid, key, expanded, children", "toc",
                                                     "", "ORDER BY start ASC");
  // Restricts the query to entries without a parent, so nested headings are not listed a second
  // time at the top level.
  sqlite_cached_query_set_where(toc, "WHERE parent is NULL", 0);
  m_tocOutline->setQuery(toc);
  link(*m_tocOutline, "toc");
  while (m_tocOutline->tableColumns().size() > 1) m_tocOutline->removeLastTableColumn();
  QObject::connect(m_tocOutline, &preview::TOCAssistantOutlineView::tocSearchStringChanged, this,
                   [this] { updateSearchQuery(); });

  m_geometry = std::make_shared<TextViewGeometry>(m_textView);
  m_enginePreview = std::make_shared<EnginePreview>(m_engine);
  if (m_preview) {
    m_preview->setZRNEngine(m_enginePreview);
    m_preview->setLinkedTextView(m_geometry);
    // The scroller is made only with a real preview. It is linked to the editor's geometry, the
    // preview and the engine before any signal is connected, so no notice finds it half set up.
    m_syncScroller = std::make_unique<preview::SyncScroller>(m_defaults);
    m_syncScroller->linkToTextView(m_geometry);
    m_syncScroller->linkToWebViewController(m_preview);
    m_syncScroller->linkToEngine(m_enginePreview);
    preview::SyncScroller* scroller = m_syncScroller.get();
    m_syncScrollerLinks = std::make_unique<QObject>();
    QObject* links = m_syncScrollerLinks.get();
    QObject::connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, links,
                     [scroller] { scroller->editorChangedBounds(); });
    QObject::connect(m_textView, &platform::TextView::frameChanged, links,
                     [scroller] { scroller->textViewChangedBounds(); });
    QObject::connect(m_textView, &platform::TextView::textChanged, links,
                     [scroller] { scroller->textViewDidChange(); });
  }
}

sqlite3* QVViewController::assistantDB() const { return m_engine ? m_engine->db() : nullptr; }

void QVViewController::showActionView() {
  // The flag makes repeated calls harmless: two shows start one observation, and one hide ends it.
  // Before the view is loaded there is no engine and the flag stays false.
  if (m_engine && !m_observingData) {
    m_observingData = true;
    m_engine->startObservingData();
  }
}

void QVViewController::hideActionView() {
  if (m_engine && m_observingData) {
    m_observingData = false;
    m_engine->stopObservingData();
  }
}

// --- assistant panes ------------------------------------------------------------------

JNWSplitViewController* QVViewController::splitForPane(Pane pane) const {
  return m_paneSplits[splitIndex(pane)].get();
}

platform::StackView* QVViewController::stackForPane(Pane pane) const {
  return m_stacks[static_cast<int>(pane)];
}

// False before the view is loaded, as the split and the stack are both still null, so menu
// validation can call it at any time.
bool QVViewController::paneIsVisible(Pane pane) const {
  JNWSplitViewController* split = splitForPane(pane);
  return split && stackForPane(pane) && !split->subViewIsCollapsed(stackForPane(pane));
}

void QVViewController::startObserving(Pane pane) {
  const int i = static_cast<int>(pane);
  // showPane() calls paneToggled() directly, and the split item's signal may call it too. The flag
  // turns the second call into nothing, so starts and stops stay paired.
  if (!m_engine || m_observingPane[i]) return;
  m_observingPane[i] = true;
  switch (pane) {
    case Pane::assets:
      m_engine->startObservingAssets();
      break;
    case Pane::changes:
      m_engine->startObservingChanges();
      break;
    case Pane::references:
      m_engine->startObservingReferences();
      break;
    case Pane::toc:
      m_engine->startObservingTOC();
      break;
  }
}

void QVViewController::stopObserving(Pane pane) {
  const int i = static_cast<int>(pane);
  if (!m_engine || !m_observingPane[i]) return;
  m_observingPane[i] = false;
  switch (pane) {
    case Pane::assets:
      m_engine->stopObservingAssets();
      break;
    case Pane::changes:
      m_engine->stopObservingChanges();
      break;
    case Pane::references:
      m_engine->stopObservingReferences();
      break;
    case Pane::toc:
      m_engine->stopObservingTOC();
      break;
  }
}

// Brings the stack widget and the engine in line with the split view. It reads the state afresh,
// so it serves the divider's signal and the show and hide calls alike, and can be repeated.
void QVViewController::paneToggled(Pane pane) {
  const bool visible = paneIsVisible(pane);
  if (QWidget* stack = stackForPane(pane)) stack->setVisible(visible);
  if (visible)
    startObserving(pane);
  else
    stopObserving(pane);
}

void QVViewController::showPane(Pane pane) {
  m_defaults.setValue(keys(pane).visible, true);
  if (JNWSplitViewController* split = splitForPane(pane))
    split->expandSubView(stackForPane(pane), false);
  paneToggled(pane);
  // Comes after paneToggled(), so that whatever the text view's change notice sets off finds
  // references already observed.
  if (pane == Pane::references && paneIsVisible(pane) && m_textView) m_textView->didChangeText();
}

void QVViewController::hidePane(Pane pane) {
  m_defaults.setValue(keys(pane).visible, false);
  QWidget* stack = stackForPane(pane);
  // Focus is read before collapsing, because Qt takes it away from a widget that is hidden, and
  // afterwards nobody could tell that the pane had held it.
  QWidget* focus = m_textView ? m_textView->window()->focusWidget() : nullptr;
  const bool hadFocus = focus && stack && stack->isAncestorOf(focus);
  if (JNWSplitViewController* split = splitForPane(pane)) split->collapseSubView(stack, false);
  paneToggled(pane);
  if (hadFocus && m_textView)
    m_textView->setFocus();
  else
    focusEditorIfFocusLost();
}

void QVViewController::togglePane(Pane pane) {
  if (paneIsVisible(pane)) {
    hidePane(pane);
    return;
  }
  const bool right = m_defaults.boolValue(keys(pane).onRight);
  for (Pane other : kPanes) {
    // Clears only the side the pane will open on. With assets and references showing on the left
    // and changes on the right, toggling a left-hand TOC hides assets and references and leaves
    // changes alone.
    if (other != pane && paneIsVisible(other) && m_defaults.boolValue(keys(other).onRight) == right)
      hidePane(other);
  }
  showPane(pane);
}

void QVViewController::swapVisibleAssistants() {
  for (Pane pane : kPanes) {
    if (!paneIsVisible(pane)) continue;
    // The key flips only if the split really swapped. With assets on the left and changes on the
    // right, both trade sides; a hidden pane keeps its place and its key.
    if (splitForPane(pane)->swapSubViewAtIndex(0, 1))
      m_defaults.setValue(keys(pane).onRight, !m_defaults.boolValue(keys(pane).onRight));
  }
}

void QVViewController::selectAssistantOnSide(bool right) {
  const std::array<platform::SearchField*, 4> fields = {
      m_assetTable ? m_assetTable->searchField() : nullptr,
      m_criticTable ? m_criticTable->searchField() : nullptr,
      m_refTable ? m_refTable->searchField() : nullptr,
      m_tocOutline ? m_tocOutline->searchField() : nullptr};
  QWidget* target = nullptr;
  for (Pane pane : kPanes) {
    // No break, so the last match in kPanes order wins: with assets and TOC both showing on the
    // left, the TOC's search field gets the focus. With no match the focus stays where it is.
    if (paneIsVisible(pane) && m_defaults.boolValue(keys(pane).onRight) == right)
      target = fields[static_cast<int>(pane)];
  }
  if (target) target->setFocus();
}

void QVViewController::updateSearchQuery() {
  if (m_engine && m_tocOutline) m_engine->setTocSearchQuery(m_tocOutline->tocSearchString());
}

void QVViewController::focusEditorIfFocusLost() {
  if (!m_textView) return;
  QWidget* focus = m_textView->window()->focusWidget();
  // Focus resting in a widget that is still visible is left alone, so hiding a pane does not pull
  // the user out of another one.
  if (focus == nullptr || !focus->isVisible()) m_textView->setFocus();
}

// --- preview -----------------------------------------------------------------------

bool QVViewController::previewIsVisible() const {
  return m_mainSplit && m_previewWidget && !m_mainSplit->subViewIsCollapsed(m_previewWidget);
}

void QVViewController::previewToggled() {
  // While the view is being built there is no engine, and m_observingPreview must stay false so
  // that the later call still starts observation.
  if (!m_engine) return;
  const bool visible = previewIsVisible();
  if (visible && !m_observingPreview) {
    m_engine->startObservingPreview();
  } else if (!visible && m_observingPreview) {
    m_engine->stopObservingPreview();
  }
  m_observingPreview = visible;
}

// Callers must check the process limit and write "QVShowPreview" themselves, as togglePreview()
// does; this only expands the view and starts observation.
void QVViewController::showPreview() {
  if (!m_mainSplit) return;
  m_mainSplit->expandSubView(m_previewWidget, false);
  previewToggled();
}

void QVViewController::hidePreview() {
  if (!m_mainSplit) return;
  m_mainSplit->collapseSubView(m_previewWidget, false);
  previewToggled();
  focusEditorIfFocusLost();
}

void QVViewController::togglePreview() {
  const bool visible = previewIsVisible();
  if (!visible) {
    // Checked only on the way to showing, and before the key is written, so a refusal leaves both
    // the layout and the saved choice as they were.
    if (const QString shortfall = previewTaskShortfall(processFigures()); !shortfall.isEmpty()) {
      platform::runAlert(previewRefusal(shortfall));
      return;
    }
  }
  m_defaults.setValue("QVShowPreview", !visible);
  if (!visible) {
    showPreview();
    return;
  }
  QWidget* focus = m_textView ? m_textView->window()->focusWidget() : nullptr;
  // Moves the focus out first, while the preview can still be recognised as its holder;
  // hidePreview() then finds the focus in a visible widget.
  if (focus && m_previewWidget && m_previewWidget->isAncestorOf(focus)) m_textView->setFocus();
  hidePreview();
}

void QVViewController::swapPreview() {
  // The flag flips only when the views really changed places, since the "QVPreviewOnLeftSide"
  // observer relies on it to describe the layout.
  if (m_mainSplit && m_mainSplit->swapSubView(m_textInfoView, m_previewWidget))
    m_previewOnLeft = !m_previewOnLeft;
}

QUrl QVViewController::baseURL() const {
  std::lock_guard lock(m_urlLock);
  return m_baseURL;
}

void QVViewController::textMatchesFile() {
  if (m_engine && m_source) m_engine->processZRNFromTextStorage(m_source.get(), true);
}

void QVViewController::setBaseURL(const QUrl& url) {
  // Held to the end, so two callers cannot mix their paths among the receivers. The mutex is not
  // recursive: nothing called below may call baseURL() or setBaseURL() again on this thread.
  std::lock_guard lock(m_urlLock);
  if (url == m_baseURL) return;
  m_baseURL = url;
  const QString path = url.toLocalFile();
  // Drops the last path component and its slash: "/a/b/note.md" gives "/a/b".
  const QString folder = path.section('/', 0, -2);
  if (m_engine) {
    m_engine->setTransclusionFilePath(path);
    m_engine->setTransclusionFolderPath(folder);
  }
  m_editorServices->setTransclusionPaths(path, folder);
  if (m_textView) m_textView->setOwningFileURL(url);
  if (m_preview) {
    m_preview->setSandboxDirectory(QUrl::fromLocalFile(folder));
    m_preview->setBaseURL(url);
  }
}

}  // namespace app
