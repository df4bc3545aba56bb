#include "textengine/scripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/textengine/text_fixture.h"

namespace {

using text_fixture::make;

constexpr qv_options kOptions = SHADOW_TEXT | ENABLE_COMMANDS;

// The script's result, "(null)" for none; stderr is swallowed.
std::string run(_Quivera* h, const std::string& script, uint64_t offset = 0, uint64_t length = 0) {
  testing::internal::CaptureStderr();
  char* out = qv_run_script(h, script.c_str(), offset, length);
  testing::internal::GetCapturedStderr();
  std::string s = out ? std::string(out) : std::string("(null)");
  std::free(out);
  return s;
}

// The result of a run without the time limit (a long one as a hang guard):
// the text, "(null)", or "stopped" and why.
std::string run_untimed(_Quivera* h, const std::string& script) {
  testing::internal::CaptureStderr();
  const textengine::script_outcome outcome =
      textengine::run_script(h, script, 0, 0, std::chrono::minutes(5));
  const std::string err = testing::internal::GetCapturedStderr();
  if (outcome.stopped) return "stopped: " + err;
  return outcome.text.value_or("(null)");
}

TEST(RunScript, ReturnsStringsAndNumbersAsText) {
  auto h = make("hello world", kOptions);
  static const struct {
    const char* script;
    const char* want;
  } cases[] = {
      {"return 'hello'", "hello"},
      {"return 42", "42"},
      {"return 1.5", "1.5"},
      {"return 2^53", "9.007199254741e+15"},
      {"return 3.0", "3.0"},
      {"return true", "(null)"},
      {"return", "(null)"},
      {"return {}", "(null)"},
      {"return 1, 'last'", "last"},
      {"return string.upper(qv_retrieve_text(0, 5))", "HELLO"},
      {"return qv_length()", "11"},
      {"local a, b = qv_get_selection() return a .. ':' .. b", "0:0"},
      {"return qv_get_clipboard()", ""},
      {"return _QV_REPLACE_OFFSET .. '/' .. _QV_REPLACE_LEN", "6/5"},
      {"return utf8.char(233)", "\xC3\xA9"},
      {"return os.time() > 0 and 'ok'", "ok"},
      {"return (qv_retrieve_text(0, -1):gsub('%w+', string.upper))", "HELLO WORLD"},
      {"local a, b, w = qv_retrieve_text(0, -1):find('(w%a+)') return a .. '-' .. b .. w",
       "7-11world"},
      {"local r = '' for w in string.gmatch('a b c', '%a') do r = w .. r end return r", "cba"},
      {"return ('x = 42'):match('^(%w+)%s*=%s*(%d+)$')", "42"},
      {"return string.rep('ab', 3, ',') .. string.rep('ab', 0) .. string.rep('', 3, ';')",
       "ab,ab,ab;;"},
      {"return ('-'):rep(2) .. #string.rep('', 2^62) .. #string.rep('', 2^62, '')", "--00"},
  };
  for (const auto& t : cases) EXPECT_EQ(run(h.get(), t.script, 6, 5), t.want) << t.script;
  EXPECT_EQ(qv_run_script(nullptr, "return 1", 0, 0), nullptr);
  EXPECT_EQ(qv_run_script(h.get(), nullptr, 0, 0), nullptr);
}

TEST(RunScript, ErrorsBecomeTheInsertedText) {
  auto h = make("abc", kOptions);
  static const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"return qv_retrieve_text(1, 'x')",
       "Error: `length` argument to `qv_retrieve_text` is not a number."},
      {"return qv_retrieve_text({}, 1)",
       "Error: `offset` argument to `qv_retrieve_text` is not a number."},
      {"return qv_retrieve_text(1)", "Incorrect number of arguments to `qv_retrieve_text`"},
      {"return qv_length(1)", "Incorrect number of arguments to `qv_length`"},
      {"return qv_get_selection(1)", "Incorrect number of arguments to `qv_get_selection`"},
      {"return qv_get_clipboard(1)", "Incorrect number of arguments to `qv_get_clipboard`"},
      {"print('x')", "attempt to call a nil value (global 'print')"},
      {"return io.open('/etc/passwd')", "attempt to index a nil value (global 'io')"},
      {"return math.pow(2, 3)", "attempt to call a nil value (field 'pow')"},
      {"return (", "unexpected symbol"},
      {"local x = nil + 1", "attempt to perform arithmetic on a nil value"},
      {"return string.rep('x', 3e9)", "resulting string too large"},
      {"return string.rep('x', 'y')", "bad argument #2 to 'rep'"},
  };
  for (const auto& t : cases) {
    const std::string got = run(h.get(), t.script);
    EXPECT_NE(got.find(t.message), std::string::npos) << t.script << " -> " << got;
  }
}

TEST(RunScript, RetrieveTextRefusesBadNumbers) {
  auto h = make("abcdef", kOptions);
  static const struct {
    const char* args;
    const char* want;
  } cases[] = {
      {"0, -1", "abcdef"},
      {"2, -1", "cdef"},
      {"1, 2", "bc"},
      {"1.9, 1.9", "b"},
      {"6, 0", ""},
      {"6, -1", ""},
      {"-1, 1", "nil"},
      {"0, -2", "nil"},
      {"0/0, 1", "nil"},
      {"1, 0/0", "nil"},
      {"math.huge, 1", "nil"},
      {"1, math.huge", "nil"},
      {"-math.huge, 1", "nil"},
      {"2^64, 1", "nil"},
      {"1, 2^63", "nil"},
      {"7, 0", "nil"},
      {"3, 4", "nil"},
      {"9007199254740993, 2", "nil"},
      {"'1', '2'", "bc"},  // numeric strings read as numbers
  };
  for (const auto& t : cases) {
    const std::string script =
        std::string("local s = qv_retrieve_text(") + t.args + ") return s == nil and 'nil' or s";
    EXPECT_EQ(run(h.get(), script), t.want) << t.args;
  }
}

TEST(RunScript, SandboxOffersNoWayOut) {
  auto h = make("", kOptions);
  static const char* const closed[] = {
      "os.execute",   "os.exit",        "os.getenv",    "os.remove",
      "io",           "load",           "loadstring",   "dofile",
      "loadfile",     "require",        "package",      "debug",
      "string.dump",  "(\"\").dump",    "(\"x\").pack", "getmetatable",
      "setmetatable", "rawget",         "rawset",       "rawequal",
      "_G",           "collectgarbage", "print",        "unpack",
      "table.maxn",   "table.unpack",   "math.pow",     "math.atan2",
      "math.cosh",    "math.frexp",     "math.ldexp",   "math.log10",
      "math.sinh",    "math.tanh",      "sandbox_env",  "run_sandbox",
      "_QV",          "error",          "select",       "assert",
      "xpcall",       "utf8.foo",
  };
  for (const char* name : closed) {
    EXPECT_EQ(run(h.get(), std::string("return type(") + name + ")"), "nil") << name;
  }
  static const char* const open[] = {
      "string.format", "(\"x\").upper", "coroutine.wrap", "table.sort",       "math.floor",
      "os.clock",      "utf8.len",      "pcall",          "qv_retrieve_text",
  };
  for (const char* name : open) {
    EXPECT_EQ(run(h.get(), std::string("return type(") + name + ")"), "function") << name;
  }
}

TEST(RunScript, NothingSurvivesARun) {
  auto h = make("", kOptions);
  run(h.get(), "x = 5 string.upper = nil math.pi = 3 return 1");
  EXPECT_EQ(run(h.get(), "return type(x)"), "nil");
  EXPECT_EQ(run(h.get(), "return string.upper('a')"), "A");
  EXPECT_EQ(run(h.get(), "return math.pi > 3.14"), "(null)");  // a boolean: nothing inserted
  EXPECT_EQ(run(h.get(), "return tostring(math.pi > 3.14)"), "true");
}

TEST(RunScript, LimitsStopRunawayScripts) {
  auto h = make("text", kOptions);
  static const char* const runaway[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",
      "local co = coroutine.wrap(function() while true do end end) co()",
      "for i = 1, 100 do coroutine.wrap(function() for j = 1, 1e6 do end end)() end",
      "return string.rep('x', 1e9)",
      "local s = 'x' while true do s = s .. s end",
      "local t = {} while true do pcall(function() t[#t + 1] = string.rep('y', 1e5) end) end",
      "local function f() return f() + 1 end return f()",
      // Pattern matching runs outside the instruction count; its steps count too.
      "return ('a'):rep(30):find(('a?'):rep(30) .. ('a'):rep(30))",
      "return string.rep('a', 5000):gsub('.-.-.-b', '')",
      "for w in string.rep('(', 1e5):gmatch('%b()') do end",
      "while true do pcall(string.match, string.rep('a', 5000), '(.*)(.*)(.*)b') end",
      // Few instructions, each moving a large table: the moves are charged.
      "local t = {} for i = 1, 3e5 do t[i] = i end "
      "for i = 1, 1e5 do table.insert(t, 1, i) table.remove(t, 1) end",
  };
  // Each stops at a limit (steps, memory or time) or at Lua's own stack
  // limit. Whether library calls are charged, when the time limit would
  // stop them anyway, is the next test's.
  for (const char* script : runaway) {
    testing::internal::CaptureStderr();
    char* out = qv_run_script(h.get(), script, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool stack_overflow = out != nullptr && std::strstr(out, "stack overflow") != nullptr;
    EXPECT_TRUE(out == nullptr || stack_overflow) << script << " -> " << (out ? out : "");
    if (out == nullptr) {
      EXPECT_NE(err.find("Script stopped"), std::string::npos) << script;
    }
    std::free(out);
  }
  // A script longer than the memory budget cannot even be copied in.
  const std::string huge = "return '" + std::string(textengine::kScriptMemoryLimit, 'x') + "'";
  EXPECT_EQ(run(h.get(), huge), "(null)");
  EXPECT_EQ(text_fixture::text(h.get()), "text");
}

// Library calls run in C between two instruction counts: each call is
// charged for the work it does, so loops of large calls use up the step
// budget, as a loop of instructions does.
TEST(RunScript, LibraryCallsUseUpTheStepBudget) {
  auto h = make("text", kOptions);
  static const char* const scripts[] = {
      "local t = {} for i = 1, 1e5 do t[i] = -i end while true do table.sort(t) end",
      "local t = {} for i = 1, 1e5 do t[i] = -i end "
      "while true do table.sort(t, function(a, b) return a > b end) end",
      "local t = {} for i = 1, 3e5 do t[i] = i end "
      "while true do table.insert(t, 1, 0) table.remove(t, 1) end",
      "local s = string.rep('x', 2^20) while true do local u = s:upper() end",
      "local s = string.rep('\xC3\xA9', 2^19) while true do local n = utf8.len(s) end",
  };
  for (const char* script : scripts) {
    const std::string got = run_untimed(h.get(), script);
    EXPECT_NE(got.find("too many steps"), std::string::npos) << script << " -> " << got;
  }
  // Ordinary use of the bounded functions gives the stock results.
  EXPECT_EQ(run(h.get(),
                "local t = {3, 1, 2} table.sort(t) return table.concat and '' or "
                "t[1] .. t[2] .. t[3]"),
            "123");
  EXPECT_EQ(run(h.get(),
                "local t = {'b', 'a'} table.sort(t, function(x, y) return x > y end) "
                "table.insert(t, 1, 'c') table.insert(t, 'd') "
                "return table.remove(t, 1) .. table.remove(t) .. #t .. t[1]"),
            "cd2b");
  EXPECT_EQ(run(h.get(), "return ('abc'):upper() .. string.len('xy') .. utf8.len('\xC3\xA9')"),
            "ABC21");
  EXPECT_NE(run(h.get(), "local t = {1, 'a'} table.sort(t)").find("compare"), std::string::npos);
}

// Garbage is collected before the memory budget stops a run: scripts that
// keep little alive make more garbage than the budget from a text of a few
// megabytes. Only the memory budget may stop them, so they run without the
// time limit, which a slow machine would reach first.
TEST(RunScript, GarbageDoesNotUseUpTheMemoryBudget) {
  auto h = make(std::string(4 << 20, 'x'), kOptions);
  static const struct {
    const char* script;
    const char* want;
  } cases[] = {
      {"local t = qv_retrieve_text(0, -1) local n = 0 "
       "for i = 1, 10 do n = n + #t:upper() end return n",
       "41943040"},
      {"local s = qv_retrieve_text(0, -1) for i = 1, 6 do s = s:upper():lower() end return #s",
       "4194304"},
  };
  for (const auto& t : cases) EXPECT_EQ(run_untimed(h.get(), t.script), t.want) << t.script;
  // The clipboard's copy too: 16 MB after 16 MB of garbage.
  qv_set_clipboard_callback(h.get(), [](char** text, uint64_t* length) {
    *length = 16 << 20;
    *text = static_cast<char*>(std::calloc(*length + 1, 1));
    return *text != nullptr;
  });
  EXPECT_EQ(run_untimed(h.get(),
                        "for i = 1, 4 do local u = qv_retrieve_text(0, -1):upper() end "
                        "return #qv_get_clipboard()"),
            "16777216");
  // What is kept alive still counts: a run that holds as much fails for
  // want of memory.
  const std::string kept =
      run_untimed(h.get(),
                  "local t = qv_retrieve_text(0, -1) local kept = {} "
                  "for i = 1, 10 do kept[i] = t:upper() .. i end return #kept");
  EXPECT_NE(kept.find("memory"), std::string::npos) << kept;
}

bool clipboard_with_text(char** text, uint64_t* length) {
  *text = strdup("from the clipboard");
  *length = 4;  // only the first four bytes count
  return true;
}

TEST(RunScript, ClipboardComesFromTheCallback) {
  auto h = make("", kOptions);
  qv_set_clipboard_callback(h.get(), clipboard_with_text);
  EXPECT_EQ(run(h.get(), "return qv_get_clipboard()"), "from");
}

}  // namespace
