// action_palette.h: the action palette of a document window: a search field
// over one list of everything the window's assistants know (assets,
// CriticMarkup changes, reference labels, headings: the `data` table of the
// document database), ranked by the SQL function fuzzy_score, shown as a
// sheet of the window. Choosing a row scrolls to a change or heading and
// flashes it, or types a reference to a label.
//
// Threads: the widgets live on the main thread. The scoring statements run on
// the wrapper's "engine Q" (never on the main thread), so they never
// interleave with a run's transaction; the list reloads through the query
// model's change notification. The palette holds the wrapper weakly and the
// database shared; a late flash does nothing once the text view or the
// palette is gone.
#ifndef APP_ACTION_PALETTE_H_
#define APP_ACTION_PALETTE_H_

#include <sqlite3.h>

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string_view>

#include "appcore/kit/sqlite_table_view.h"
#include "platform/observation.h"
#include "platform/widgets/window.h"
#include "preview/assistants/zrn_assistant_views.h"

namespace preview {
class DocumentDatabase;
class ZRNEngine;
}  // namespace preview

namespace app {

class ZRNTextWindow;

// The score of a key against a search text (bytes of UTF-8; ASCII letters
// compare case-insensitively). 0 for an empty search text; -1000 when the key
// lacks the search text's first byte. Integer arithmetic wraps in 32 bits.
std::int32_t fuzzyScore(std::string_view key, std::string_view search) noexcept;

// Registers fuzzy_score(key, search) on the connection (replacing an earlier
// registration); false when SQLite refuses.
bool addFunctionsToDB(sqlite3* db) noexcept;

// The result list: its first row is selected after every reload; a double
// click chooses the selected row.
class ActionViewTableView : public JNWSQLiteTableView {
  Q_OBJECT
 public:
  explicit ActionViewTableView(QWidget* parent = nullptr);
  void reloadData() override;
  void actOnSelectedRow(QObject* sender);
  // The rowid of the selected row; false when none is selected.
  bool selectedRowid(std::int64_t* rowid);

 signals:
  void rowChosen();
};

// The palette's content: the search field above the result list. Its text
// rescores the list; its keys move the list, choose or cancel.
class ActionViewController : public platform::ViewController {
  Q_OBJECT
 public:
  explicit ActionViewController(QObject* parent = nullptr);
  ~ActionViewController() override;

  platform::SearchField* searchField() const { return m_searchField; }
  ActionViewTableView* tableView() const { return m_tableView; }
  ActionViewTableView* sqliteTableView() const { return m_tableView; }

  // Where the scoring statements run: the database they write (held) and the
  // wrapper whose engine Q runs them (held weakly). Once that wrapper is gone
  // they run at once under the database's lock; without a database, at once
  // on the list's own (the sample).
  void setScoringTarget(std::shared_ptr<preview::DocumentDatabase> database,
                        std::weak_ptr<preview::ZRNEngine> engine);

  // While on, every rebuild of the wrapper's tables scores the rows again
  // when the field holds text.
  void setFollowsRebuilds(bool on);

  // Scores every row of the list's database against the search text.
  void controlTextDidChange();

 signals:
  // The sheet ends: 1 acts on the selected row, 0 cancels.
  void sheetEnded(int returnCode);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Scoring;
  QPointer<platform::SearchField> m_searchField;
  QPointer<ActionViewTableView> m_tableView;
  std::shared_ptr<Scoring> m_scoring;
  std::weak_ptr<preview::ZRNEngine> m_engine;
  platform::ObservationToken m_rebuilds;
};

// The palette's window: no menu bar, no minimise button; closing it cancels.
class ActionWindow : public platform::Window {
  Q_OBJECT
 public:
  explicit ActionWindow(ActionViewController* content, QWidget* parent = nullptr);

 signals:
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class ActionWindowController : public platform::WindowController {
  Q_OBJECT
 public:
  // Takes the window (and its content) and points the list at the sample
  // database.
  explicit ActionWindowController(ActionWindow* window);
  ~ActionWindowController() override;

  // A palette for a document window: its wrapper, its editor and its file's
  // path hash for error events.
  static std::unique_ptr<ActionWindowController> forWindow(ZRNTextWindow& window);

  ActionViewController* actionViewController() const { return m_content; }
  sqlite3* sampleDB() const { return m_sample; }

  // Points the list at the wrapper's database (registering fuzzy_score
  // there) and acts on `textView` (not owned; held through its widget).
  // `contextHash` goes with lookup errors.
  void setDocument(const std::shared_ptr<preview::ZRNEngine>& engine,
                   preview::AssistantTextView* textView, const QString& contextHash);

  // When hidden: the wrapper starts keeping `data`, the field empties and the
  // palette shows as a window-modal sheet of `parent`.
  void showActionView(QWidget* parent);
  bool isSheetVisible() const;
  // Hides the sheet and completes it with the return code.
  void endSheet(int returnCode);

 protected:
  void configureWindow();

 private:
  void sheetDidEnd(int returnCode);
  void actOnRow(std::int64_t rowid);
  void stopObservingData();

  ActionViewController* m_content;  // owned by the window
  sqlite3* m_sample = nullptr;
  std::shared_ptr<preview::DocumentDatabase> m_database;
  std::weak_ptr<preview::ZRNEngine> m_engine;
  std::unique_ptr<preview::AssistantTextView> m_ownTextView;
  preview::AssistantLink m_link;
  QString m_contextHash;
  bool m_observingData = false;
  QPointer<QWidget> m_returnFocus;  // the parent's focus widget while the sheet shows
};

}  // namespace app

#endif  // APP_ACTION_PALETTE_H_
