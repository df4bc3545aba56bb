// pane_fixture.h: a window with the fake editor, a markup engine wrapper that
// follows it and fills the document database, and room for one pane.
#ifndef TESTS_PREVIEW_ASSISTANTS_PANE_FIXTURE_H_
#define TESTS_PREVIEW_ASSISTANTS_PANE_FIXTURE_H_

#include <QHBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>

#include "platform/user_defaults.h"
#include "preview/assistants/zrn_assistant_views.h"
#include "preview/engine/zrn_engine.h"
#include "tests/platform/widgets/harness.h"
#include "tests/preview/assistants/fake_editor.h"

namespace assist_test {

struct PaneWindow {
  explicit PaneWindow(const QString& text) {
    window = std::make_unique<QWidget>();
    window->setLayout(new QHBoxLayout);
    editor = new FakeEditor(text);
    window->layout()->addWidget(editor);
    engine.setConnectedTextStorage(editor);
    engine.startObservingChanges();
    engine.startObservingReferences();
    engine.startObservingAssets();
    engine.startObservingTOC();
    rebuild();
  }
  ~PaneWindow() {
    window.reset();
    engine.stopObservingChanges();
    engine.stopObservingReferences();
    engine.stopObservingAssets();
    engine.stopObservingTOC();
  }

  // Brings the tables up to date with the text and lets the panes reload.
  void rebuild() {
    engine.processZRNFromTextStorage(editor, false);
    // A run already under way takes the request as its follow-up.
    const std::uint64_t hash = editor->undoStackHash();
    harness::spinUntil([&] {
      return !engine.isUpdating() && engine.tocUndoStackHash() == hash &&
             engine.changeUndoStackHash() == hash && engine.referenceUndoStackHash() == hash;
    });
    harness::spinFor(std::chrono::milliseconds(30));
  }
  // Configures a pane as the window controller does and shows the window.
  template <class Pane>
  Pane* addPane(Pane* pane, const char* select, const char* table, const char* where,
                const char* order) {
    pane->options = 9;
    pane->db = engine.database();
    pane->tableName = QString::fromUtf8(table);
    pane->setLinkedTextView(editor);
    window->layout()->addWidget(pane->enclosingStackView());
    pane->setQuery(sqlite_cached_query_new(engine.db(), select, table, where, order));
    window->resize(600, 400);
    harness::showWindow(window.get());
    return pane;
  }

  // CriticMarkup is an extension: on before the wrapper makes its engine.
  static bool enableCriticMarkup() {
    platform::UserDefaults::standard().registerDefaults({{QStringLiteral("EXT_CRITIC"), true}});
    return true;
  }
  bool criticMarkup = enableCriticMarkup();
  preview::ZRNEngine engine;
  std::unique_ptr<QWidget> window;
  FakeEditor* editor = nullptr;
};

}  // namespace assist_test

#endif  // TESTS_PREVIEW_ASSISTANTS_PANE_FIXTURE_H_
