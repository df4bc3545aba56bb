// lua_patterns_internal.h: the pattern functions of Lua's string library (find,
// match, gmatch, gsub) with a bound on their work.
//
// The stock functions run their backtracking matcher in C, out of reach of
// the instruction-count hook, so one pattern can keep a script busy for
// minutes. These give the same results for every pattern and charge each
// step of the matcher to a budget that the run shares with its Lua
// instructions; once the budget is spent they raise an error, and raise it
// again at once on every later call.
#ifndef TEXTENGINE_LUA_PATTERNS_INTERNAL_H_
#define TEXTENGINE_LUA_PATTERNS_INTERNAL_H_

#include <chrono>
#include <cstdint>

struct lua_State;

namespace textengine {

// The work a script run may do, in steps: a Lua instruction or a step of the
// pattern matcher each count one.
// The deadline bounds the wall-clock time of the run as well.
struct lua_step_budget {
  uint64_t used = 0;
  uint64_t limit = 0;
  bool exhausted = false;    // a limit was passed; the run must end
  bool out_of_time = false;  // the limit passed was the deadline
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Charges steps of work done outside the instruction count, checking the
// deadline every so many steps; raises the error that ends the run once
// either limit is passed.
void charge_steps(lua_State* L, lua_step_budget* budget, uint64_t steps);

// The errors raised once the budget is spent or the deadline passed.
inline constexpr char kPatternBudgetMessage[] = "script stopped: too many steps";
inline constexpr char kTimeLimitMessage[] = "script stopped: it ran too long";

// Replaces find, match, gmatch and gsub in the table at the top of L's stack
// (the string library table) with the bounded ones, which charge `budget`.
// The budget must outlive every call of those functions.
void install_lua_patterns(lua_State* L, lua_step_budget* budget);

}  // namespace textengine

#endif  // TEXTENGINE_LUA_PATTERNS_INTERNAL_H_
