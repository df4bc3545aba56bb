// zrn_engine_p.h: the wrapper's shared state and the steps that the
// pipeline, export and text queries have in common.
//
// The state is shared (std::shared_ptr) by the wrapper and by every task it
// queues; `alive` turns false on the main thread when the wrapper goes, after
// which tasks do nothing and `owner` must not be used.
#ifndef PREVIEW_ENGINE_ZRN_ENGINE_P_H_
#define PREVIEW_ENGINE_ZRN_ENGINE_P_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "markup/token_slab_internal.h"
#include "markup/writers/convert.h"
#include "platform/observation.h"
#include "preview/engine/address_sources.h"
#include "preview/engine/document_database.h"
#include "preview/engine/paths.h"
#include "preview/engine/table_rows.h"
#include "preview/engine/zrn_engine.h"

namespace preview {

enum ResultKind { kPreview, kAssets, kChanges, kReferences, kTOC, kData, kResultKindCount };

// What a run reads, taken on the main thread by the request.
struct Snapshot {
  std::shared_ptr<const std::string> text;
  std::optional<QString> utf16;  // the text before conversion, dropped once text holds it
  Utf16Range caret;              // invalid: no marker
  std::uint64_t hash = 0;        // undo-stack hash of the text
  bool isDirty = false;
  const void* undoStackPointer = nullptr;
  QString filePath;
  QString folderPath;
};

struct ZRNEngine::State {
  ZRNEngine* owner = nullptr;  // main thread, while alive
  std::atomic<bool> alive{true};

  zrn_engine* e = nullptr;  // engine Q only
  // Engine Q only: the files that transclusion of the last parsed text met;
  // none when that parse did not transclude.
  std::optional<std::vector<std::string>> transcluded;
  // Engine Q only: the texts the last parsed text was made from, when
  // transclusion put another file's text in; null otherwise.
  std::shared_ptr<const AddressSources> addresses;
  // Engine Q only: the paths the asset table holds; none before the first
  // rebuild. They were made from `assetSources` in `assetFolder`, and
  // `assetKeysByName` holds them in the order of the nearest-folder query.
  std::optional<std::vector<std::string>> assetPaths;
  std::optional<std::string> assetSources;  // as TableRows
  QString assetFolder;
  std::optional<std::vector<std::string>> assetKeysByName;
  // Engine Q only: the rows `reference` and `change` hold (TableRows), none
  // before their first rebuild or once another writer replaced them.
  std::optional<std::string> referenceRows;
  std::optional<std::string> changeRows;
  FileExistenceCache existing;  // engine Q only
  // Engine Q only: the last run made no tree (said once until one does).
  bool refused = false;
  std::atomic<std::uint64_t> extensions{0};
  std::atomic<int> debugLogLevel{0};
  std::atomic<bool> dontAskSandboxPermission{false};
  std::atomic<bool> isUpdating{false};
  std::atomic<bool> needsFinalUpdate{false};
  // The undo-stack hash each result was built at; 0: never. The data table's
  // stays 0: every run rebuilds it while it is observed.
  std::array<std::atomic<std::uint64_t>, kResultKindCount> hashes{};
  std::atomic<const void*> undoStackPointer{nullptr};
  // Set while the preview follows saves and a run of unsaved text left it as
  // it was: once the text is clean, it is rebuilt at the same hash too.
  std::atomic<bool> previewWaitsForSave{false};
  std::shared_ptr<DocumentDatabase> db;

  mutable std::mutex observersMutex;
  std::array<std::uint64_t, kResultKindCount> observers{};

  mutable std::mutex mutex;                                // guards the strings below
  QByteArray previewHTML;                                  // UTF-8, as the writer made it
  std::shared_ptr<const AddressSources> previewAddresses;  // those of previewHTML
  QString nearestParentFolder;
  QString tocSearchQuery;
  QString transclusionFilePath;
  QString transclusionFolderPath;
  QString cssPath;
  QStringList autocompletionReferences;
  bool autocompletionExtracted = false;

  // Main thread only.
  std::weak_ptr<TextSource* const> source;
  TextSource* sourceAddress = nullptr;
  platform::ObservationToken editingObservation;
  std::vector<platform::ObservationToken> defaultsObservations;

  std::array<std::uint64_t, kResultKindCount> observerCounts() const {
    std::lock_guard lock(observersMutex);
    return observers;
  }
  template <class T>
  T read(const T& field) const {
    std::lock_guard lock(mutex);
    return field;
  }
  bool tracing() const { return debugLogLevel.load() & 2; }
};

// Header, footer, transclusion and CriticMarkup rewrites applied to a source
// before it is parsed for `format`. True when transclusion ran; `manifest`
// (may be null) then receives the path of every file it met and `inserted`
// (may be null) the text of every file it put in (transclude_files()).
bool prepareSource(DString* source, int format, std::uint64_t flags, const QString& filePath,
                   const QString& folderPath, bool trace, stack* manifest = nullptr,
                   stack* inserted = nullptr);

// Loads `text` into the engine, prepares it and exports it as HTML with
// recorded assets, leaving the parse in the engine. Null without a source.
// `parsed`, when given, runs once the tree is complete, before the export
// (which still changes tokens: definitions, markers, abbreviations).
DString* zrnFromString(ZRNEngine::State& state, const char* text, std::uint64_t length,
                       const std::function<void()>& parsed = {});

// The zrnLanguage setting.
std::uint16_t languageSetting();

// A new engine over an empty source for the flags, in the zrnLanguage setting.
zrn_engine* newEngine(std::uint64_t flags);

// Engine Q: for its lifetime `state.e` is an engine of its own over the
// wrapper's source, inside a token arena, with the wrapper's flags. Every
// token of its parses is made on this thread and goes with the arena, so the
// tree is dropped without being walked: whatever outlives the scope (HTML,
// lists, rows, labels) must be a copy, never a token. The wrapper's engine is
// left cleared, its source given up when it grew large.
class RunEngine {
 public:
  explicit RunEngine(ZRNEngine::State& state);
  ~RunEngine();
  RunEngine(const RunEngine&) = delete;
  RunEngine& operator=(const RunEngine&) = delete;

 private:
  markup::token_arena m_arena;  // first in, last out: outlives the engine
  ZRNEngine::State& m_state;
  zrn_engine* m_kept;
};

// The top-level block of a parse holding byte `offset`, as
// token_child_at_offset(root, offset) finds it, walked from the nearer end:
// the blocks follow one another in text order without overlapping.
token* blockAtOffset(token* root, std::uint64_t offset);

// Replaces the `toc` rows and records hash H.
void writeTOC(ZRNEngine::State& state, std::uint64_t hash, const DocumentDatabase::TOCRows& rows);

// Work a run hands to a side thread while it goes on. The run takes the work
// back when no side thread has started it by the time the run needs the
// result, so it never waits behind other tasks.
class SideTask {
 public:
  explicit SideTask(std::function<void()> work);
  ~SideTask() { join(); }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Returns once the work has run, here when no side thread had taken it.
  void join();

 private:
  struct Shared {
    std::function<void()> work;
    std::atomic<bool> taken{false};
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
  };
  std::shared_ptr<Shared> m_shared;
};

// The side threads, kept for the life of the process, and a task queued on
// them (tests keep them busy with it).
inline constexpr int kSideThreads = 2;
void postSideWork(std::function<void()> task);

// The table-of-contents rebuild for hash H (nothing when up to date).
void processTOC(ZRNEngine::State& state, std::uint64_t hash);

}  // namespace preview

#endif  // PREVIEW_ENGINE_ZRN_ENGINE_P_H_
