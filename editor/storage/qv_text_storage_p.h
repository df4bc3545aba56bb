// qv_text_storage_p.h: what the storage's source files share.
#ifndef EDITOR_STORAGE_QV_TEXT_STORAGE_P_H_
#define EDITOR_STORAGE_QV_TEXT_STORAGE_P_H_

#include <QByteArray>
#include <QString>
#include <mutex>

#include "editor/storage/qv_text_storage.h"

namespace editor {

// The storage's lifetime as queued work sees it: `storage` is cleared (on the
// main thread) when the storage goes away. `engineLock` guards the engine
// rebuild's hop.
struct QVTextStorage::Alive {
  std::mutex engineLock;
  QVTextStorage* storage = nullptr;
};

namespace debug_bit {
inline constexpr int theme = 1;
inline constexpr int edits = 2;
}  // namespace debug_bit

}  // namespace editor

#endif  // EDITOR_STORAGE_QV_TEXT_STORAGE_P_H_
