#include "preview/engine/zrn_engine.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "appcore/log/log.h"
#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/extension_keys.h"
#include "markup/parse.h"
#include "markup/writers/convert.h"
#include "markup/writers/export_dispatch.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "preview/engine/document_lists.h"
#include "preview/engine/marker_place.h"
#include "preview/engine/paths.h"
#include "preview/engine/zrn_engine_p.h"
#include "textengine/textengine.h"

namespace preview {
namespace {

using platform::UserDefaults;

constexpr std::chrono::milliseconds kFollowUpDelay{100};

void trace(const ZRNEngine::State& st, const char* format, const QString& arg = {}) {
  if (st.tracing()) std::fprintf(stderr, format, arg.toUtf8().constData());
}

// --- finding the caret's place in the HTML ------------------------------------------

bool isHeadingKind(std::uint16_t k) { return k >= kind::heading1 && k <= kind::heading6; }

token* deepestBelow(token* parent, token* x, std::uint64_t offset);

token* deepestChildOfToken(token* parent, std::uint64_t offset) {
  return deepestBelow(parent, token_child_at_offset(parent, offset), offset);
}

// The deepest token under `parent` at `offset`, from `x`, its child there.
token* deepestBelow(token* parent, token* x, std::uint64_t offset) {
  if (!x) return parent;
  if (x->type == kind::emptyBlock) {
    if (x->child && x->child->type == kind::paragraph) return deepestChildOfToken(x, offset);
    while (x->type == kind::emptyBlock && x->prev) x = x->prev;
    if (isHeadingKind(x->type)) return x;
    offset = x->length ? x->start + x->length - 1 : x->start;
  }
  if (!x->child) return x;
  token* y = deepestChildOfToken(x, offset);
  if (!y) return x;
  if (y->type == kind::lineEnd || y->type == kind::lineEndSpace) {
    y = y->prev;
    if (!y) return nullptr;
  }
  if (y->output_length != 0 && (y->output_start != 0 || x->output_start == 0)) return y;
  return y->type == kind::consumed ? y : x;
}

// Where the caret's marker goes: its byte offset and its top-level block,
// found while the HTML is written.
struct CaretPlace {
  std::uint64_t byte = 0;
  token* block = nullptr;
};

// The end of the HTML of the deepest token at the caret.
std::optional<std::uint64_t> htmlOffsetForCaret(zrn_engine* e, const CaretPlace& caret) {
  token* root = zrn_engine_tree_root(e);
  if (!root) return std::nullopt;
  token* t = deepestBelow(root, caret.block, caret.byte);
  if (!t) return std::nullopt;
  return t->output_start + t->output_length;
}

// Where the marker goes for the caret's HTML offset `at`: the nearest place
// where the page's parser keeps it inside the same top-level block. The end
// of a table cell's or list item's HTML lies in a row or a list: the parser
// would move the marker out of the table, or leave it outside any item. An
// offset of 0 comes from a token written away from its place (a table's
// caption); the marker then goes after its block, not before the page's
// doctype.
std::uint64_t markerOffset(const CaretPlace& caret, std::uint64_t at, std::string_view html) {
  // The deepest token lies in the caret's block or, past blocks without HTML
  // of their own, in one before it.
  for (const token* b = caret.block; b; b = b->prev) {
    if (b->output_length == 0) continue;
    const std::uint64_t start = b->output_start, end = start + b->output_length;
    if (at == 0 && start > 0) return end;
    if (end < at) break;
    if (start <= at) return markerPlace(html, start, end, at);
  }
  return at;
}

// Whether the preview shows another text than `hash`, or holds back a text
// that is now saved.
bool previewStale(const ZRNEngine::State& st, std::uint64_t hash, bool dirty) {
  return hash != st.hashes[kPreview] || (st.previewWaitsForSave && !dirty);
}

// Whether a run's preview step will look for the caret's place.
bool previewWantsCaret(const ZRNEngine::State& st, const Snapshot& snap) {
  return previewStale(st, snap.hash, snap.isDirty) && snap.caret.isValid() &&
         snap.caret.length == 0 && snap.text;
}

void processPreview(ZRNEngine::State& st, DString* html, const Snapshot& snap,
                    const std::optional<CaretPlace>& caret) {
  const std::uint64_t hash = snap.hash;
  if (!previewStale(st, hash, snap.isDirty)) return;
  // The preview follows saves only: unsaved text leaves it as it is. Saving
  // moves no undo entry here, so a clean text is always shown.
  if (snap.isDirty && UserDefaults::standard().integerValue("liveUpdatePreview") > 0) {
    st.hashes[kPreview] = hash;
    st.undoStackPointer = snap.undoStackPointer;
    st.previewWaitsForSave = true;
    return;
  }
  // Kept as the writer's UTF-8, the caret's marker spliced in: readers decode
  // it off engine Q, if at all.
  std::uint64_t split = html->length;
  QByteArrayView marker;
  if (caret) {
    std::optional<std::uint64_t> at = htmlOffsetForCaret(st.e, *caret);
    if (!at || *at > html->length) {
      if (st.tracing()) {
        std::fprintf(stderr, "Error matching HTML offset for offset %lu\n",
                     static_cast<unsigned long>(snap.caret.location));
      }
    } else {
      if (*at == 0) std::fprintf(stderr, "Incorrect insertion\n");
      split = markerOffset(*caret, *at, std::string_view(html->text, html->length));
      marker = QByteArrayView(kPreviewScrollMarker);
    }
  }
  const QByteArrayView head(html->text, qsizetype(split));
  const QByteArrayView tail(html->text + split, qsizetype(html->length - split));
  const qsizetype size = head.size() + marker.size() + tail.size();
  std::lock_guard lock(st.mutex);
  st.previewAddresses = st.addresses;
  QByteArray& kept = st.previewHTML;
  // The last text's buffer is rewritten when no reader holds it and the text
  // fits: its pages are in place already, where a new buffer of this size
  // faults each in. One that a reader holds is replaced only by a different
  // text.
  const bool held = !kept.isNull() && !kept.isDetached();
  const bool same = held && kept.size() == size && kept.startsWith(head) &&
                    QByteArrayView(kept).sliced(head.size()).startsWith(marker) &&
                    kept.endsWith(tail);
  if (!same) {
    if (held || kept.capacity() < size || kept.capacity() > 2 * size + 65536) {
      // A little room for typing; growing by resize() would add up to half again.
      kept = QByteArray();
      kept.reserve(size + size / 64);
    }
    kept.resize(size);
    char* out = kept.data();
    for (QByteArrayView piece : {head, marker, tail}) {
      if (!piece.isEmpty()) std::memcpy(out, piece.data(), std::size_t(piece.size()));
      out += piece.size();
    }
  }
  st.hashes[kPreview] = hash;
  st.undoStackPointer = snap.undoStackPointer;
  st.previewWaitsForSave = false;
}

constexpr std::uint64_t kDocumentDomain = 8;  // reading and export

// An error event about the document's inclusions.
void logTransclusionStop(const QString& filePath, const char* what) {
  char* hash = path_hash_string(filePath.toUtf8().constData());
  app_log_error(kDocumentDomain, what, hash);
  std::free(hash);
}

// The files the run's parse names, for processAssets; null when `asset` is
// up to date. The files the text would include are listed only for the
// table (`forTable`): without transclusion the preview does not read them.
stack* assetList(const ZRNEngine::State& st, const Snapshot& snap, bool forTable) {
  if (snap.hash == st.hashes[kAssets]) return nullptr;
  const QByteArray folder = snap.folderPath.toUtf8();
  const QByteArray file = snap.filePath.toUtf8();
  // A text that transclusion has already rewritten no longer names the files
  // it included: those come from that transclusion instead.
  const bool listTransclusions = forTable && !st.transcluded && !snap.folderPath.isEmpty();
  bool complete = true;
  stack* list =
      asset_list_from_engine(st.e, listTransclusions ? folder.constData() : nullptr,
                             snap.filePath.isEmpty() ? nullptr : file.constData(), &complete);
  if (!complete) {
    logTransclusionStop(snap.filePath,
                        "The list of included files stopped at its size bound; the asset list "
                        "lacks the rest.");
  }
  return list;
}

// Rebuilds `asset` from the run's list (taken over); answers the nearest
// folder of the assets when it changed.
std::optional<QString> processAssets(ZRNEngine::State& st, const Snapshot& snap, stack* list,
                                     bool forTable) {
  if (snap.hash == st.hashes[kAssets]) {
    asset_list_free(list);
    return std::nullopt;
  }
  // The engine's names, then the files the last transclusion met.
  std::vector<const char*> sources;
  if (!snap.folderPath.isEmpty()) {
    for (std::uint64_t i = 0; list && i < list->count; ++i) {
      sources.push_back(static_cast<const char*>(stack_item_at(list, i)));
    }
    if (st.transcluded) {
      for (const std::string& path : *st.transcluded) sources.push_back(path.c_str());
    }
  }
  TableRows names(st.assetSources);
  for (const char* item : sources) names.text(item);
  std::string flat = names.take();
  // The same names in the same folder give the same rows: the table stays as
  // it is (and its row ids with it).
  bool keysKept = true;
  if (!st.assetPaths || st.assetSources != flat || st.assetFolder != snap.folderPath ||
      st.tracing()) {
    std::vector<std::string> paths;
    for (const char* item : sources) {
      QString path = standardizedPath(snap.folderPath, QString::fromUtf8(item));
      trace(st, "Extract asset '%s'\n", path);
      paths.push_back(path.toStdString());
    }
    if (!st.assetPaths || *st.assetPaths != paths) {
      st.db->replaceAssets(paths);
      st.assetPaths = std::move(paths);
      st.assetKeysByName = st.db->assetKeysByName();
      keysKept = false;
    }
    st.assetSources = std::move(flat);
    st.assetFolder = snap.folderPath;
  }
  asset_list_free(list);
  const std::vector<std::string>& paths = *st.assetPaths;
  std::optional<QString> changed;
  if (!paths.empty()) {
    // The nearest existing folder holding the first and last existing files.
    // The same keys, each in a folder as it was, give the last round's folder.
    const bool sameAnswers = st.existing.newRound() && keysKept;
    if (const auto& keys = st.assetKeysByName; keys && !sameAnswers) {
      QString first, last;
      auto isFile = [&st](const std::string& path) { return st.existing.isFile(path); };
      const auto found = std::find_if(keys->begin(), keys->end(), isFile);
      if (found != keys->end()) {
        first = QString::fromStdString(*found);
        const auto back =
            std::find_if(keys->rbegin(), std::make_reverse_iterator(found + 1), isFile);
        if (back.base() != found + 1) last = QString::fromStdString(*back);
      }
      if (!first.isNull()) {
        QString folderOfAll = parentFolderOfPath(first, last);
        std::lock_guard lock(st.mutex);
        if (!folderOfAll.isEmpty() && folderOfAll != st.nearestParentFolder) {
          st.nearestParentFolder = folderOfAll;
          changed = folderOfAll;
        }
      }
    }
  } else {
    std::lock_guard lock(st.mutex);
    st.nearestParentFolder = QString();
  }
  // A list made for the preview alone is made again once the table is
  // observed.
  st.hashes[kAssets] = forTable || st.transcluded ? snap.hash : 0;
  return changed;
}

// Writes the change list of a run (taken over) that found the text changed.
void processChanges(ZRNEngine::State& st, std::uint64_t hash, stack* list) {
  // The same records leave the table as it is.
  TableRows rows(st.changeRows);
  for (std::uint64_t i = 0; list && i < list->count; ++i) {
    const auto* h = static_cast<const header*>(stack_item_at(list, i));
    rows.text(h->text);
    for (std::uint64_t n : {std::uint64_t(h->level), h->start, h->len}) rows.number(n);
  }
  std::string flat = rows.take();
  if (!st.changeRows || *st.changeRows != flat) {
    st.db->replaceChanges(list);
    st.changeRows = std::move(flat);
  }
  critic_change_list_free(list);
  st.hashes[kChanges] = hash;
}

// Writes the reference labels of a run (taken over) that found the text
// changed.
void processReferences(ZRNEngine::State& st, std::uint64_t hash, stack* list) {
  if (st.tracing() && list) {
    for (std::uint64_t i = 0; i < list->count; ++i) {
      std::fprintf(stderr, "Extract reference '%s'\n", static_cast<char*>(stack_item_at(list, i)));
    }
  }
  // The same labels leave the table as it is.
  TableRows rows(st.referenceRows);
  for (std::uint64_t i = 0; list && i < list->count; ++i) {
    rows.text(static_cast<const char*>(stack_item_at(list, i)));
  }
  std::string flat = rows.take();
  if (!st.referenceRows || *st.referenceRows != flat) {
    st.db->replaceReferences(list);
    st.referenceRows = std::move(flat);
  }
  reference_label_list_free(list);
  st.hashes[kReferences] = hash;
}

// Frees the engine's link records and recorded pictures: strings, no tokens.
void releaseLinksAndPictures(zrn_engine* e) {
  while (void* item = stack_pop(e->links)) link_record_free(static_cast<link_record*>(item));
  asset_map_free(static_cast<asset_map*>(e->assets));
  e->assets = nullptr;
}

// Queues the end of a run on the main thread: clears isUpdating, asks for
// access to a changed assets folder, and makes the follow-up request.
void finishOnMain(const std::shared_ptr<ZRNEngine::State>& st, std::optional<QString> folder,
                  bool endsRequest) {
  std::weak_ptr<ZRNEngine::State> weak = st;
  platform::mainAsync([weak, folder, endsRequest] {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    if (endsRequest) s->isUpdating = false;
    if (folder) {
      const QString message = QStringLiteral(
          "The application needs read-only access to \"%@\"\nin order to read files "
          "referenced in your document.\nPress \"Open\" to approve.");
      if (ZRNEngine::getPermissionForFolder(*folder, message, true)) {
        platform::NotificationCenter::defaultCenter().post(
            kZRNEngineNearestParentFolderUpdatedNotification, s->owner);
      } else {
        s->dontAskSandboxPermission = true;
      }
      if (!s->alive) return;  // the prompt ran the event loop
    }
    if (endsRequest && s->needsFinalUpdate.exchange(false)) {
      platform::mainAfter(kFollowUpDelay, [weak] {
        auto s = weak.lock();
        if (!s || !s->alive) return;
        s->owner->processZRNFromTextStorage(s->owner->connectedTextStorage(), true);
      });
    }
  });
}

// A run that made no tree (its parse or export ran out of memory): said on
// standard error, once until a run makes one again; an observed outline is
// emptied and marked unmade, so that its pane says so rather than showing
// another text's headings. The next run of the same text tries again.
void refuseRun(ZRNEngine::State& st, const Snapshot& snap, bool toc) {
  if (!std::exchange(st.refused, true)) {
    const QByteArray name = snap.filePath.isEmpty() ? QByteArrayLiteral("an untitled document")
                                                    : QFile::encodeName(snap.filePath);
    std::fprintf(stderr, "preview: %s could not be parsed in the memory left; no outline made\n",
                 name.constData());
  }
  if (!toc) return;
  st.hashes[kTOC] = 0;
  st.db->transaction([&] { st.db->replaceTOCOfUnparsedText(); });
}

// One run: parse, preview HTML, the observed tables in one transaction, the
// notice, then the end on the main thread. Never waits for the main thread.
void runPipeline(const std::shared_ptr<ZRNEngine::State>& st, const Snapshot& snap,
                 bool endsRequest) {
  if (!st->alive) return;
  std::optional<QString> folder;
  {
    // Nothing reads the run's parse once its results are out: it goes at the
    // end of this scope rather than at the next parse.
    RunEngine run(*st);
    const auto counts = st->observerCounts();
    // The caret's top-level block is looked for while the HTML is written:
    // that walk reads the top-level chain only, where the writer sets
    // nothing but output ranges.
    std::optional<CaretPlace> caret;
    std::optional<SideTask> finding;
    auto parsed = [&] {
      if (!counts[kPreview] || !previewWantsCaret(*st, snap)) return;
      caret.emplace();
      finding.emplace([&caret, &snap, root = zrn_engine_tree_root(st->e)] {
        caret->byte =
            utf8_offset_for_utf16(snap.text->c_str(), snap.text->size(), snap.caret.location);
        caret->block = blockAtOffset(root, caret->byte);
      });
    };
    DString* html =
        snap.text ? zrnFromString(*st, snap.text->data(), snap.text->size(), parsed) : nullptr;
    if (finding) finding->join();
    if (!html) {
      refuseRun(*st, snap, counts[kTOC] || counts[kData]);
      finishOnMain(st, std::nullopt, endsRequest);
      return;
    }

    st->refused = false;
    // The preview, the label and change lists and the asset list are made on
    // a side thread while this one makes the heading rows and writes them:
    // the lists mark label brackets consumed (after the caret's lookup has
    // read them), the headings read heading tokens only, the assets none.
    // Waiting on a side thread for the headings would put its start-up on the
    // way to the commit. The preview is published before the tables are
    // committed.
    const std::uint64_t hash = snap.hash;
    auto stale = [&](std::initializer_list<ResultKind> kinds, ResultKind k) {
      const bool observed =
          std::any_of(kinds.begin(), kinds.end(), [&](ResultKind o) { return counts[o] > 0; });
      return observed && hash != st->hashes[k];
    };
    const bool toc = counts[kTOC] || counts[kData];
    const bool headings = stale({kTOC, kData}, kTOC);
    const bool references = stale({kReferences, kData}, kReferences);
    const bool changes = stale({kChanges, kData}, kChanges);
    const bool assets =
        (counts[kPreview] || counts[kAssets] || counts[kData]) && !st->dontAskSandboxPermission;
    const bool assetTable = counts[kAssets] || counts[kData];
    stack* referenceList = nullptr;
    stack* changeList = nullptr;
    stack* assetNames = nullptr;
    SideTask lists([&] {
      if (counts[kPreview] > 0) processPreview(*st, html, snap, caret);
      if (references) referenceList = reference_label_list_from_engine(st->e);
      if (changes) changeList = critic_change_list_from_engine(st->e);
      if (assets) assetNames = assetList(*st, snap, assetTable);
      // Nothing reads the link records and pictures any more: freed here,
      // they are not left for the run's end.
      releaseLinksAndPictures(st->e);
    });
    DocumentDatabase::TOCRows tocRows;
    if (headings) tocRows = DocumentDatabase::tocRows(st->e);

    const QString query = st->read(st->tocSearchQuery);
    st->db->transaction([&] {
      if (headings) writeTOC(*st, hash, tocRows);
      if (toc && !query.isEmpty()) {
        st->db->searchTOC(QString::fromUtf8(snap.text->data(), qsizetype(snap.text->size())),
                          query);
      }
      lists.join();
      if (assets) folder = processAssets(*st, snap, std::exchange(assetNames, nullptr), assetTable);
      if (references) processReferences(*st, hash, std::exchange(referenceList, nullptr));
      if (changes) processChanges(*st, hash, std::exchange(changeList, nullptr));
      if (counts[kData]) st->db->rebuildData();
    });
    // What a database that never opened left.
    lists.join();
    asset_list_free(assetNames);
    reference_label_list_free(referenceList);
    critic_change_list_free(changeList);
    d_string_free(html, true);
  }
  if (st->alive) {
    platform::NotificationCenter::defaultCenter().post(kZRNEngineDBUpdatedNotification, st->owner);
  }
  finishOnMain(st, folder, endsRequest);
}

std::mutex gPromptMutex;
ZRNEngine::FolderPrompt& folderPrompt() {
  static ZRNEngine::FolderPrompt prompt;
  return prompt;
}

}  // namespace

// --- shared steps ---------------------------------------------------------------

namespace {
// The side threads: kept for the life of the process (never destroyed, so
// that no run outlives them at exit). Threads that cannot be made are tried
// again at the next post; while there is none, the poster does the task.
class SidePool {
 public:
  static SidePool& shared() {
    static SidePool* pool = new SidePool;
    return *pool;
  }
  void post(std::function<void()> task) {
    bool queued = false;
    {
      std::lock_guard lock(m_mutex);
      startThreads();
      if (m_threads > 0) {
        m_tasks.push_back(std::move(task));
        queued = true;
      }
    }
    if (queued)
      m_queued.notify_one();
    else
      task();
  }

 private:
  SidePool() = default;
  // Under the lock.
  void startThreads() {
    try {
      for (; m_threads < kSideThreads; ++m_threads) std::thread([this] { serve(); }).detach();
    } catch (const std::system_error& e) {
      if (!m_told) std::fprintf(stderr, "preview: cannot start a side thread (%s)\n", e.what());
      m_told = true;
    }
  }
  [[noreturn]] void serve() {
    for (;;) {
      std::unique_lock lock(m_mutex);
      m_queued.wait(lock, [this] { return !m_tasks.empty(); });
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      task();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_queued;
  std::deque<std::function<void()>> m_tasks;
  int m_threads = 0;
  bool m_told = false;  // that a thread could not be made
};
}  // namespace

void postSideWork(std::function<void()> task) { SidePool::shared().post(std::move(task)); }

SideTask::SideTask(std::function<void()> work) : m_shared(std::make_shared<Shared>()) {
  m_shared->work = std::move(work);
  postSideWork([shared = m_shared] {
    if (shared->taken.exchange(true)) return;
    shared->work();
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->doneChanged.notify_all();
  });
}

void SideTask::join() {
  if (!m_shared) return;
  if (!m_shared->taken.exchange(true)) {
    m_shared->work();
  } else {
    std::unique_lock lock(m_shared->mutex);
    m_shared->doneChanged.wait(lock, [this] { return m_shared->done; });
  }
  m_shared.reset();
}

token* blockAtOffset(token* root, std::uint64_t offset) {
  token* head = root ? root->child : nullptr;
  token* last = head ? head->tail : nullptr;
  if (!last || last->start < head->start || offset <= head->start + (last->start - head->start) / 2)
    return token_child_at_offset(root, offset);
  if (offset > root->start + root->length) return nullptr;
  for (token* c = last; c; c = c->prev) {
    if (c->start <= offset) return offset < c->start + c->length ? c : nullptr;
  }
  return nullptr;
}

bool prepareSource(DString* source, int format, std::uint64_t flags, const QString& filePath,
                   const QString& folderPath, bool trace, stack* manifest, stack* inserted) {
  if (!source) return false;
  if (!(flags & EXT_COMPATIBILITY)) {
    insert_zrnheader_value(source);
    append_zrnfooter_value(source);
  }
  if (flags & EXT_TRANSCLUDE && trace) {
    std::fprintf(stderr, "Transclusion folder: %s\n", folderPath.toUtf8().constData());
    std::fprintf(stderr, "Transclusion file: %s\n", filePath.toUtf8().constData());
  }
  const bool transclude = flags & EXT_TRANSCLUDE && !folderPath.isEmpty() && !filePath.isEmpty();
  if (transclude &&
      !transclude_files(source, folderPath.toUtf8().constData(), filePath.toUtf8().constData(),
                        format, nullptr, manifest, inserted)) {
    logTransclusionStop(filePath,
                        "Transclusion stopped at its size bound; the remaining references stay "
                        "as written.");
  }
  if (flags & EXT_CRITIC) {
    const bool accept = flags & EXT_CRITIC_ACCEPT;
    const bool reject = flags & EXT_CRITIC_REJECT;
    if (accept && !reject) critic_accept_all(source);
    if (reject && !accept) critic_reject_all(source);
  }
  return transclude;
}

DString* zrnFromString(ZRNEngine::State& st, const char* text, std::uint64_t length,
                       const std::function<void()>& parsed) {
  DString* source = zrn_engine_source_text(st.e);
  if (!source) return nullptr;
  d_string_erase(source, 0, UINT64_MAX);
  d_string_append_bytes(source, text, length);
  zrn_engine_clear(st.e);
  stack* manifest = stack_new(0);
  stack* inserted = stack_new(0);
  const bool transcluded =
      prepareSource(source, OUTPUT_HTML_ASSETS, st.extensions, st.read(st.transclusionFilePath),
                    st.read(st.transclusionFolderPath), st.tracing(), manifest, inserted);
  st.transcluded.reset();
  if (transcluded) st.transcluded.emplace();
  for (std::uint64_t i = 0; manifest && i < manifest->count; ++i) {
    auto* path = static_cast<char*>(stack_item_at(manifest, i));
    if (st.transcluded && path && *path) st.transcluded->emplace_back(path);
    std::free(path);
  }
  stack_free(manifest);
  // The document's own text (its header and footer values are in its
  // metadata) and each included file's, as written.
  st.addresses.reset();
  if (inserted && inserted->count > 0) {
    std::vector<std::string> texts;
    texts.reserve(std::size_t(inserted->count) + 1);
    texts.emplace_back(text, std::size_t(length));
    for (std::uint64_t i = 0; i < inserted->count; ++i) {
      auto* file = static_cast<DString*>(stack_item_at(inserted, i));
      texts.emplace_back(file->text, std::size_t(file->length));
      d_string_free(file, true);
    }
    st.addresses = std::make_shared<const AddressSources>(std::move(texts));
  }
  stack_free(inserted);
  if (!parsed) return zrn_engine_export_data(st.e, OUTPUT_HTML_ASSETS, nullptr);
  // The same export in its two steps.
  zrn_engine_parse_whole(st.e);
  // No tree: the parse ran out of token space.
  if (!zrn_engine_tree_root(st.e)) return nullptr;
  parsed();
  DString* html = d_string_new("");
  if (!html) return nullptr;
  zrn_reserve_export_output(html, source->length);
  if (!zrn_engine_export_tree(html, st.e, OUTPUT_HTML_ASSETS)) {
    d_string_free(html, true);
    return nullptr;
  }
  d_string_append_char(html, '\n');
  return html;
}

std::uint16_t languageSetting() {
  return static_cast<std::uint16_t>(UserDefaults::standard().integerValue("zrnLanguage"));
}

RunEngine::RunEngine(ZRNEngine::State& state) : m_state(state), m_kept(state.e) {
  // A query's parse left in the wrapper's engine is of no further use.
  zrn_engine_clear(m_kept);
  DString* source = zrn_engine_source_text(m_kept);
  m_state.e = source ? zrn_engine_from_dstring(source, m_kept->flags) : nullptr;
  if (m_state.e) zrn_engine_use_language(m_state.e, m_kept->language);
}

RunEngine::~RunEngine() {
  if (zrn_engine* run = std::exchange(m_state.e, m_kept)) {
    run->root = nullptr;  // its tokens go with the arena
    zrn_engine_dispose(run, false);
  }
  // A large copy of the text is not kept between runs.
  constexpr std::uint64_t kKeptSourceBytes = 4 << 20;
  const DString* source = zrn_engine_source_text(m_kept);
  if (source && source->buffer_size > kKeptSourceBytes) {
    zrn_engine_dispose(m_kept, true);
    m_state.e = newEngine(m_state.extensions);
  }
}

zrn_engine* newEngine(std::uint64_t flags) {
  zrn_engine* e = zrn_engine_from_dstring(d_string_new(""), flags);
  zrn_engine_use_language(e, languageSetting());
  return e;
}

void writeTOC(ZRNEngine::State& st, std::uint64_t hash, const DocumentDatabase::TOCRows& rows) {
  st.db->replaceTOC(rows);
  st.hashes[kTOC] = hash;
}

void processTOC(ZRNEngine::State& st, std::uint64_t hash) {
  if (hash != st.hashes[kTOC]) writeTOC(st, hash, DocumentDatabase::tocRows(st.e));
}

// --- creation and teardown ------------------------------------------------------

ZRNEngine::ZRNEngine() : d(std::make_shared<State>()) {
  d->owner = this;
  d->extensions = zrnExtensions() | EXT_COMPLETE;
  setDebugLogLevel(int(UserDefaults::standard().integerValue("QVDebugLevel")));
  d->e = newEngine(d->extensions);
  m_queue = std::make_unique<platform::SerialQueue>("engine Q");

  // Settings changes reach the wrapper on the main thread.
  std::weak_ptr<State> weak = d;
  auto follow = [this, weak](const QString& key) {
    auto handle = [weak, key] {
      auto s = weak.lock();
      if (!s || !s->alive) return;
      ZRNEngine* self = s->owner;
      if (key == QLatin1String("zrnLanguage")) {
        s->extensions = ~std::uint64_t{0};  // forces a new engine
        self->setZRNExtensionsFromDefaults();
        self->processZRNFromTextStorage(self->connectedTextStorage(), true);
      } else if (key.startsWith(QLatin1String("EXT_"))) {
        self->setZRNExtensionsFromDefaults();
        self->processZRNFromTextStorage(self->connectedTextStorage(), true);
      } else {
        self->setZRNExtensionsFromDefaults();
      }
    };
    d->defaultsObservations.push_back(UserDefaults::standard().observe(key, [handle] {
      if (platform::isMainThread()) {
        handle();
      } else {
        platform::mainAsync(handle);
      }
    }));
  };
  for (const markup::ExtensionKey& k : markup::kExtensionKeys) follow(QLatin1String(k.key));
  for (const char* key : {"autocompleteFootnotes", "autocompleteLabels", "zrnLanguage"}) {
    follow(QLatin1String(key));
  }
  trace(*d, "Engine init'ed: %s\n", QString::asprintf("%p", static_cast<void*>(this)));
  d->db = std::make_shared<DocumentDatabase>();
}

ZRNEngine::~ZRNEngine() {
  d->editingObservation.reset();
  d->defaultsObservations.clear();
  d->alive = false;
  m_queue.reset();  // queued runs return at once; a running one ends first
  zrn_engine_dispose(d->e, true);
  d->e = nullptr;
  trace(*d, "Engine dealloc'ed: %s\n", QString::asprintf("%p", static_cast<void*>(this)));
  const auto counts = d->observerCounts();
  constexpr std::pair<ResultKind, const char*> kReports[] = {
      {kAssets, "Incorrect Asset observer count %lu\n"},
      {kChanges, "Incorrect Change observer count %lu\n"},
      {kReferences, "Incorrect Reference observer count %lu\n"},
      {kTOC, "Incorrect TOC observer count %lu\n"},
      {kData, "Incorrect Data observer count %lu\n"},
  };
  for (const auto& [kind, format] : kReports) {
    if (counts[kind] != 0) std::fprintf(stderr, format, static_cast<unsigned long>(counts[kind]));
  }
}

std::uint64_t ZRNEngine::zrnExtensions() {
  return markup::extensionsFromSettings(
      [](const char* key) { return UserDefaults::standard().boolValue(QLatin1String(key)); });
}

void ZRNEngine::setZRNExtensionsFromDefaults() {
  const std::uint64_t flags = zrnExtensions() | EXT_COMPLETE;
  if (d->extensions.exchange(flags) == flags) return;
  m_queue->sync([st = d.get(), flags] {
    zrn_engine_dispose(st->e, true);
    st->e = newEngine(flags);
  });
  resetUndoStackHash();
}

void ZRNEngine::resetUndoStackHash() {
  for (ResultKind k : {kPreview, kAssets, kChanges, kReferences, kTOC}) d->hashes[k] = 0;
}

void ZRNEngine::setDebugLogLevel(int level) { d->debugLogLevel = level; }

// --- connection and observers -------------------------------------------------------

void ZRNEngine::setConnectedTextStorage(TextSource* source) {
  if (source == d->sourceAddress && (!source || !d->source.expired())) return;
  if (d->sourceAddress) trace(*d, "disconnect from textview\n");
  d->editingObservation.reset();
  d->source.reset();
  d->sourceAddress = source;
  if (!source) return;
  trace(*d, "connect to textview\n");
  d->source = source->weakReference();
  std::weak_ptr<State> weak = d;
  d->editingObservation = platform::NotificationCenter::defaultCenter().addObserver(
      kTextStorageDidProcessEditingNotification, source, [weak](const platform::Notification&) {
        auto handle = [weak] {
          auto s = weak.lock();
          if (!s || !s->alive) return;
          s->owner->processZRNFromTextStorage(s->owner->connectedTextStorage(), true);
        };
        if (platform::isMainThread()) {
          handle();
        } else {
          platform::mainAsync(handle);
        }
      });
  processZRNFromTextStorage(source, false);
}

TextSource* ZRNEngine::connectedTextStorage() const {
  return d->source.expired() ? nullptr : d->sourceAddress;
}

namespace {
void startObserving(ZRNEngine& engine, ZRNEngine::State& st, ResultKind k) {
  bool first;
  {
    std::lock_guard lock(st.observersMutex);
    first = ++st.observers[k] == 1;
  }
  if (first) engine.processZRNFromTextStorage(engine.connectedTextStorage(), true);
}
void stopObserving(ZRNEngine::State& st, ResultKind k) {
  std::lock_guard lock(st.observersMutex);
  --st.observers[k];
}
}  // namespace

void ZRNEngine::startObservingPreview() { startObserving(*this, *d, kPreview); }
void ZRNEngine::stopObservingPreview() { stopObserving(*d, kPreview); }
void ZRNEngine::startObservingAssets() { startObserving(*this, *d, kAssets); }
void ZRNEngine::stopObservingAssets() { stopObserving(*d, kAssets); }
void ZRNEngine::startObservingChanges() { startObserving(*this, *d, kChanges); }
void ZRNEngine::stopObservingChanges() { stopObserving(*d, kChanges); }
void ZRNEngine::startObservingReferences() { startObserving(*this, *d, kReferences); }
void ZRNEngine::stopObservingReferences() { stopObserving(*d, kReferences); }
void ZRNEngine::startObservingTOC() { startObserving(*this, *d, kTOC); }
void ZRNEngine::stopObservingTOC() { stopObserving(*d, kTOC); }
void ZRNEngine::startObservingData() { startObserving(*this, *d, kData); }
void ZRNEngine::stopObservingData() { stopObserving(*d, kData); }

// --- requests -------------------------------------------------------------------

void ZRNEngine::processZRNFromTextStorage(TextSource* source, bool inBackground) {
  if (!source) return;
  if (!platform::isMainThread()) {
    // The snapshot is taken on the main thread only.
    std::weak_ptr<State> weak = d;
    platform::mainAsync([weak, inBackground] {
      auto s = weak.lock();
      if (s && s->alive) {
        s->owner->processZRNFromTextStorage(s->owner->connectedTextStorage(), inBackground);
      }
    });
    return;
  }
  const std::uint64_t hash = source->undoStackHash();
  const auto counts = d->observerCounts();
  bool stale = false;
  for (int k = 0; k < kResultKindCount; ++k) {
    if (counts[k] > 0 && d->hashes[k] != hash) stale = true;
  }
  if (counts[kPreview] > 0 && previewStale(*d, hash, source->isDirty())) stale = true;
  if (!stale) return;
  if (d->isUpdating) {
    d->needsFinalUpdate = true;
    return;
  }
  d->isUpdating = true;

  Snapshot snap;
  snap.utf16 = source->sharedUtf16Text();
  if (!snap.utf16) snap.text = source->utf8Text();
  const Utf16Range edited = source->editedRange();
  if (edited.isValid()) {
    snap.caret = {edited.location + edited.length, 0};
  } else {
    const Utf16Range selected = source->selectedRange();
    if (selected.isValid()) snap.caret = {selected.location, 0};
  }
  snap.hash = hash;
  snap.isDirty = source->isDirty();
  snap.undoStackPointer = source->undoStackPointer();
  snap.filePath = transclusionFilePath();
  snap.folderPath = transclusionFolderPath();

  // The conversion runs on engine Q, and the UTF-16 copy is let go at once:
  // while it is shared, the next edit of the text would copy it on main.
  auto run = [st = d, snap]() mutable {
    if (snap.utf16) {
      snap.text = std::make_shared<const std::string>(snap.utf16->toStdString());
      snap.utf16.reset();
    }
    runPipeline(st, snap, true);
  };
  if (inBackground) {
    m_queue->async(std::move(run));
  } else {
    m_queue->sync(run);
  }
}

void ZRNEngine::performOnEngineQueue(std::function<void()> work) {
  m_queue->async([st = d, work = std::move(work)] {
    if (st->alive) work();
  });
}

void ZRNEngine::processZRNFromText(const QString& text) {
  Snapshot snap;
  snap.text = std::make_shared<const std::string>(text.toStdString());
  snap.hash = ~std::uint64_t{0};
  snap.filePath = transclusionFilePath();
  snap.folderPath = transclusionFolderPath();
  m_queue->sync([st = d, snap] { runPipeline(st, snap, false); });
}

// --- accessors --------------------------------------------------------------------

QString ZRNEngine::previewHTML() const {
  const QByteArray utf8 = previewHTMLUtf8();
  return utf8.isNull() ? QString() : QString::fromUtf8(utf8);
}
QByteArray ZRNEngine::previewHTMLUtf8() const { return d->read(d->previewHTML); }
PreviewContent ZRNEngine::previewContent() const {
  std::lock_guard lock(d->mutex);
  return {d->previewHTML, d->previewAddresses};
}
void ZRNEngine::setPreviewHTML(const QString& html) {
  QByteArray utf8 = html.isNull() ? QByteArray() : html.toUtf8();
  std::lock_guard lock(d->mutex);
  d->previewHTML = std::move(utf8);
  d->previewAddresses.reset();
}
std::shared_ptr<DocumentDatabase> ZRNEngine::database() const { return d->db; }
sqlite3* ZRNEngine::db() const { return d->db ? d->db->handle() : nullptr; }
QString ZRNEngine::nearestParentFolder() const { return d->read(d->nearestParentFolder); }
bool ZRNEngine::isUpdating() const { return d->isUpdating; }
bool ZRNEngine::needsFinalUpdate() const { return d->needsFinalUpdate; }
std::uint64_t ZRNEngine::previewUndoStackHash() const { return d->hashes[kPreview]; }
std::uint64_t ZRNEngine::assetUndoStackHash() const { return d->hashes[kAssets]; }
std::uint64_t ZRNEngine::changeUndoStackHash() const { return d->hashes[kChanges]; }
std::uint64_t ZRNEngine::referenceUndoStackHash() const { return d->hashes[kReferences]; }
std::uint64_t ZRNEngine::tocUndoStackHash() const { return d->hashes[kTOC]; }
std::uint64_t ZRNEngine::dataUndoStackHash() const { return d->hashes[kData]; }
void ZRNEngine::setPreviewUndoStackHash(std::uint64_t hash) { d->hashes[kPreview] = hash; }
void ZRNEngine::setTocUndoStackHash(std::uint64_t hash) { d->hashes[kTOC] = hash; }
const void* ZRNEngine::undoStackPointer() const { return d->undoStackPointer; }

QString ZRNEngine::tocSearchQuery() const { return d->read(d->tocSearchQuery); }
void ZRNEngine::setTocSearchQuery(const QString& query) {
  std::lock_guard lock(d->mutex);
  d->tocSearchQuery = query;
}
QString ZRNEngine::transclusionFilePath() const { return d->read(d->transclusionFilePath); }
void ZRNEngine::setTransclusionFilePath(const QString& path) {
  std::lock_guard lock(d->mutex);
  d->transclusionFilePath = path;
}
QString ZRNEngine::transclusionFolderPath() const { return d->read(d->transclusionFolderPath); }
void ZRNEngine::setTransclusionFolderPath(const QString& path) {
  std::lock_guard lock(d->mutex);
  d->transclusionFolderPath = path;
}
QString ZRNEngine::cssPath() const { return d->read(d->cssPath); }
void ZRNEngine::setCssPath(const QString& path) {
  std::lock_guard lock(d->mutex);
  d->cssPath = path;
}
QStringList ZRNEngine::autocompletionReferences() const {
  return d->read(d->autocompletionReferences);
}

// --- folder access ------------------------------------------------------------------
// Nothing is sandboxed here: a stored folder "resolves" when it can be read.

namespace {
QString bookmarkKey(const QString& folder) {
  return QStringLiteral("access folder - %1").arg(folder);
}
bool isReadableFolder(const QString& folder) {
  const QByteArray path = folder.toUtf8();
  return !folder.isEmpty() && QFileInfo(folder).isDir() &&
         ::access(path.constData(), R_OK | X_OK) == 0;
}
}  // namespace

bool ZRNEngine::isSandboxed() { return false; }

void ZRNEngine::saveSecurityBookmarkForURL(const QString& folder, bool readOnly) {
  (void)readOnly;
  const QString path = QDir::cleanPath(folder);
  UserDefaults::standard().setValue(bookmarkKey(path), path);
}

bool ZRNEngine::loadBookmarkHelper(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  return UserDefaults::standard().contains(bookmarkKey(path)) && isReadableFolder(path);
}

bool ZRNEngine::loadSecurityBookmarkForFolder(const QString& folder) {
  QString path = QDir::cleanPath(folder);
  for (;;) {
    if (loadBookmarkHelper(path)) return true;
    const QString parent = QFileInfo(path).path();
    if (parent.size() >= path.size()) return false;
    path = parent;
  }
}

void ZRNEngine::setFolderPrompt(FolderPrompt prompt) {
  std::lock_guard lock(gPromptMutex);
  folderPrompt() = std::move(prompt);
}

bool ZRNEngine::getPermissionForFolder(const QString& folder, const QString& messageFormat,
                                       bool readOnly) {
  if (isReadableFolder(folder) || loadSecurityBookmarkForFolder(folder)) return true;
  FolderPrompt prompt;
  {
    std::lock_guard lock(gPromptMutex);
    prompt = folderPrompt();
  }
  if (!prompt) return false;
  QString message = messageFormat;
  message.replace(QLatin1String("%@"), folder);
  QStringList chosen;
  platform::mainSync([&] { chosen = prompt(folder, message); });
  for (const QString& path : chosen) saveSecurityBookmarkForURL(path, readOnly);
  return !chosen.isEmpty();
}

// --- strings --------------------------------------------------------------------------

QByteArray ZRNEngine::dataFromDString(const DString* text) {
  if (!text) return {};
  return QByteArray(text->text, qsizetype(text->length));
}

DString* ZRNEngine::DStringFromData(const QByteArray& data) {
  DString* s = d_string_new("");
  d_string_append_bytes(s, data.constData(), std::uint64_t(data.size()));
  return s;
}

QString ZRNEngine::zrnVersion() {
  char* version = zrn_library_version();
  QString result = QString::fromUtf8(version);
  std::free(version);
  return result;
}

}  // namespace preview
