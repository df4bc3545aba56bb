// lua_patterns.h: the pattern functions of Lua's string library (find,
// match, gmatch, gsub) with a bound on their work.
//
// The stock functions run their backtracking matcher in C, out of reach of
// the instruction-count hook, so one pattern can keep a script busy for
// minutes. These give the same results for every pattern and charge each
// step of the matcher to a budget that the run shares with its Lua
// instructions; once the budget is spent they raise an error, and raise it
// again at once on every later call.
#ifndef TEXTENGINE_LUA_PATTERNS_H_
#define TEXTENGINE_LUA_PATTERNS_H_

#include <cstdint>

struct lua_State;

namespace textengine {

// The work a script run may do, in steps: a Lua instruction or a step of the
// pattern matcher each count one.
struct lua_step_budget {
  uint64_t used = 0;
  uint64_t limit = 0;
  bool exhausted = false;  // used passed limit; the run must end
};

// The error the pattern functions raise once the budget is spent.
inline constexpr char kPatternBudgetMessage[] = "script stopped: too many steps";

// Replaces find, match, gmatch and gsub in the table at the top of L's stack
// (the string library table) with the bounded ones, which charge `budget`.
// The budget must outlive every call of those functions.
void install_lua_patterns(lua_State* L, lua_step_budget* budget);

}  // namespace textengine

#endif  // TEXTENGINE_LUA_PATTERNS_H_
