// command_frame.cpp: the command scope and the engines of the commands.
#include "textengine/command_frame.h"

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

}  // namespace textengine
