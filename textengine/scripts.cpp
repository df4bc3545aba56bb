// scripts.cpp: the Lua sandbox of script expansions.
//
// A run: a new state with a budgeted allocator and an instruction-count hook;
// the four text-engine functions registered as globals; the standard
// libraries, with the string library's pattern functions replaced by ones
// that charge their steps to the same budget as the instructions (and
// string.rep by one whose work follows its result); then the
// fixed sandbox chunk, which builds `sandbox_env` from a whitelist and
// defines `run_sandbox`, and finally `run_sandbox(script)`.
//
// Lua reports errors with longjmp: the functions Lua calls below keep no
// object with a destructor alive where they can raise an error.
#include "textengine/scripts.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <lua.hpp>
#include <memory>

#include "markup/d_string.h"
#include "textengine/handle_internal.h"
#include "textengine/lua_patterns_internal.h"

namespace textengine {
namespace {

// Whitelisted entries only. Names that Lua 5.3 defines only with its
// compatibility options (unpack, table.maxn, math.atan2, cosh, frexp, ldexp,
// log10, pow, sinh, tanh) are left out, so they are nil whatever the build.
constexpr char kSandboxChunk[] = R"lua(
sandbox_env = {
  ipairs = ipairs, next = next, pairs = pairs, pcall = pcall,
  tonumber = tonumber, tostring = tostring, type = type,
  coroutine = { create = coroutine.create, resume = coroutine.resume,
                running = coroutine.running, status = coroutine.status,
                wrap = coroutine.wrap },
  string = { byte = string.byte, char = string.char, find = string.find,
             format = string.format, gmatch = string.gmatch, gsub = string.gsub,
             len = string.len, lower = string.lower, match = string.match,
             rep = string.rep, reverse = string.reverse, sub = string.sub,
             upper = string.upper },
  utf8 = { char = utf8.char, charpattern = utf8.charpattern, codes = utf8.codes,
           codepoint = utf8.codepoint, len = utf8.len, offset = utf8.offset },
  table = { insert = table.insert, remove = table.remove, sort = table.sort },
  math = { abs = math.abs, acos = math.acos, asin = math.asin, atan = math.atan,
           ceil = math.ceil, cos = math.cos, deg = math.deg, exp = math.exp,
           floor = math.floor, fmod = math.fmod, huge = math.huge, log = math.log,
           max = math.max, min = math.min, modf = math.modf, pi = math.pi,
           rad = math.rad, random = math.random, sin = math.sin, sqrt = math.sqrt,
           tan = math.tan },
  os = { clock = os.clock, difftime = os.difftime, time = os.time },
  _QV_REPLACE_OFFSET = _QV_REPLACE_OFFSET, _QV_REPLACE_LEN = _QV_REPLACE_LEN,
  qv_get_selection = qv_get_selection, qv_length = qv_length,
  qv_retrieve_text = qv_retrieve_text, qv_get_clipboard = qv_get_clipboard,
}
function run_sandbox(x)
  local f, message = load(x, "snippet", "t", sandbox_env)
  if not f then return nil, message end
  return pcall(f)
end
)lua";

// Instructions between two hook calls, per Lua thread; each call reads the
// clock.
constexpr int kHookInterval = 200;

// Bytes of string arguments a library call is charged a step for.
constexpr std::size_t kBytesPerStep = 16;

// Table elements moved, or compared while sorting, per step charged.
constexpr uint64_t kElementsPerStep = 4;

struct run_context {
  _Quivera* handle = nullptr;
  std::size_t allocated = 0;
  // Instructions and the work of library calls, and the deadline (set when
  // the run starts).
  lua_step_budget steps{0, kScriptStepLimit};
  bool out_of_memory = false;
  bool refused = false;  // the last growing allocation was refused
};

run_context* context_of(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<run_context*>(ud);
}

void* budget_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto* ctx = static_cast<run_context*>(ud);
  if (block == nullptr) old_size = 0;  // old_size then names the kind of object
  if (new_size == 0) {
    std::free(block);
    ctx->allocated -= old_size;
    return nullptr;
  }
  const bool growing = new_size > old_size;
  if (growing && new_size - old_size > kScriptMemoryLimit - ctx->allocated) {
    // Lua answers a refusal by collecting all garbage and asking once more:
    // only a second refusal in a row means the run has used up its memory.
    if (ctx->refused) ctx->out_of_memory = true;
    ctx->refused = true;
    return nullptr;
  }
  void* grown = std::realloc(block, new_size);
  if (grown == nullptr) return nullptr;
  ctx->allocated = ctx->allocated - old_size + new_size;
  if (growing) ctx->refused = false;
  return grown;
}

// Counts instructions across every thread of the run. Once a limit is hit it
// raises an error at every instruction, so no pcall inside the script can
// keep the run alive (the pattern functions refuse every call by then too).
void count_hook(lua_State* L, lua_Debug*) {
  run_context* ctx = context_of(L);
  lua_step_budget& b = ctx->steps;
  b.used += kHookInterval;
  if (b.used > b.limit) b.exhausted = true;
  if (!b.exhausted && std::chrono::steady_clock::now() > b.deadline) {
    b.out_of_time = true;
    b.exhausted = true;  // the bounded library functions refuse every call from now on
  }
  if (!b.exhausted && !ctx->out_of_memory) return;
  lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
  lua_pushstring(L, b.out_of_time ? kTimeLimitMessage
                    : b.exhausted ? "script stopped: too many instructions"
                                  : "script stopped: out of memory");
  lua_error(L);
}

// --- library functions with a bound ------------------------------------------
// Library functions run in C, out of the instruction count's sight. Each call
// of a whitelisted one is charged for the work it does: its string bytes, the
// table elements it moves or compares.

// Runs the wrapped library function in the wrapper's own frame, so its
// errors name the function as the script called it. The library functions
// wrapped here have no upvalues of their own.
int call_original(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(1))(L); }

// Any library function: a step per call and per kBytesPerStep bytes of its
// string arguments, then the function itself.
int bounded_call(lua_State* L) {
  uint64_t bytes = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
    if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
  }
  charge_steps(L, &context_of(L)->steps, 1 + bytes / kBytesPerStep);
  return call_original(L);
}

// Elements a table.insert or table.remove call moves.
uint64_t elements_moved(lua_State* L, bool insert) {
  if (lua_type(L, 1) != LUA_TTABLE) return 0;
  const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
  const int position_arg = insert ? 3 : 2;
  if (lua_gettop(L) < position_arg || !lua_isinteger(L, 2)) return 0;
  const lua_Integer position = lua_tointeger(L, 2);
  return position >= 1 && position <= n ? uint64_t(n - position + 1) : 0;
}

int bounded_insert(lua_State* L) {
  charge_steps(L, &context_of(L)->steps, 1 + elements_moved(L, true) / kElementsPerStep);
  return call_original(L);
}

int bounded_remove(lua_State* L) {
  charge_steps(L, &context_of(L)->steps, 1 + elements_moved(L, false) / kElementsPerStep);
  return call_original(L);
}

// The comparison table.sort makes without a comparator, charged in batches.
int charged_less(lua_State* L) {
  auto* count = static_cast<uint64_t*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (++*count % kElementsPerStep == 0) charge_steps(L, &context_of(L)->steps, 1);
  lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
  return 1;
}

// A comparator given by the script runs under the instruction count; without
// one, each comparison is charged.
int bounded_sort(lua_State* L) {
  charge_steps(L, &context_of(L)->steps, 1);
  if (lua_isnoneornil(L, 2)) {
    lua_settop(L, 1);
    auto* count = static_cast<uint64_t*>(lua_newuserdata(L, sizeof(uint64_t)));
    *count = 0;
    lua_pushcclosure(L, charged_less, 1);
  }
  return call_original(L);
}

// Wraps the named functions of the table at the top of the stack.
void bound_functions(lua_State* L, std::initializer_list<const char*> names,
                     lua_CFunction wrapper) {
  for (const char* name : names) {
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, -2, name);
  }
}

_Quivera* handle_of(lua_State* L) {
  lua_getglobal(L, "_QV");
  auto* h = static_cast<_Quivera*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return h;
}

const DString* text_or_null(const _Quivera* h) { return h != nullptr ? text_of(h) : nullptr; }

int raise(lua_State* L, const char* message) {
  lua_pushstring(L, message);
  return lua_error(L);
}

int lua_get_selection(lua_State* L) {
  if (lua_gettop(L) != 0) return raise(L, "Incorrect number of arguments to `qv_get_selection`");
  _Quivera* h = handle_of(L);
  lua_pushinteger(L, h ? lua_Integer(h->selection.location) : 0);
  lua_pushinteger(L, h ? lua_Integer(h->selection.length) : 0);
  return 2;
}

int lua_length(lua_State* L) {
  if (lua_gettop(L) != 0) return raise(L, "Incorrect number of arguments to `qv_length`");
  const DString* text = text_or_null(handle_of(L));
  lua_pushinteger(L, text ? lua_Integer(text->length) : 0);
  return 1;
}

// A Lua number as a byte count: truncated toward zero; false when it is
// negative, not finite, or beyond 64 bits.
bool to_count(lua_State* L, int index, uint64_t& out) {
  if (lua_isinteger(L, index)) {
    const lua_Integer v = lua_tointeger(L, index);
    if (v < 0) return false;
    out = uint64_t(v);
    return true;
  }
  const double v = std::trunc(lua_tonumber(L, index));
  if (!std::isfinite(v) || v < 0 || v >= 18446744073709551616.0) return false;
  out = uint64_t(v);
  return true;
}

bool is_minus_one(lua_State* L, int index) {
  if (lua_isinteger(L, index)) return lua_tointeger(L, index) == -1;
  return std::trunc(lua_tonumber(L, index)) == -1.0;
}

int lua_retrieve_text(lua_State* L) {
  if (lua_gettop(L) != 2) return raise(L, "Incorrect number of arguments to `qv_retrieve_text`");
  if (!lua_isnumber(L, 1)) {
    return raise(L, "Error: `offset` argument to `qv_retrieve_text` is not a number.");
  }
  if (!lua_isnumber(L, 2)) {
    return raise(L, "Error: `length` argument to `qv_retrieve_text` is not a number.");
  }
  const DString* text = text_or_null(handle_of(L));
  uint64_t offset = 0;
  uint64_t length = 0;
  if (text == nullptr || !to_count(L, 1, offset) || offset > text->length) {
    lua_pushnil(L);
    return 1;
  }
  if (is_minus_one(L, 2)) {
    length = text->length - offset;
  } else if (!to_count(L, 2, length) || length > text->length - offset) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushlstring(L, text->text + offset, length);
  return 1;
}

int lua_get_clipboard(lua_State* L) {
  if (lua_gettop(L) != 0) return raise(L, "Incorrect number of arguments to `qv_get_clipboard`");
  _Quivera* h = handle_of(L);
  char* clip = nullptr;
  uint64_t length = 0;
  if (h == nullptr || h->clipboard == nullptr || !h->clipboard(&clip, &length) || !clip) {
    lua_pushliteral(L, "");
    return 1;
  }
  // Pushing may raise an error, which would skip the free: refuse first when
  // the copy cannot fit the run's memory budget.
  run_context* ctx = context_of(L);
  if (length > kScriptMemoryLimit - ctx->allocated) lua_gc(L, LUA_GCCOLLECT, 0);
  if (length > kScriptMemoryLimit - ctx->allocated) {
    std::free(clip);
    ctx->out_of_memory = true;
    return raise(L, "script stopped: out of memory");
  }
  lua_pushlstring(L, clip, length);
  std::free(clip);
  return 1;
}

// string.rep with its work proportional to its result, which the memory
// budget bounds. The stock one loops once per copy even when the copies are
// empty, so string.rep("", 2^62) would run for ages outside the instruction
// count.
int lua_rep(lua_State* L) {
  std::size_t length = 0;
  std::size_t separator_length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const lua_Integer n = luaL_checkinteger(L, 2);
  const char* separator = luaL_optlstring(L, 3, "", &separator_length);
  const std::size_t unit = length + separator_length;
  if (n <= 0 || unit == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (unit < length || unit > std::size_t(INT_MAX) / std::size_t(n)) {
    return luaL_error(L, "resulting string too large");
  }
  const std::size_t total = std::size_t(n) * unit - separator_length;
  charge_steps(L, &context_of(L)->steps, total / kBytesPerStep);
  luaL_Buffer b;
  char* out = luaL_buffinitsize(L, &b, total);
  for (lua_Integer i = 0; i < n; ++i) {
    std::memcpy(out, s, length);
    out += length;
    if (i + 1 < n) {
      std::memcpy(out, separator, separator_length);
      out += separator_length;
    }
  }
  luaL_pushresultsize(&b, total);
  return 1;
}

struct setup_args {
  uint64_t offset;
  uint64_t length;
};

// Runs in protected mode, so a failing allocation cannot reach the panic handler.
int setup_state(lua_State* L) {
  const auto* args = static_cast<const setup_args*>(lua_touserdata(L, 1));
  lua_register(L, "qv_get_selection", lua_get_selection);
  lua_register(L, "qv_length", lua_length);
  lua_register(L, "qv_retrieve_text", lua_retrieve_text);
  lua_register(L, "qv_get_clipboard", lua_get_clipboard);
  luaL_openlibs(L);
  // Before the sandbox copies them, so its string table and the string
  // methods get the bounded functions.
  lua_getglobal(L, "string");
  install_lua_patterns(L, &context_of(L)->steps);
  lua_pushcfunction(L, lua_rep);
  lua_setfield(L, -2, "rep");
  bound_functions(L, {"byte", "char", "format", "len", "lower", "rep", "reverse", "sub", "upper"},
                  bounded_call);
  lua_pop(L, 1);
  lua_getglobal(L, "utf8");
  bound_functions(L, {"char", "codes", "codepoint", "len", "offset"}, bounded_call);
  lua_pop(L, 1);
  lua_getglobal(L, "table");
  bound_functions(L, {"insert"}, bounded_insert);
  bound_functions(L, {"remove"}, bounded_remove);
  bound_functions(L, {"sort"}, bounded_sort);
  lua_pop(L, 1);
  lua_pushinteger(L, lua_Integer(args->offset));
  lua_setglobal(L, "_QV_REPLACE_OFFSET");
  lua_pushinteger(L, lua_Integer(args->length));
  lua_setglobal(L, "_QV_REPLACE_LEN");
  return 0;
}

// Pushes the string_view given as light userdata; run in protected mode, as
// the copy may fail for lack of memory.
int push_text(lua_State* L) {
  const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

// Method calls on strings ("x"):f() look up the string metatable; point it at
// the sandbox's string table so string.dump and friends stay out of reach.
int seal_string_metatable(lua_State* L) {
  lua_pushliteral(L, "");
  if (!lua_getmetatable(L, -1)) return 0;
  lua_getglobal(L, "sandbox_env");
  lua_getfield(L, -1, "string");
  lua_setfield(L, -3, "__index");
  return 0;
}

void show_stack(lua_State* L) {
  std::fprintf(stderr, "\nShowStack -- %s\n", "Error");
  for (int i = 0; i <= lua_gettop(L); ++i) {
    if (i == 0) {
      std::fprintf(stderr, "%2d: nil\n", i);  // index 0 is never a valid slot
      continue;
    }
    switch (lua_type(L, i)) {
      case LUA_TNUMBER:
        std::fprintf(stderr, "%2d: number : %lld\n", i,
                     lua_isinteger(L, i) ? static_cast<long long>(lua_tointeger(L, i))
                                         : static_cast<long long>(lua_tonumber(L, i)));
        break;
      case LUA_TSTRING:
        std::fprintf(stderr, "%2d: string : %s\n", i, lua_tostring(L, i));
        break;
      case LUA_TTABLE:
        std::fprintf(stderr, "%2d: table\n", i);
        break;
      case LUA_TFUNCTION:
        std::fprintf(stderr, lua_iscfunction(L, i) ? "%2d: cfunction\n" : "%2d: function\n", i);
        break;
      case LUA_TBOOLEAN:
        std::fprintf(stderr,
                     lua_toboolean(L, i) ? "%2d: boolean : true\n" : "%2d: boolean : false\n", i);
        break;
      case LUA_TUSERDATA:
      case LUA_TLIGHTUSERDATA:
        std::fprintf(stderr, "%2d: userdata\n", i);
        break;
      case LUA_TNIL:
        std::fprintf(stderr, "%2d: nil\n", i);
        break;
      default:
        std::fprintf(stderr, "%2d: light userdata\n", i);
        break;
    }
  }
}

// The text form of the value on top of the stack, without allocating in Lua.
std::optional<std::string> top_as_text(lua_State* L) {
  if (lua_gettop(L) == 0) return std::nullopt;
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    return std::string(s, ::strnlen(s, n));
  }
  if (lua_type(L, -1) != LUA_TNUMBER) return std::nullopt;
  char buffer[64];
  if (lua_isinteger(L, -1)) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(lua_tointeger(L, -1)));
    return std::string(buffer);
  }
  // As Lua writes a float: "%.14g", with ".0" when it would read as an integer.
  std::snprintf(buffer, sizeof buffer, "%.14g", lua_tonumber(L, -1));
  std::string text(buffer);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

struct state_closer {
  void operator()(lua_State* L) const noexcept { lua_close(L); }
};

}  // namespace

script_outcome run_script(_Quivera* handle, std::string_view script, uint64_t offset,
                          uint64_t length, std::chrono::milliseconds time_limit) noexcept {
  script_outcome outcome;
  if (handle == nullptr) return outcome;
  try {
    run_context ctx;
    ctx.handle = handle;
    ctx.steps.deadline = std::chrono::steady_clock::now() + time_limit;
    std::unique_ptr<lua_State, state_closer> state(lua_newstate(budget_alloc, &ctx));
    if (!state) return outcome;
    lua_State* L = state.get();
    lua_sethook(L, count_hook, LUA_MASKCOUNT, kHookInterval);

    setup_args args{offset, length};
    lua_pushcfunction(L, setup_state);
    lua_pushlightuserdata(L, &args);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
      outcome.stopped = true;
      return outcome;
    }
    if (luaL_loadbuffer(L, kSandboxChunk, sizeof kSandboxChunk - 1, "sandbox") != LUA_OK) {
      std::fprintf(stderr, "Error loading script: %s\n", lua_tostring(L, -1));
    } else if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "Error priming: %s\n", lua_tostring(L, -1));
    }
    lua_settop(L, 0);
    lua_pushcfunction(L, seal_string_metatable);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_settop(L, 0);

    lua_getglobal(L, "run_sandbox");
    lua_pushlightuserdata(L, handle);
    lua_setglobal(L, "_QV");
    // A script too long for the memory budget fails to be copied in.
    lua_pushcfunction(L, push_text);
    lua_pushlightuserdata(L, &script);
    const bool copied = lua_pcall(L, 1, 1, 0) == LUA_OK;
    if (copied && lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK && !ctx.steps.exhausted &&
        !ctx.out_of_memory) {
      std::fprintf(stderr, "Error calling run_sandbox: %s\n", lua_tostring(L, -1));
      show_stack(L);
    }
    if (!copied || ctx.steps.exhausted || ctx.out_of_memory) {
      std::fprintf(stderr, "Script stopped: %s\n",
                   ctx.steps.out_of_time ? "it ran too long"
                   : ctx.steps.exhausted ? "it took too many steps"
                                         : "it used too much memory");
      outcome.stopped = true;
      return outcome;
    }
    outcome.text = top_as_text(L);
  } catch (...) {
    outcome = {};
  }
  return outcome;
}

}  // namespace textengine

char* qv_run_script(_Quivera* handle, const char* script, uint64_t offset,
                    uint64_t length) noexcept {
  if (handle == nullptr || script == nullptr) return nullptr;
  const textengine::script_outcome outcome = textengine::run_script(handle, script, offset, length);
  if (outcome.stopped || !outcome.text) return nullptr;
  return ::strdup(outcome.text->c_str());
}
