/*
 * Checks replacement Lua pattern functions against the stock ones by running the same calls in two
 * Lua states and comparing the outcomes as text, errors included. One state keeps the stock string
 * library, and the other gets the replacements installed over it together with a step budget. The
 * agreement tests leave that budget practically unlimited, so a difference comes from matching
 * alone. The budget tests use a small limit and expect runaway patterns to end in an error, after
 * which further calls are refused. The budget is handed over by pointer, so it has to outlive the
 * state that uses it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <lua.hpp>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "textengine/lua_patterns_internal.h"

namespace {

using namespace std::string_view_literals;

// Lets a unique_ptr close the state, so a test that returns early from a failed assertion still
// releases it.
struct state_closer {
  void operator()(lua_State* L) const noexcept { lua_close(L); }
};
using state_ptr = std::unique_ptr<lua_State, state_closer>;

// Helpers defined in both states: each turns the results of a call (or its
// error) into one line of text.
constexpr char kHelpers[] = R"lua(
local function show(ok, ...)
  local out = {tostring(ok), tostring(select('#', ...))}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    out[#out + 1] = math.type(v) or type(v)
    out[#out + 1] = tostring(v)
  end
  return table.concat(out, '|')
end
local function collect(s, p)
  local out = {}
  for a, b, c in string.gmatch(s, p) do
    out[#out + 1] = tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c)
    if #out > 200 then break end
  end
  return table.concat(out, ';')
end
local function replacer(...)
  local n = select('#', ...)
  if n % 3 == 0 then return nil end
  local parts = {}
  for i = 1, n do parts[i] = tostring((select(i, ...))) end
  return '<' .. table.concat(parts, ',') .. '>'
end
local lookup = {a = 'A', b = false, ['1'] = 1, x = 2.5}
-- Every form of every function, for subject s and pattern p.
function all_forms(s, p)
  return table.concat({
    show(pcall(string.find, s, p)),
    show(pcall(string.find, s, p, 3)),
    show(pcall(string.find, s, p, -4)),
    show(pcall(string.find, s, p, 1, true)),
    show(pcall(string.match, s, p)),
    show(pcall(string.match, s, p, -2)),
    show(pcall(collect, s, p)),
    show(pcall(string.gsub, s, p, '[%0|%1]')),
    show(pcall(string.gsub, s, p, '%%', 2)),
    show(pcall(string.gsub, s, p, replacer)),
    show(pcall(string.gsub, s, p, lookup)),
    show(pcall(string.gsub, s, p, 7, 1)),
  }, '\n')
end
)lua";

// A state with the standard libraries; with `ours`, the bounded pattern
// functions in place of the stock ones.
state_ptr make_state(bool ours, textengine::lua_step_budget& budget) {
  state_ptr state(luaL_newstate());
  lua_State* L = state.get();
  luaL_openlibs(L);
  if (ours) {
    // The string table must be on top of the stack when install_lua_patterns runs, and it is
    // popped afterwards to leave the stack as it was.
    lua_getglobal(L, "string");
    textengine::install_lua_patterns(L, &budget);
    lua_pop(L, 1);
  }
  // The helpers are loaded after the installation, and they look up string.find and the others at
  // each call, so the same Lua source exercises whichever functions the state holds.
  EXPECT_EQ(luaL_dostring(L, kHelpers), LUA_OK) << lua_tostring(L, -1);
  return state;
}

// Calls the Lua function all_forms and returns its twelve lines, one for each form of call. Errors
// raised by a single form are caught by pcall inside Lua and become part of its line, so "failed:
// " appears only when the helper itself breaks.
std::string all_forms(lua_State* L, const std::string& subject, const std::string& pattern) {
  lua_getglobal(L, "all_forms");
  // The strings are pushed with their lengths because subjects and patterns may hold NUL bytes,
  // where lua_pushstring would stop.
  lua_pushlstring(L, subject.data(), subject.size());
  lua_pushlstring(L, pattern.data(), pattern.size());
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) return std::string("failed: ") + lua_tostring(L, -1);
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  // The copy is made before the pop, since the pointer belongs to a Lua string that may be
  // collected once it leaves the stack.
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// Runs one chunk, returning its one result as text (or the error).
std::string run(lua_State* L, const std::string& chunk) {
  if (luaL_dostring(L, chunk.c_str()) != LUA_OK) {
    std::string error = lua_tostring(L, -1);
    lua_settop(L, 0);
    return "error: " + error;
  }
  // luaL_tolstring turns a value of any type into text, where lua_tostring gives null for a
  // boolean or a table. It pushes that text as well, so the stack is cleared with lua_settop and
  // not by popping one value.
  std::string out = lua_isnoneornil(L, -1) ? "nil" : luaL_tolstring(L, -1, nullptr);
  lua_settop(L, 0);
  return out;
}

// Holds one stock and one replaced state for the comparisons. budget_ must stay the first member:
// members are built in order and destroyed in reverse, so it exists before make_state takes its
// address and is still there when the states close.
class LuaPatterns : public testing::Test {
 protected:
  textengine::lua_step_budget budget_{0, UINT64_MAX, false};
  state_ptr stock_ = make_state(false, budget_);
  state_ptr ours_ = make_state(true, budget_);

  void expect_same(const std::string& subject, const std::string& pattern) {
    EXPECT_EQ(all_forms(ours_.get(), subject, pattern), all_forms(stock_.get(), subject, pattern))
        << "subject '" << subject << "' pattern '" << pattern << "'";
  }
};

// Subjects with letters of both cases, digits, blanks, brackets, quotes,
// punctuation, a NUL byte and bytes above 0x7F.
std::string random_subject(std::mt19937& rng) {
  // The NUL inside the literal is one of the bytes to pick from, while sizeof minus 1 drops the
  // one that ends it. The letter a is repeated so that patterns with a match often. Lengths run
  // from 0 to 13.
  static const char bytes[] = "aaabbcAB019 \t()[]%.-'\"x\0\xE9,";
  std::string s;
  for (int n = int(rng() % 14); n > 0; --n) s += bytes[rng() % (sizeof bytes - 1)];
  return s;
}

TEST_F(LuaPatterns, AgreeWithTheStockFunctions) {
  static const char* const patterns[] = {
      // plain bytes, anchors, the dot
      "",
      "a",
      "ab",
      "^a",
      "a$",
      "^$",
      "^",
      "$",
      "a$b",
      "a^",
      ".",
      "..",
      "^.-$",
      // classes and their complements
      "%a+",
      "%A+",
      "%d",
      "%D*",
      "%l%u",
      "%s+",
      "%S+",
      "%w*",
      "%W",
      "%p",
      "%P+",
      "%x+",
      "%c",
      "%g+",
      "%G",
      "%.",
      "%%",
      "%-",
      "%]",
      // sets: ranges, classes inside, complements, ']' and '-' as members
      "[ab]",
      "[^ab]+",
      "[a-c]+",
      "[%d%s]",
      "[^%a]",
      "[]]",
      "[^]]",
      "[a-]",
      "[-a]",
      "[%]]",
      "[%a-]",
      "[0-9A-F]+",
      "[\xE0-\xEF]",
      // quantifiers: longest, shortest, optional
      "a*",
      "a+",
      "a-",
      "a?",
      "a*b",
      "a-b",
      "a?b",
      ".-b",
      ".*b",
      "%a-%d",
      "[ab]*$",
      "^a?a?a",
      "b*a*b*",
      // captures, position captures, back references
      "(a)",
      "(a)(b)",
      "(a(b))",
      "()a()",
      "(a*)",
      "((a)%2)",
      "(.)%1",
      "(%a+) (%a+)",
      "()",
      "(h)(e)(l)(l)(o)",
      "^(.-)%s*$",
      "(%d+)%.(%d*)",
      // balance and frontier
      "%b()",
      "%b[]",
      "%b''",
      "%bab",
      "%f[%a]%a+",
      "%f[%A]",
      "%f[^%z]",
      "%f[%w]%w+%f[%W]",
      // malformed: errors where the matcher reaches them
      "%",
      "a%",
      "[a",
      "[^",
      "[%",
      "(",
      "a)",
      "%b",
      "%ba",
      "%f",
      "%fa",
      "%1",
      "(a%1)",
      "%0",
      "(()",
      "((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))",
  };
  // A fixed seed gives the same subjects in every run, so a failure can be reproduced.
  std::mt19937 rng(41);
  // Patterns holding a NUL byte, as in utf8.charpattern.
  static constexpr std::string_view with_nul[] = {"x\0y"sv, "[\0-\x7F\xC2-\xF4][\x80-\xBF]*"sv};
  // The patterns become std::string with their full length: "x\0y" keeps three bytes as a
  // string_view, but as a plain C string in the table above it would end after the x.
  std::vector<std::string> all(std::begin(patterns), std::end(patterns));
  all.insert(all.end(), std::begin(with_nul), std::end(with_nul));
  for (const std::string& pattern : all) {
    // Together with the two fixed subjects below, each pattern meets 27 subjects. The long one has
    // the words, brackets, quotes and nested parentheses that short random text seldom forms,
    // which the balance and frontier patterns need.
    for (int i = 0; i < 25; ++i) expect_same(random_subject(rng), pattern);
    expect_same("", pattern);
    expect_same("THE (quick) [brown] 'fox' jumps: 123.45 (a(b)c) %x", pattern);
  }
}

TEST_F(LuaPatterns, AgreeOnRandomPatterns) {
  std::mt19937 rng(43);
  // Pieces that make well-formed patterns more often than not.
  static const char* const pieces[] = {"a", "b", "%a", "%d", "%s", "[ab]", "[^a]", ".",    "*",
                                       "+", "-", "?",  "(",  ")",  "()",   "%1",   "%b()", "%f[%a]",
                                       "^", "$", "%",  "[",  "]",  "x",    " "};
  // Each pattern joins 0 to 5 pieces. Malformed results are wanted too, because both sides must
  // then raise the same error text.
  for (int i = 0; i < 3000; ++i) {
    std::string pattern;
    for (int n = int(rng() % 6); n > 0; --n) pattern += pieces[rng() % std::size(pieces)];
    expect_same(random_subject(rng), pattern);
  }
}

// Compares argument checking and start positions. For 'abc', position 4 is just past the end and
// still matches an empty pattern, giving 4 and 3, while position 5 is out of range and gives a
// single nil. Since error texts are compared as well, the replacements must name the same argument
// and the same expected type as the stock functions.
TEST_F(LuaPatterns, AgreeOnArgumentsAndTheirErrors) {
  static const char* const calls[] = {
      "return select('#', string.find('abc', 'b', 10))",
      "return string.find('abc', '', 4)",
      "return select('#', string.find('abc', '', 5))",
      "return string.find('abc', 'b', -100)",
      "return string.find('abc', 'c', math.mininteger)",
      "return string.find('abc', 'b', 0)",
      "return string.find('abc', 'b', 1.0)",
      "return string.find('abc', 'b', 1.5)",
      "return string.find('abc', 'b', '2')",
      "return string.find('abc', 'b', 'x')",
      "return string.find('abc')",
      "return string.find(nil, 'a')",
      "return string.find(123, 2)",
      "return string.match('hello', '(l)(l)', 2)",
      "return string.gsub('abc', 'b', 'x', 'y')",
      "return string.gsub('abc', 'b', true)",
      "return string.gsub('abc', 'b')",
      "return string.gsub('abc', '', '-', 2)",
      "return string.gsub('abc', '', '-', -1)",
      "return string.gsub('abc', '%w', '%2')",
      "return string.gsub('abc', '%w', '%')",
      "return string.gsub('abc', '%w', '%x')",
      "return string.gsub('abc', '(%w)', {a = {}})",
      "return string.gsub('abc', '%w', function() return {} end)",
      "return string.gsub('abc', '()', '%1')",
      "return string.gsub('abc', '%w*', '-')",
      "return ('x'):rep(3):gsub('x', '%0%0')",
      "return ('a,b,,c'):gsub(',', ';', 2)",
      "return string.gmatch('abc')",
      "local it = string.gmatch('ab', '()') return it() .. it() .. it() .. tostring(it())",
      "local r = '' for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do r = r .. k .. v end "
      "return r",
      "return select('#', string.gsub('abc', 'b', 'x', 1.0))",
  };
  for (const char* call : calls) {
    EXPECT_EQ(run(ours_.get(), call), run(stock_.get(), call)) << call;
  }
}

TEST_F(LuaPatterns, StringMethodsReachTheInstalledFunctions) {
  // The string metatable indexes the string table, so methods are ours too.
  budget_.limit = 1000;
  // Thirty optional items followed by thirty plain ones match thirty letters only if every
  // optional item takes nothing. The matcher first tries letting them take one, so it can meet up
  // to 2^30 choices, far beyond 1000 steps. The limit was lowered after installation and still
  // applies, because the functions read the budget through its pointer.
  const std::string got =
      run(ours_.get(), "return ('a'):rep(30):find(('a?'):rep(30) .. ('a'):rep(30))");
  // Equality asks for the bare message, without the chunk name and line that luaL_error would put
  // in front.
  EXPECT_EQ(got, std::string("error: ") + textengine::kPatternBudgetMessage);
  EXPECT_TRUE(budget_.exhausted);
}

// Patterns whose matching takes exponential or high polynomial time: each
// stops at the budget with the budget's error, and every later call is
// refused at once. Each stops soon after the limit: the matcher charges its
// steps every 256, and a capture or a plain find the bytes it passes as it
// goes, so no run here does more than a few thousand steps between charges.
constexpr std::uint64_t kChargeSlack = 10'000;

// Runs each chunk in a new state with its own budget of 5,000,000 steps. The nested gsub case
// shows that a find made inside the callback draws on the same budget as the call around it. In
// the last case pcall swallows the errors, so the message can only come from the final find, which
// would match at once if the budget were not already spent.
TEST(LuaPatternBudget, StopsRunawayMatching) {
  static const struct {
    const char* name;
    const char* chunk;
  } cases[] = {
      {"optional items", "return ('a'):rep(30):find(('a?'):rep(30) .. ('a'):rep(30))"},
      {"many optional items", "return ('a'):rep(5e4):find(('a?'):rep(5e4) .. ('a'):rep(5e4))"},
      {"nested shortest", "return ('a'):rep(5000):find('.-.-.-.-b')"},
      {"nested longest", "return ('a'):rep(5000):match('(.*)(.*)(.*)(.*)b')"},
      {"balance from every start", "return ('('):rep(2e5):find('%b()')"},
      {"back references", "return ('a'):rep(1e5):find('(a*)%1%1b')"},
      {"gmatch", "for w in ('a'):rep(5000):gmatch('.-.-.-b') do end"},
      {"gsub", "return ('a'):rep(5000):gsub('.-.-.-b', '')"},
      {"gsub with a function",
       "return ('a'):rep(5000):gsub('a', function() "
       "return ('a'):rep(5000):find('.-.-b') end)"},
      {"plain find, again and again",
       "local s = ('a'):rep(4e6) for i = 1, 1e4 do s:find('b', 1, true) end"},
      {"caught and retried",
       "local s = ('a'):rep(5000) for i = 1, 1e4 do pcall(string.find, s, '.-.-.-b') end "
       "return ('a'):find('a')"},
  };
  for (const auto& t : cases) {
    // Declared before the state, so it is destroyed after it.
    textengine::lua_step_budget budget{0, 5'000'000, false};
    state_ptr state = make_state(true, budget);
    const std::string got = run(state.get(), t.chunk);
    // Fifty thousand optional items run into the matcher's own limit on pattern complexity before
    // the steps are used up, so neither the exhausted flag nor the refusal of later calls is
    // expected here.
    if (std::string(t.name) == "many optional items") {
      EXPECT_NE(got.find("pattern too complex"), std::string::npos) << got;  // before the budget
    } else {
      EXPECT_NE(got.find(textengine::kPatternBudgetMessage), std::string::npos)
          << t.name << " -> " << got;
      EXPECT_TRUE(budget.exhausted) << t.name;
      // Even a one-letter match is refused once the budget is exhausted.
      EXPECT_EQ(run(state.get(), "return ('a'):find('a')"),
                std::string("error: ") + textengine::kPatternBudgetMessage)
          << t.name;
    }
    EXPECT_LE(budget.used, budget.limit + kChargeSlack) << t.name;
  }
}

}  // namespace
