// services_bench.cpp: completion words, fuzzy completion, theme loading,
// script expansions and the bounded Lua pattern functions of the text engine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "markup/d_string.h"
#include "textengine/handle_internal.h"
#include "textengine/lua_patterns_internal.h"
#include "textengine/textengine.h"
#include "textengine/tst_internal.h"

namespace {

// Distinct lower-case pseudo-words of 4 to 12 letters, one per line.
std::string word_list(std::size_t count) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(4, 12);
  std::uniform_int_distribution<int> letter(0, 25);
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    const int n = length(rng);
    for (int k = 0; k < n; ++k) list += char('a' + letter(rng));
    list += '\n';
  }
  return list;
}

void BM_AddWordsFromText(benchmark::State& state) {
  const std::string text = bench_support::generate_document(std::size_t(state.range(0)));
  int marker = 0;
  for (auto _ : state) {
    qv_tst* tree = nullptr;
    qv_tst_add_words(&tree, text.c_str(), &marker);
    benchmark::DoNotOptimize(tree);
    qv_tst_free(tree);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_AddWordsFromText)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// One completion query over 100,000 external words: prefix, tolerance, and
// whether the recursive score orders the candidates.
void BM_FuzzyCompletion(benchmark::State& state) {
  static const char* const prefixes[] = {"th", "comp", "zqx", "abcde"};
  const char* prefix = prefixes[state.range(0)];
  _Quivera* h = qv_new("", 0, SMART_EXTERNAL_COMPLETE | SHADOW_TEXT);
  qv_add_completion_word_list(h, word_list(100000).c_str());
  std::size_t candidates = 0;
  for (auto _ : state) {
    char* list = qv_fuzzy_completions(h, prefix, state.range(2) != 0, false, int(state.range(1)));
    candidates = 0;
    for (const char* p = list; p && *p; ++p) candidates += *p == '\n';
    std::free(list);
  }
  state.counters["candidates"] = double(candidates + 1);
  state.SetLabel(prefix);
  qv_free(h);
}
BENCHMARK(BM_FuzzyCompletion)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The first query after the words changed: one word added or removed, then
// a completion query (the change reaches the queries' flat copy of the words
// in place, and every so many changes the copy is built afresh).
void BM_FuzzyCompletionAfterChange(benchmark::State& state) {
  _Quivera* h = qv_new("", 0, SMART_EXTERNAL_COMPLETE | SHADOW_TEXT);
  qv_add_completion_word_list(h, word_list(std::size_t(state.range(0))).c_str());
  std::free(qv_fuzzy_completions(h, "th", false, false, 0));
  bool flip = false;
  for (auto _ : state) {
    // Alternately add and remove one word, so the tree keeps its size.
    if ((flip = !flip)) {
      qv_add_completion_word(h, "thistle");
    } else {
      qv_tst_remove(textengine::external_completions(h), "thistle");
    }
    std::free(qv_fuzzy_completions(h, "th", false, false, 0));
  }
  qv_free(h);
}
BENCHMARK(BM_FuzzyCompletionAfterChange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Typing in a document, then asking for completions of its own words: each
// edit makes the internal words stale, so every query rebuilds them.
void BM_InternalCompletionAfterEdit(benchmark::State& state) {
  const std::string text = bench_support::generate_document(std::size_t(state.range(0)));
  _Quivera* h = qv_new(text.c_str(), text.size(), SMART_INTERNAL_COMPLETE | SHADOW_TEXT);
  for (auto _ : state) {
    qv_replace(h, 0, 0, "x", 1);
    std::free(qv_fuzzy_completions(h, "th", false, false, 1));
    qv_replace(h, 0, 1, "", 0);
  }
  qv_free(h);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_InternalCompletionAfterEdit)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

std::string theme_json() {
  static const char* const names[] = {"blockquote", "codeBlock", "heading1", "heading2",
                                      "emphasis",   "strong",    "html",     "metadata",
                                      "table",      "footnote",  "citation", "math"};
  std::string json = R"({"fontName": "Menlo", "fontSize": 13, "foregroundColor": "#333",
    "backgroundColor": "#fdfdfd", "caretColor": "#f00", "selectionColor": "#cde",
    "lineHeight": 1.3, "textView": {"leftIndent": 4}, "sidebarBackgroundColor": "#eee")";
  for (const char* name : names) {
    json += std::string(",\n\"") + name +
            R"(": {"foregroundColor": "#123456", "markupForegroundColor": "#999",
                   "bold": 1, "fontScale": 1.2, "leftIndent": 10, "paraSpace": 4})";
  }
  return json + "}";
}

void BM_ThemeLoad(benchmark::State& state) {
  const std::string path = "/tmp/services_bench_theme.json";
  const std::string json = theme_json();
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fwrite(json.data(), 1, json.size(), f);
  std::fclose(f);
  std::vector<const char*> names(256, nullptr);
  names[50] = "blockquote";
  names[51] = names[52] = "codeBlock";
  names[62] = names[78] = "heading1";
  names[63] = names[79] = "heading2";
  names[115] = "emphasis";
  names[126] = "strong";
  names[69] = names[170] = "html";
  names[76] = "metadata";
  names[80] = "table";
  names[109] = "footnote";
  names[111] = "citation";
  names[116] = "math";
  theme* defaults = theme_new();
  for (auto _ : state) {
    theme* t = theme_read_file(path.c_str(), names.data(), 256, defaults);
    benchmark::DoNotOptimize(t);
    theme_free(t);
  }
  theme_free(defaults);
  std::remove(path.c_str());
}
BENCHMARK(BM_ThemeLoad)->Unit(benchmark::kMicrosecond);

// A script over a 64 KiB document: 0 reads the trigger and the length, 1
// scans the whole text with patterns.
void BM_SnippetRun(benchmark::State& state) {
  static const char* const scripts[] = {
      "local s = qv_retrieve_text(_QV_REPLACE_OFFSET, _QV_REPLACE_LEN) "
      "return string.upper(s) .. ' (' .. qv_length() .. ')'",
      "local t = qv_retrieve_text(0, -1) local n = 0 "
      "for w in t:gmatch('%a+') do n = n + 1 end "
      "local u = t:gsub('%s+', ' ') return n .. ':' .. #u",
  };
  const std::string text = bench_support::generate_document(64 << 10);
  _Quivera* h = qv_new(text.c_str(), text.size(), SHADOW_TEXT);
  for (auto _ : state) {
    char* out = qv_run_script(h, scripts[state.range(0)], 100, 20);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  qv_free(h);
}
BENCHMARK(BM_SnippetRun)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Filling in 1 MB of placeholders: date letters (0) or snippet names that
// name no trigger (1).
void BM_ExpandPlaceholders(benchmark::State& state) {
  const std::string unit = state.range(0) == 0 ? "%Y" : "%snippet:unknown%";
  std::string text;
  while (text.size() + unit.size() <= (1u << 20)) text += unit;
  _Quivera* h = qv_new("", 0, SMART_EXPANSION);
  for (auto _ : state) {
    DString* d = d_string_new(text.c_str());
    qv_expand_placeholders(h, d);
    benchmark::DoNotOptimize(d->length);
    d_string_free(d, true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(state.range(0) == 0 ? "date letters" : "unknown snippets");
  qv_free(h);
}
BENCHMARK(BM_ExpandPlaceholders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same pattern work in a bare Lua state: the stock string functions (0)
// against the bounded ones (1).
void BM_LuaPatternFunctions(benchmark::State& state) {
  const std::string text = bench_support::generate_document(64 << 10);
  textengine::lua_step_budget budget{0, UINT64_MAX, false};
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (state.range(0) == 1) {
    lua_getglobal(L, "string");
    textengine::install_lua_patterns(L, &budget);
    lua_pop(L, 1);
  }
  lua_pushlstring(L, text.data(), text.size());
  lua_setglobal(L, "t");
  luaL_loadstring(L,
                  "local n = 0 for w in t:gmatch('%a+') do n = n + 1 end "
                  "local u = t:gsub('%s+', ' ') "
                  "local k = select(2, t:gsub('%f[%w]%w+%f[%W]', '%0')) "
                  "return n + #u + k + (t:find('zz[%d]+q') or 0)");
  lua_setglobal(L, "work");
  for (auto _ : state) {
    lua_getglobal(L, "work");
    lua_call(L, 0, 1);
    lua_pop(L, 1);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(state.range(0) == 1 ? "bounded" : "stock");
  lua_close(L);
}
BENCHMARK(BM_LuaPatternFunctions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
