// The action palette: its score, its list over the sample and over a
// document database that the wrapper fills, its keys and the actions on the
// chosen row, through the real widgets offscreen; and the palette of a real
// document window, opened by its shortcut.
#include "app/action_palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/log/log.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "preview/engine/document_database.h"
#include "preview/engine/zrn_engine.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/widgets/harness.h"
#include "tests/preview/assistants/fake_editor.h"

namespace {

using app::ActionViewController;
using app::ActionWindow;
using app::ActionWindowController;
using app::fuzzyScore;
using app_test::home;
using assist_test::FakeEditor;
using preview::Utf16Range;
using namespace std::chrono_literals;

// --- the score, against the rules written out as plain recursion -------------------

std::int32_t add(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t shifted(std::uint32_t v, std::uint64_t n) {
  return static_cast<std::int32_t>(v << (n % 32));
}
char low(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool separator(int c) {
  return c == ' ' || c == '\t' ||
         (c > 0x20 && c < 0x7f && !((c | 32) >= 'a' && (c | 32) <= 'z') && !(c >= '0' && c <= '9'));
}

std::int32_t referenceM(const std::string& p, std::size_t pi, const std::string& k, std::size_t ki,
                        std::uint64_t run, int prev, int allow, int depth, int matched) {
  auto answer = [&](std::int32_t r) { return matched > 0 ? r : -1000; };
  if (pi == p.size()) return answer(ki == k.size() ? (run > 0 ? 3 : 0) : -int(k.size() - ki));
  if (ki == k.size()) return answer(run > 0 ? 3 : 0);
  std::int32_t gaps = 0;
  const std::size_t start = ki;
  while (ki < k.size() && low(k[ki]) != low(p[pi])) {
    gaps -= allow > 0 ? 2 : 1;
    if (allow > 0) --allow;
    prev = static_cast<unsigned char>(k[ki]);
    ++ki;
  }
  if (ki == k.size()) return answer(gaps);
  if (ki != start) run = 0;
  const int c = static_cast<unsigned char>(k[ki]);
  std::int32_t take = referenceM(p, pi + 1, k, ki + 1, run + 1, c, 0, depth + 1, matched + 1);
  if (run > 0) take = add(take, shifted(4, run));
  if (prev < 0 || separator(prev)) take = add(take, 10);
  if (c >= 'A' && c <= 'Z' && prev >= 'a' && prev <= 'z') take = add(take, 5);
  if (depth >= 4) return add(take, gaps);
  const std::int32_t skip =
      add(referenceM(p, pi, k, ki + 1, 0, c, std::max(allow - 1, 0), depth + 1, matched + 1),
          -(allow > 0 ? 2 : 1));
  return add(std::max(take, skip), gaps);
}

std::int32_t referenceScore(const std::string& key, const std::string& search) {
  if (search.empty()) return 0;
  std::int32_t score = 0;
  if (key.find(search) != std::string::npos) score = shifted(2, search.size());
  std::string lk = key, ls = search;
  for (char& c : lk) c = low(c);
  for (char& c : ls) c = low(c);
  if (lk.find(ls) != std::string::npos) score = add(score, shifted(6, search.size()));
  return add(score, referenceM(search, 0, key, 0, 0, -1, 3, 0, 0));
}

TEST(FuzzyScore, ScoresTheSampleRowsAndTheRules) {
  static const struct {
    const char* key;
    const char* search;
    std::int32_t want;
  } cases[] = {
      {"bar", "bar", 101},
      {"foo bar bat", "bar", 87},
      {"wombat", "bar", 1},
      {"football", "bar", -1},
      {"anything", "", 0},
      {"wombat", "zap", -1000},  // no "z": hidden
      {"", "a", -1000},
      // Equal: 8 + 24 for containment, 10 at the start, 8 for the second byte
      // in a row, 3 for ending together.
      {"ab", "ab", 53},
      // The camel-case hump earns 5 where a word start earns 10.
      {"fooBar", "fb", 11},
      {"foo bar", "fb", 15},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(fuzzyScore(t.key, t.search), t.want) << t.key << " / " << t.search;
  }
}

TEST(FuzzyScore, AgreesWithTheRulesOnRandomTexts) {
  std::mt19937 random(27);
  const std::string alphabet = "abAB -_.xyZ\t\xc3\xa9";
  auto text = [&](int most) {
    std::string s(std::size_t(random() % (most + 1)), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string key = text(24), search = text(6);
    ASSERT_EQ(fuzzyScore(key, search), referenceScore(key, search))
        << "'" << key << "' / '" << search << "'";
  }
}

TEST(FuzzyScore, ContainedTextOf29BytesWrapsTheBonusesToZero) {
  // Runs of 29 and more consecutive matches wrap too: every sum wraps in
  // 32 bits, which UBSan would report as overflow if it were signed.
  for (int n : {28, 29, 30, 31, 32, 33, 40}) {
    std::string search;
    for (int i = 0; i < n; ++i) search += char('a' + i % 26);
    std::string upper = search;
    for (char& c : upper) c = char(c - 32);
    const std::string key = "x" + search + "y";
    EXPECT_EQ(fuzzyScore(key, search), referenceScore(key, search)) << n;
    EXPECT_EQ(fuzzyScore("X" + upper + "Y", search), referenceScore("X" + upper + "Y", search))
        << n;
    if (n == 29) {
      // Exact and case-blind bonuses cancel: the exact key scores its match alone.
      EXPECT_EQ(fuzzyScore(key, search), referenceM(search, 0, key, 0, 0, -1, 3, 0, 0));
    }
  }
}

TEST(FuzzyScore, LongPastedTextKeepsTheStackFlat) {
  // The recursion used to go one level per search byte.
  const std::string search(300'000, 'a');
  const std::string key(600'000, 'a');
  EXPECT_NE(fuzzyScore(key, search), -1000);
  EXPECT_NE(fuzzyScore("b" + key, "b" + search + "c"), -1000);
  // Deep chains still follow the rules.
  std::string pattern, text;
  for (int i = 0; i < 1500; ++i) pattern += "aB-"[i % 3];
  for (int i = 0; i < 2500; ++i) text += "xaB -"[i % 5];
  EXPECT_EQ(fuzzyScore(text, pattern), referenceScore(text, pattern));
}

// --- the palette over its sample ---------------------------------------------------------

// The labels the list shows, in order.
std::vector<QString> labelsOf(ActionViewController& content) {
  std::vector<QString> out;
  auto* table = content.tableView();
  for (std::int64_t row = 0; row < table->numberOfRows(); ++row)
    out.push_back(table->objectValue(QStringLiteral("label"), row).toString());
  return out;
}

// A palette without a document: its list reads the sample database.
struct SamplePalette {
  SamplePalette() : controller(new ActionWindow(new ActionViewController)) {
    window.resize(700, 500);
    harness::showWindow(&window);
    controller.showActionView(&window);
    EXPECT_TRUE(harness::spinUntil([&] { return controller.isSheetVisible(); }));
    // Like a sheet, it shows no title of its own.
    EXPECT_TRUE(controller.window()->windowTitle().isEmpty());
  }
  ActionViewController& content() { return *controller.actionViewController(); }
  platform::SearchField* field() { return content().searchField(); }
  std::vector<QString> labels() { return labelsOf(content()); }
  platform::Window window;
  ActionWindowController controller;
};

TEST(ActionPalette, SampleListFollowsTheScores) {
  SamplePalette p;
  const std::vector<QString> byLabel = {"bar", "foo bar bat", "football", "wombat"};
  EXPECT_TRUE(harness::spinUntil([&] { return p.labels() == byLabel; }));
  harness::typeText(p.field(), QStringLiteral("bar"));
  const std::vector<QString> byScore = {"bar", "foo bar bat", "wombat", "football"};
  EXPECT_TRUE(harness::spinUntil([&] { return p.labels() == byScore; }));
  EXPECT_EQ(p.content().tableView()->selectedRowIndexes(), std::vector<std::int64_t>{0});
  // The scores as the database holds them.
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(p.controller.sampleDB(), "SELECT key, score FROM data ORDER BY rowid", -1, &s,
                     nullptr);
  std::vector<std::pair<std::string, int>> scores;
  while (sqlite3_step(s) == SQLITE_ROW) {
    scores.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        sqlite3_column_int(s, 1));
  }
  sqlite3_finalize(s);
  const std::vector<std::pair<std::string, int>> want = {
      {"foo bar bat", 87}, {"football", -1}, {"wombat", 1}, {"bar", 101}};
  EXPECT_EQ(scores, want);
  // A first letter that no key holds empties the list.
  p.field()->clear();
  harness::typeText(p.field(), QStringLiteral("q"));
  EXPECT_TRUE(harness::spinUntil([&] { return p.labels().empty(); }));
}

// A row chosen with the mouse leaves the focus in the field, so the keys still
// work: Escape closes the palette rather than reaching a list that ignores it.
TEST(ActionPalette, ClickedRowLeavesTheFocusInTheField) {
  SamplePalette p;
  EXPECT_TRUE(harness::spinUntil([&] { return p.labels().size() == 4; }));
  p.field()->setFocus();
  auto* table = p.content().tableView();
  const QRect third = table->visualRect(table->model()->index(2, 0));
  ASSERT_TRUE(third.isValid());
  // A click gives the focus as the window system does, then presses.
  for (QWidget* w = table->viewport(); w && !w->isWindow(); w = w->parentWidget()) {
    if (w->focusPolicy() & Qt::ClickFocus) {
      w->setFocus(Qt::MouseFocusReason);
      break;
    }
  }
  harness::click(table->viewport(), QRectF(third).center());
  EXPECT_EQ(table->selectedRowIndexes(), std::vector<std::int64_t>{2});
  EXPECT_EQ(p.controller.window()->focusWidget(), p.field());
  harness::pressKey(p.field(), Qt::Key_Escape);
  EXPECT_FALSE(p.controller.isSheetVisible());
}

TEST(ActionPalette, KeysMoveChooseClearAndClose) {
  SamplePalette p;
  int ended = 0;
  QObject::connect(&p.content(), &ActionViewController::sheetEnded, [&](int) { ++ended; });
  EXPECT_TRUE(harness::spinUntil([&] { return p.labels().size() == 4; }));
  // Arrows move the list's selection while the field keeps the focus.
  harness::pressKey(p.field(), Qt::Key_Down);
  EXPECT_EQ(p.content().tableView()->selectedRowIndexes(), std::vector<std::int64_t>{1});
  EXPECT_EQ(p.controller.window()->focusWidget(), p.field());
  // Escape with text clears it; a second Escape closes the palette.
  harness::typeText(p.field(), QStringLiteral("wom"));
  harness::pressKey(p.field(), Qt::Key_Escape);
  EXPECT_TRUE(p.field()->text().isEmpty());
  EXPECT_TRUE(p.controller.isSheetVisible());
  harness::pressKey(p.field(), Qt::Key_Escape);
  EXPECT_FALSE(p.controller.isSheetVisible());
  EXPECT_EQ(ended, 1);
  // Showing again reuses the palette with an empty field; Return with an
  // empty list closes it without acting.
  harness::typeText(p.field(), QStringLiteral("x"));
  p.controller.showActionView(&p.window);
  EXPECT_TRUE(p.field()->text().isEmpty());
  harness::typeText(p.field(), QStringLiteral("qq"));
  EXPECT_TRUE(harness::spinUntil([&] { return p.labels().empty(); }));
  harness::pressKey(p.field(), Qt::Key_Return);
  EXPECT_FALSE(p.controller.isSheetVisible());
  EXPECT_EQ(ended, 2);
}

// --- the palette over a document -----------------------------------------------------------

const QString kDocument = QStringLiteral(
    "# Introduction\n"
    "\n"
    "Some {++added++} text with a word to cite.\n"
    "\n"
    "## Method\n"
    "\n"
    "[smith]: http://example.com\n");

// A wrapper over a fake editor, the editor in a window, and the palette of
// that window pointed at the wrapper's database.
struct DocumentPalette {
  DocumentPalette() {
    platform::UserDefaults::standard().registerDefaults({{QStringLiteral("EXT_CRITIC"), true}});
    engine = std::make_shared<preview::ZRNEngine>();
    window = std::make_unique<platform::Window>();
    editor = new FakeEditor(kDocument);
    window->setCentralWidget(editor);
    window->resize(700, 500);
    harness::showWindow(window.get());
    engine->setConnectedTextStorage(editor);
    controller =
        std::make_unique<ActionWindowController>(new ActionWindow(new ActionViewController));
    controller->setDocument(engine, editor, QStringLiteral("HASH-OF-PATH"));
  }
  ~DocumentPalette() {
    controller.reset();
    window.reset();
    engine.reset();
  }
  ActionViewController& content() { return *controller->actionViewController(); }
  platform::SearchField* field() { return content().searchField(); }
  std::vector<QString> labels() { return labelsOf(content()); }
  // Shows the palette, types the search and waits for `first` to lead.
  void search(const QString& text, const QString& first) {
    controller->showActionView(window.get());
    ASSERT_TRUE(harness::spinUntil([&] { return labels().size() == 4; })) << labels().size();
    harness::typeText(field(), text);
    ASSERT_TRUE(harness::spinUntil([&] { return !labels().empty() && labels().front() == first; }));
  }
  std::shared_ptr<preview::ZRNEngine> engine;
  std::unique_ptr<platform::Window> window;
  FakeEditor* editor = nullptr;
  std::unique_ptr<ActionWindowController> controller;
};

TEST(ActionPalette, ChoosingAHeadingCentresItThenFlashesItsLine) {
  DocumentPalette p;
  p.search(QStringLiteral("meth"), QStringLiteral("Method"));
  harness::pressKey(p.field(), Qt::Key_Return);
  EXPECT_FALSE(p.controller->isSheetVisible());
  const std::uint64_t start = std::uint64_t(kDocument.indexOf("## Method"));
  ASSERT_EQ(p.editor->centered.size(), 1u);
  EXPECT_EQ(p.editor->centered[0].location, start);
  EXPECT_TRUE(p.editor->flashed.empty());
  EXPECT_TRUE(harness::spinUntil([&] { return !p.editor->flashed.empty(); }));
  EXPECT_EQ(p.editor->flashed[0], (Utf16Range{start, 10}));  // "## Method\n"
}

TEST(ActionPalette, ClosingThePaletteWindowCancels) {
  DocumentPalette p;
  p.search(QStringLiteral("meth"), QStringLiteral("Method"));
  p.controller->window()->close();
  EXPECT_FALSE(p.controller->isSheetVisible());
  harness::spinFor(300ms);
  EXPECT_TRUE(p.editor->centered.empty());
  EXPECT_TRUE(p.editor->flashed.empty());
  // It opens again as before.
  p.controller->showActionView(p.window.get());
  EXPECT_TRUE(p.controller->isSheetVisible());
}

TEST(ActionPalette, ChoosingAChangeScrollsToItThenFlashesIt) {
  DocumentPalette p;
  p.search(QStringLiteral("added"), QStringLiteral("{++added++}"));
  harness::pressKey(p.field(), Qt::Key_Return);
  ASSERT_EQ(p.editor->scrolled.size(), 1u);
  const Utf16Range change{std::uint64_t(kDocument.indexOf("{++")), 11};
  EXPECT_EQ(p.editor->scrolled[0], change);
  EXPECT_TRUE(harness::spinUntil([&] { return !p.editor->flashed.empty(); }));
  EXPECT_EQ(p.editor->flashed[0], change);
}

TEST(ActionPalette, ChoosingAReferenceTypesALink) {
  {
    DocumentPalette p;
    const auto word = std::uint64_t(kDocument.indexOf("word"));
    p.editor->setSelectedRange({word, 4});
    p.search(QStringLiteral("smith"), QStringLiteral("smith"));
    harness::pressKey(p.field(), Qt::Key_Return);
    EXPECT_TRUE(p.editor->string().contains("a [word][smith] to cite"));
  }
  {
    DocumentPalette p;
    p.editor->setSelectedRange({std::uint64_t(kDocument.indexOf("to cite")), 0});
    p.search(QStringLiteral("smith"), QStringLiteral("smith"));
    harness::pressKey(p.field(), Qt::Key_Return);
    EXPECT_TRUE(p.editor->string().contains("a word [smith]to cite"));
  }
}

TEST(ActionPalette, RangesOfALaggingDatabaseAreClampedToTheText) {
  DocumentPalette p;
  p.search(QStringLiteral("meth"), QStringLiteral("Method"));
  // The text shrank; the database has not caught up yet.
  p.editor->replaceCharactersInRange({10, std::uint64_t(kDocument.size()) - 10}, QString());
  harness::pressKey(p.field(), Qt::Key_Return);
  ASSERT_EQ(p.editor->centered.size(), 1u);
  EXPECT_EQ(p.editor->centered[0], (Utf16Range{10, 0}));
  EXPECT_TRUE(harness::spinUntil([&] { return !p.editor->flashed.empty(); }));
  EXPECT_EQ(p.editor->flashed[0], (Utf16Range{0, 10}));
}

TEST(ActionPalette, RunsThatRebuildTheListKeepItsOrder) {
  DocumentPalette p;
  p.search(QStringLiteral("meth"), QStringLiteral("Method"));
  // A run queued after the keystroke (a follow-up of an earlier edit) rebuilds
  // `data` with every score at 0: the palette scores again.
  for (int i = 0; i < 3; ++i) {
    p.engine->processZRNFromTextStorage(p.editor, true);
    EXPECT_TRUE(harness::spinUntil([&] { return !p.engine->isUpdating(); }));
    EXPECT_TRUE(harness::spinUntil([&] {
      const std::vector<QString> labels = p.labels();
      return !labels.empty() && labels.front() == "Method";
    }));
  }
  const auto held = p.engine->database()->lock();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(p.engine->db(), "SELECT key, score FROM data", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    EXPECT_EQ(sqlite3_column_int(s, 1), fuzzyScore(key, "meth")) << key;
  }
  sqlite3_finalize(s);
}

TEST(ActionPalette, LateFlashSkipsAClosedWindow) {
  // Under ASan: the flash 200 ms later must not reach the freed editor.
  DocumentPalette p;
  p.search(QStringLiteral("intro"), QStringLiteral("Introduction"));
  harness::pressKey(p.field(), Qt::Key_Return);
  ASSERT_EQ(p.editor->centered.size(), 1u);
  p.controller.reset();
  p.window.reset();
  harness::spinFor(400ms);
}

TEST(ActionPalette, ScoresOnTheEngineQueueNeverInsideARun) {
  const QString log = home().path() + "/palette.log";
  ASSERT_EQ(app_log_open(log.toUtf8().constData()), SQLITE_OK);
  app_log_clear();
  DocumentPalette p;
  // Which thread runs the scoring statements, and which is engine Q.
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
  } seen;
  sqlite3_trace_v2(
      p.engine->db(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string_view(sql).find("fuzzy_score") != std::string_view::npos) {
          auto* s = static_cast<Seen*>(context);
          std::lock_guard lock(s->mutex);
          s->threads.insert(std::this_thread::get_id());
        }
        return 0;
      },
      &seen);
  std::thread::id engineQueue;
  p.engine->performOnEngineQueue([&] { engineQueue = std::this_thread::get_id(); });
  p.search(QStringLiteral("i"), QStringLiteral("Introduction"));
  // Runs rebuild the tables while the user types.
  p.engine->startObservingTOC();
  for (const char* key : {"n", "t", "r", "o"}) {
    const auto end = std::uint64_t(p.editor->string().size());
    p.editor->replaceCharactersInRange({end, 0}, QStringLiteral(" "));
    p.engine->processZRNFromTextStorage(p.editor, true);
    harness::typeText(p.field(), QString::fromLatin1(key));
  }
  EXPECT_TRUE(harness::spinUntil([&] { return !p.engine->isUpdating(); }));
  p.engine->processZRNFromTextStorage(p.editor, true);
  EXPECT_TRUE(harness::spinUntil([&] { return !p.engine->isUpdating(); }));
  harness::spinFor(300ms);  // a follow-up run comes 100 ms after a run
  harness::typeText(p.field(), QStringLiteral("d"));
  std::atomic<bool> drained = false;
  p.engine->performOnEngineQueue([&] { drained = true; });
  EXPECT_TRUE(harness::spinUntil([&] { return drained.load(); }));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{engineQueue});
  }
  // Every score matches its key, no transaction is left open and nothing
  // failed.
  {
    const auto held = p.engine->database()->lock();
    sqlite3* db = p.engine->db();
    EXPECT_NE(sqlite3_get_autocommit(db), 0);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, score FROM data", -1, &s, nullptr);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      EXPECT_EQ(sqlite3_column_int(s, 1), fuzzyScore(key, "introd")) << key;
    }
    sqlite3_finalize(s);
    EXPECT_EQ(rows, 4);
  }
  app_log_entry* error = app_log_latest_entry(8, 64);
  EXPECT_EQ(error, nullptr) << (error ? error->description : "");
  app_log_entry_free(error);
  sqlite3_trace_v2(p.engine->db(), 0, nullptr, nullptr);
  p.engine->stopObservingTOC();
  app_log_close();
}

TEST(ActionPalette, FailedLookupIsLoggedWithThePathHashAndActsOnNothing) {
  const QString log = home().path() + "/lookup.log";
  ASSERT_EQ(app_log_open(log.toUtf8().constData()), SQLITE_OK);
  DocumentPalette p;
  p.search(QStringLiteral("added"), QStringLiteral("{++added++}"));
  p.engine->database()->exec("ALTER TABLE change RENAME TO moved;");
  harness::pressKey(p.field(), Qt::Key_Return);
  EXPECT_FALSE(p.controller->isSheetVisible());
  EXPECT_TRUE(p.editor->scrolled.empty());
  app_log_entry* error = app_log_latest_entry(8, 64);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->context, "HASH-OF-PATH");
  EXPECT_NE(std::string_view(error->description).find("change"), std::string_view::npos);
  app_log_entry_free(error);
  app_log_close();
}

// --- the palette of a document window ---------------------------------------------------

TEST(ActionPalette, ShortcutOpensThePaletteOfTheDocumentWindow) {
  app::ZRNTextWindow::previewEnabled() = false;
  const QString path = app_test::writeFile("doc.md", "# Alpha\n\nText.\n\n# Beta\n\nMore.\n");
  auto windows = app_test::delegate().openFiles({path});
  ASSERT_EQ(windows.size(), 1u);
  app::ZRNTextWindow* window = windows.front();
  harness::showWindow(window);
  ASSERT_TRUE(platform::validateItem("showActionView:", {}, window->focusWidget()).enabled);
  harness::pressKey(nullptr, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  ActionWindow* palette = window->findChild<ActionWindow*>();
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(harness::spinUntil([&] { return palette->isVisible(); }));
  EXPECT_EQ(palette->windowModality(), Qt::WindowModal);
  auto* content = static_cast<ActionViewController*>(palette->contentViewController());
  EXPECT_TRUE(harness::spinUntil([&] { return content->tableView()->numberOfRows() == 2; }));
  harness::typeText(content->searchField(), QStringLiteral("beta"));
  EXPECT_TRUE(harness::spinUntil([&] {
    return content->tableView()->objectValue(QStringLiteral("label"), 0).toString() == "Beta";
  }));
  // While the palette is up, Delete goes to the list and the field keeps its
  // text; New Tab opens nothing, not even in the window under the sheet.
  struct DeleteCounter : QObject {
    int deletes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress &&
          static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
        ++deletes;
      return false;
    }
  } counter;
  content->tableView()->installEventFilter(&counter);
  ASSERT_TRUE(platform::sendAction("delete:", nullptr, content->searchField()));
  EXPECT_EQ(counter.deletes, 1);
  EXPECT_EQ(content->searchField()->text(), "beta");
  content->tableView()->removeEventFilter(&counter);
  EXPECT_FALSE(platform::validateItem("newTab:", {}, content->searchField()).enabled);
  platform::sendAction("newTab:", nullptr, content->searchField());
  EXPECT_EQ(window->document().textWindows().size(), 1u);
  harness::pressKey(content->searchField(), Qt::Key_Return);
  EXPECT_FALSE(palette->isVisible());
  // The keys go back to the editor of the window.
  auto* editor = window->viewController()->textView();
  EXPECT_TRUE(harness::spinUntil([&] { return QApplication::focusWidget() == editor; }));
  const qsizetype length = editor->string().size();
  harness::typeText(nullptr, QStringLiteral("z"));
  EXPECT_EQ(editor->string().size(), length + 1);
  // The same palette comes back, its field emptied.
  harness::pressKey(window->focusWidget(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(harness::spinUntil([&] { return palette->isVisible(); }));
  EXPECT_EQ(window->findChildren<ActionWindow*>().size(), 1);
  EXPECT_TRUE(content->searchField()->text().isEmpty());
  // Closing the window with the palette up frees both cleanly.
  window->document().updateChangeCount(platform::ChangeKind::cleared);
  window->close();
  harness::spinFor(300ms);
}

}  // namespace
