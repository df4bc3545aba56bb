// One keystroke through the text engine at the middle of a large document:
// typing with every filter on (undo recording, counts, shadow text and the
// highlight range included), undo and redo of an edit, and UTF-16/byte
// conversions near the last edit.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "markup/d_string.h"
#include "textengine/textengine.h"

namespace {

constexpr qv_options kTyping = KEEP_COUNTS | SMART_PAIRS | SMART_PERIOD | SMART_TABS | SMART_ENTER |
                               SMART_ENTER_LIST | SMART_ENTER_LIST_SAME | SMART_ENTER_BLOCKQUOTE |
                               SMART_ENTER_INDENT | SMART_ENTER_HEADER | SMART_ENTER_HEADER_HASH |
                               SMART_ENTER_TABLE | SMART_ENTER_LINEBREAK | SMART_TAB_PLACEHOLDER |
                               RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;

// A handle over a document of state.range(0) bytes, its caret in the middle
// of a line near the text's middle, with the highlight tree of a whole parse.
qv_handle_ptr make_document(benchmark::State& state) {
  const std::string text = bench_support::generate_document(static_cast<size_t>(state.range(0)));
  qv_handle_ptr h(qv_new(text.data(), text.size(), kTyping));
  qv_set_undo_coalesce_level(h.get(), 1);
  uint64_t middle = text.size() / 2;
  while (middle < text.size() && text[middle] != '\n') ++middle;
  qv_select_range(h.get(), middle, 0);
  qv_set_primary_selection(h.get(), {middle, 0});
  qv_parse_for_highlighting(h.get(), true);
  return h;
}

// What the editor does per keystroke: the edit, the UTF-16 form of the
// replaced range, and the range to highlight again.
void keystroke(_Quivera* h, char c) {
  const range s = qv_last_selected_range(h);
  qv_replace(h, s.location, s.length, &c, 1);
  const range replaced = qv_replaced_range(h);
  range chars;
  qv_char_range_for_bytes(h, &chars, replaced.location, replaced.length);
  benchmark::DoNotOptimize(qv_highlight_range_for_edit(h, chars.location, chars.length, 1));
}

void BM_TypeCharacter(benchmark::State& state) {
  qv_handle_ptr h = make_document(state);
  static constexpr char kWords[] = "type a few words. ";
  size_t k = 0;
  for (auto _ : state) {
    keystroke(h.get(), kWords[k]);
    k = (k + 1) % (sizeof kWords - 1);
  }
}
BENCHMARK(BM_TypeCharacter)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

void BM_UndoRedoTypedWord(benchmark::State& state) {
  qv_handle_ptr h = make_document(state);
  for (char c : std::string("word")) keystroke(h.get(), c);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv_undo(h.get()));
    benchmark::DoNotOptimize(qv_redo(h.get()));
  }
}
BENCHMARK(BM_UndoRedoTypedWord)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

void BM_ConversionsNearEdit(benchmark::State& state) {
  qv_handle_ptr h = make_document(state);
  keystroke(h.get(), 'x');
  const uint64_t at = qv_last_selected_range(h.get()).location;
  range chars;
  qv_char_range_for_bytes(h.get(), &chars, at, 0);
  uint64_t step = 0;
  for (auto _ : state) {
    // Alternate before and after the last edit, as the editor's views do.
    const uint64_t delta = 40 + (step++ % 64);
    range r;
    qv_byte_range_for_chars(h.get(), chars.location - delta, 8, &r);
    qv_char_range_for_bytes(h.get(), &r, at + delta, 8);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ConversionsNearEdit)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
