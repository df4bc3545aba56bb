// command_frame.h: what every editing command shares inside the text engine:
// the scope that makes a command one undo step with the typing filters off,
// and a markup engine over a text for the command's own parses.
#ifndef TEXTENGINE_COMMAND_FRAME_H_
#define TEXTENGINE_COMMAND_FRAME_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "textengine/handle.h"

struct qv_undo_entry;

namespace textengine {

// Option bits of the typing filters that qv_replace runs.
inline constexpr qv_options typing_filter_bits =
    SMART_EXPANSION | SMART_PAIRS | SMART_PERIOD | SMART_TAB_PLACEHOLDER | SMART_TABS | SMART_ENTER;

// While it lives, the handle's edits run without typing filters and without
// coalescing with earlier entries; when it ends, the filters come back and
// every undo entry recorded since it began is merged into one.
class command_scope {
 public:
  explicit command_scope(_Quivera* handle) noexcept;
  ~command_scope();
  command_scope(const command_scope&) = delete;
  command_scope& operator=(const command_scope&) = delete;

  // The handle's options as they were before the scope masked them.
  qv_options options() const { return options_; }

 private:
  _Quivera* handle_;
  qv_options options_;
  int32_t coalesce_level_;
  qv_undo_entry* mark_;
};

struct engine_disposer {
  void operator()(zrn_engine* e) const noexcept { zrn_engine_dispose(e, false); }
};
struct dstring_disposer {
  void operator()(DString* s) const noexcept { d_string_free(s, true); }
};
// An engine that never frees its source.
using engine_ptr = std::unique_ptr<zrn_engine, engine_disposer>;
using dstring_ptr = std::unique_ptr<DString, dstring_disposer>;

// A markup engine over source (not copied) with the handle's extension bits.
engine_ptr engine_for(const _Quivera* handle, DString* source);

// A new DString holding count bytes of text.
dstring_ptr dstring_of(const char* text, uint64_t count);

// Offsets, relative to the start of a replacement, where the old text and
// the new one are known to correspond: (old offset, new offset).
using cut_points = std::vector<std::pair<uint64_t, uint64_t>>;

// Replaces old_length bytes of the handle's text at start by replacement, as
// edits of the pieces that changed, last first. The cuts (ascending) say
// where the texts correspond; pieces between them are grouped up to a few
// kilobytes, so that undo records small changes instead of comparing two
// large texts. Under TRACK_CHANGES the replacement goes in as one edit.
// Afterwards the replaced and new ranges span the whole.
void replace_in_pieces(_Quivera* handle, uint64_t start, uint64_t old_length,
                       std::string_view replacement, const cut_points& cuts);

}  // namespace textengine

#endif  // TEXTENGINE_COMMAND_FRAME_H_
