// command_frame.cpp: the command scope and the engines of the commands.
#include "textengine/command_frame.h"

#include <cstring>

#include "textengine/edit.h"
#include "textengine/handle_internal.h"
#include "textengine/undo.h"

namespace textengine {

command_scope::command_scope(_Quivera* handle) noexcept
    : handle_(handle),
      options_(handle->options),
      coalesce_level_(handle->coalesce_level),
      mark_(qv_undo_stack_pointer(handle)) {
  handle_->options &= ~typing_filter_bits;
  handle_->coalesce_level = 0;
}

command_scope::~command_scope() {
  handle_->options |= options_ & typing_filter_bits;
  handle_->coalesce_level = coalesce_level_;
  qv_collapse_undo_stack(handle_, mark_);
}

engine_ptr engine_for(const _Quivera* handle, DString* source) {
  return engine_ptr(zrn_engine_build(source, handle->markup_extensions));
}

dstring_ptr dstring_of(const char* text, uint64_t count) {
  dstring_ptr s(d_string_new(""));
  if (s && count) d_string_append_bytes(s.get(), text, count);
  return s;
}

void replace_in_pieces(_Quivera* handle, uint64_t start, uint64_t old_length,
                       std::string_view replacement, const cut_points& cuts) {
  // Old bytes a piece should reach before it is cut: large enough to keep
  // the edits few, small enough for undo to compare the two sides quickly.
  constexpr uint64_t piece_bytes = 2048;
  cut_points pieces = {{0, 0}};
  // Tracked changes go in whole: the gate refuses or takes the edit as one.
  const bool whole = handle->options & TRACK_CHANGES;
  for (const auto& [o, n] : whole ? cut_points{} : cuts) {
    if (o > pieces.back().first && o < old_length && n > pieces.back().second &&
        n < replacement.size() && o - pieces.back().first >= piece_bytes)
      pieces.emplace_back(o, n);
  }
  pieces.emplace_back(old_length, replacement.size());
  const int64_t before = static_cast<int64_t>(handle->smart_string->text->length);
  for (size_t i = pieces.size() - 1; i-- > 0;) {
    const auto [o1, n1] = pieces[i];
    const auto [o2, n2] = pieces[i + 1];
    const char* old_bytes = handle->smart_string->text->text + start + o1;
    if (o2 - o1 == n2 - n1 && std::memcmp(old_bytes, replacement.data() + n1, o2 - o1) == 0)
      continue;
    qv_replace(handle, start + o1, o2 - o1, replacement.data() + n1, n2 - n1);
  }
  const int64_t change = static_cast<int64_t>(handle->smart_string->text->length) - before;
  handle->replaced_range = {start, old_length};
  handle->new_range = {start, static_cast<uint64_t>(static_cast<int64_t>(old_length) + change)};
}

}  // namespace textengine
