// lua_patterns.cpp: a backtracking matcher for Lua patterns and the string
// functions find, match, gmatch and gsub built on it.
//
// Patterns are interpreted as they are read, so a malformed part raises its
// error only when the matcher reaches it. A pattern is a row of items; the
// matcher walks single-byte items in a loop and recurses where it must keep a
// way back: at '?', '*', '+' and '-', and at the bounds of captures. The depth
// of that recursion is capped ("pattern too complex"), and every step is
// charged to the run's budget, which raises an error once it is spent.
//
// Lua raises errors with longjmp, from deep inside the matcher (malformed
// patterns, a spent budget) and from the replacement functions gsub calls. So
// nothing here keeps an object with a destructor alive: the matcher is a
// plain record, and results are built in Lua's own buffers.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <lua.hpp>

#include "textengine/lua_patterns_internal.h"

namespace textengine {
namespace {

constexpr int kMaxCaptures = 32;  // captures in one pattern
constexpr int kMaxDepth = 200;    // nested alternatives before "pattern too complex"
constexpr char kEscape = '%';
// Steps are charged in batches, so the hot path is one increment and a test.
constexpr uint32_t kChargeEvery = 256;
// Plain searches charge one step per this many bytes they pass over.
constexpr std::size_t kBytesPerStep = 16;
// Steps charged between two readings of the clock.
constexpr uint64_t kClockEvery = 1024;

// The bytes that make a pattern more than a plain string for find.
constexpr char kSpecials[] = "^$*+?.([%-";

// Capture lengths that are not lengths.
constexpr std::ptrdiff_t kOpenCapture = -1;
constexpr std::ptrdiff_t kPositionCapture = -2;

// luaL_error, known not to return.
template <class... Args>
[[noreturn]] void fail(lua_State* L, const char* format, Args... args) {
  luaL_error(L, format, args...);
  __builtin_unreachable();
}

[[noreturn]] void raise_spent(lua_State* L, const lua_step_budget* budget) {
  lua_pushstring(L, budget->out_of_time ? kTimeLimitMessage : kPatternBudgetMessage);
  lua_error(L);
  __builtin_unreachable();
}

lua_step_budget* budget_of(lua_State* L, int upvalue) {
  auto* budget = static_cast<lua_step_budget*>(lua_touserdata(L, lua_upvalueindex(upvalue)));
  if (budget->exhausted) raise_spent(L, budget);
  return budget;
}

// Whether c belongs to the class that the byte after '%' names: a class
// letter (upper case for the complement) or a byte that stands for itself.
bool in_class(unsigned char c, unsigned char name) {
  int member = 0;
  switch (std::tolower(name)) {
    case 'a':
      member = std::isalpha(c);
      break;
    case 'c':
      member = std::iscntrl(c);
      break;
    case 'd':
      member = std::isdigit(c);
      break;
    case 'g':
      member = std::isgraph(c);
      break;
    case 'l':
      member = std::islower(c);
      break;
    case 'p':
      member = std::ispunct(c);
      break;
    case 's':
      member = std::isspace(c);
      break;
    case 'u':
      member = std::isupper(c);
      break;
    case 'w':
      member = std::isalnum(c);
      break;
    case 'x':
      member = std::isxdigit(c);
      break;
    case 'z':
      member = c == 0;
      break;  // the NUL byte, kept from older versions
    default:
      return name == c;
  }
  return std::isupper(name) ? member == 0 : member != 0;
}

struct capture {
  const char* start;
  std::ptrdiff_t length;  // or kOpenCapture, kPositionCapture
};

class matcher {
 public:
  matcher(lua_State* L, lua_step_budget* budget, const char* subject, std::size_t subject_length,
          const char* pattern, std::size_t pattern_length)
      : L_(L),
        budget_(budget),
        subject_(subject),
        subject_end_(subject + subject_length),
        pattern_end_(pattern + pattern_length) {}

  const char* subject() const { return subject_; }
  const char* subject_end() const { return subject_end_; }

  // The end of a match of the pattern from p on, starting at s; null when
  // there is none. Captures start afresh.
  const char* match_at(const char* s, const char* p) {
    level_ = 0;
    depth_ = kMaxDepth;
    return match(s, p);
  }

  // Charges the steps not charged yet.
  void flush() {
    charge_steps(L_, budget_, pending_);
    pending_ = 0;
  }

  // Pushes capture i of the last match (s, e); the whole match stands in for
  // capture 0 when the pattern has none.
  void push_capture(int i, const char* s, const char* e) {
    if (i >= level_) {
      if (i != 0) fail(L_, "invalid capture index %%%d", i + 1);
      lua_pushlstring(L_, s, std::size_t(e - s));
      return;
    }
    const capture& c = captures_[i];
    if (c.length == kOpenCapture) fail(L_, "unfinished capture");
    if (c.length == kPositionCapture) {
      lua_pushinteger(L_, lua_Integer(c.start - subject_) + 1);
    } else {
      lua_pushlstring(L_, c.start, std::size_t(c.length));
    }
  }

  // Pushes every capture, or the whole match (s, e) when the pattern has
  // none and s is given; returns how many values it pushed.
  int push_captures(const char* s, const char* e) {
    const int n = level_ == 0 && s != nullptr ? 1 : level_;
    luaL_checkstack(L_, n, "too many captures");
    for (int i = 0; i < n; ++i) push_capture(i, s, e);
    return n;
  }

 private:
  void step() {
    if (++pending_ == kChargeEvery) flush();
  }

  const char* match(const char* s, const char* p) {
    if (depth_-- == 0) fail(L_, "pattern too complex");
    const char* end = walk(s, p);
    ++depth_;
    return end;
  }

  // The matcher proper: single items in a loop, a recursive call wherever
  // another way may have to be tried.
  const char* walk(const char* s, const char* p) {
    for (;;) {
      step();
      if (p == pattern_end_) return s;
      const char next = p + 1 < pattern_end_ ? p[1] : '\0';
      switch (*p) {
        case '(':
          if (next == ')') return open_capture(s, p + 2, kPositionCapture);
          return open_capture(s, p + 1, kOpenCapture);
        case ')':
          return close_capture(s, p + 1);
        case '$':
          if (p + 1 == pattern_end_) return s == subject_end_ ? s : nullptr;
          break;  // anywhere else an ordinary byte
        case kEscape:
          if (next == 'b') {
            s = balanced(s, p + 2);
            if (s == nullptr) return nullptr;
            p += 4;
            continue;
          }
          if (next == 'f') {
            p += 2;
            if (p == pattern_end_ || *p != '[') {
              fail(L_, "missing '[' after '%%f' in pattern");
            }
            const char* set_end = item_end(p);
            const unsigned char before = s == subject_ ? '\0' : s[-1];
            const unsigned char here = s < subject_end_ ? *s : '\0';
            if (in_set(before, p, set_end - 1) || !in_set(here, p, set_end - 1)) return nullptr;
            p = set_end;
            continue;
          }
          if (next >= '0' && next <= '9') {
            s = same_as_capture(s, next);
            if (s == nullptr) return nullptr;
            p += 2;
            continue;
          }
          break;
        default:
          break;
      }
      // One byte, maybe with a quantifier after it.
      const char* ep = item_end(p);
      const char quantifier = ep < pattern_end_ ? *ep : '\0';
      if (!matches_one(s, p, ep)) {
        if (quantifier != '*' && quantifier != '?' && quantifier != '-') return nullptr;
        p = ep + 1;  // none of it is a match too
        continue;
      }
      switch (quantifier) {
        case '?':
          if (const char* end = match(s + 1, ep + 1)) return end;
          p = ep + 1;
          continue;
        case '+':
          return longest(s + 1, p, ep);
        case '*':
          return longest(s, p, ep);
        case '-':
          return shortest(s, p, ep);
        default:
          ++s;
          p = ep;
          continue;
      }
    }
  }

  // The end of the single-byte item at p: after "%x", after a set's closing
  // ']', or after the byte.
  const char* item_end(const char* p) const {
    const char c = *p++;
    if (c == kEscape) {
      if (p == pattern_end_) fail(L_, "malformed pattern (ends with '%%')");
      return p + 1;
    }
    if (c != '[') return p;
    if (p < pattern_end_ && *p == '^') ++p;
    // The first member may be ']' itself; an escaped member may be too.
    do {
      if (p == pattern_end_) fail(L_, "malformed pattern (missing ']')");
      if (*p++ == kEscape && p < pattern_end_) ++p;
    } while (p == pattern_end_ || *p != ']');
    return p + 1;
  }

  // Whether c is in the set from '[' at p to its ']' at last.
  static bool in_set(unsigned char c, const char* p, const char* last) {
    bool complement = false;
    if (*++p == '^') {
      complement = true;
      ++p;
    }
    for (; p < last; ++p) {
      if (*p == kEscape) {
        ++p;
        if (in_class(c, static_cast<unsigned char>(*p))) return !complement;
      } else if (p + 2 < last && p[1] == '-') {
        if (static_cast<unsigned char>(p[0]) <= c && c <= static_cast<unsigned char>(p[2])) {
          return !complement;
        }
        p += 2;
      } else if (static_cast<unsigned char>(*p) == c) {
        return !complement;
      }
    }
    return complement;
  }

  bool matches_one(const char* s, const char* p, const char* ep) const {
    if (s >= subject_end_) return false;
    const auto c = static_cast<unsigned char>(*s);
    switch (*p) {
      case '.':
        return true;
      case kEscape:
        return in_class(c, static_cast<unsigned char>(p[1]));
      case '[':
        return in_set(c, p, ep - 1);
      default:
        return static_cast<unsigned char>(*p) == c;
    }
  }

  // '*' and '+': as many bytes as match, then fewer until the rest matches.
  const char* longest(const char* s, const char* p, const char* ep) {
    std::ptrdiff_t n = 0;
    while (matches_one(s + n, p, ep)) {
      ++n;
      step();
    }
    for (; n >= 0; --n) {
      if (const char* end = match(s + n, ep + 1)) return end;
    }
    return nullptr;
  }

  // '-': as few bytes as let the rest match.
  const char* shortest(const char* s, const char* p, const char* ep) {
    for (;;) {
      if (const char* end = match(s, ep + 1)) return end;
      if (!matches_one(s, p, ep)) return nullptr;
      ++s;
    }
  }

  const char* open_capture(const char* s, const char* p, std::ptrdiff_t length) {
    if (level_ >= kMaxCaptures) fail(L_, "too many captures");
    captures_[level_] = {s, length};
    ++level_;
    const char* end = match(s, p);
    if (end == nullptr) --level_;
    return end;
  }

  const char* close_capture(const char* s, const char* p) {
    int open = level_ - 1;
    while (open >= 0 && captures_[open].length != kOpenCapture) --open;
    if (open < 0) fail(L_, "invalid pattern capture");
    captures_[open].length = s - captures_[open].start;
    const char* end = match(s, p);
    if (end == nullptr) captures_[open].length = kOpenCapture;
    return end;
  }

  // "%bxy" with x and y at p: from an x at s to the y that balances it.
  const char* balanced(const char* s, const char* p) {
    if (p + 1 >= pattern_end_) fail(L_, "malformed pattern (missing arguments to '%%b')");
    if (s >= subject_end_ || *s != p[0]) return nullptr;
    const char open = p[0];
    const char close = p[1];
    int depth = 1;
    while (++s < subject_end_) {
      step();
      if (*s == close) {
        if (--depth == 0) return s + 1;
      } else if (*s == open) {
        ++depth;
      }
    }
    return nullptr;
  }

  // "%1" to "%9": the same bytes as that capture, at s.
  const char* same_as_capture(const char* s, char digit) {
    const int i = digit - '1';
    if (i < 0 || i >= level_ || captures_[i].length == kOpenCapture) {
      fail(L_, "invalid capture index %%%d", i + 1);
    }
    const std::ptrdiff_t length = captures_[i].length;
    if (length < 0 || subject_end_ - s < length) return nullptr;  // positions never match
    pending_ += uint32_t(std::size_t(length) / kBytesPerStep);
    if (pending_ >= kChargeEvery) flush();
    if (std::memcmp(captures_[i].start, s, std::size_t(length)) != 0) return nullptr;
    return s + length;
  }

  lua_State* L_;
  lua_step_budget* budget_;
  const char* subject_;
  const char* subject_end_;
  const char* pattern_end_;
  int level_ = 0;  // captures begun
  int depth_ = kMaxDepth;
  uint32_t pending_ = 0;  // steps not charged yet
  capture captures_[kMaxCaptures];
};

// --- the library functions ---------------------------------------------------------

// The 0-based offset where a search from the 1-based `init` starts: negative
// values count from the end, and everything before the start is the start.
// Past the end (more than one byte after the last) nothing can be found.
bool start_offset(lua_Integer init, std::size_t length, std::size_t& offset) {
  if (init > 0) {
    if (uint64_t(init) > uint64_t(length) + 1) return false;
    offset = std::size_t(init - 1);
  } else if (init == 0 || 0 - uint64_t(init) > length) {
    offset = 0;
  } else {
    offset = length - std::size_t(0 - uint64_t(init));
  }
  return true;
}

bool has_specials(const char* p, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (p[i] != '\0' && std::strchr(kSpecials, p[i]) != nullptr) return true;
  }
  return false;
}

int find_or_match(lua_State* L, bool find) {
  lua_step_budget* budget = budget_of(L, 1);
  std::size_t length = 0;
  std::size_t pattern_length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* p = luaL_checklstring(L, 2, &pattern_length);
  std::size_t offset = 0;
  if (!start_offset(luaL_optinteger(L, 3, 1), length, offset)) {
    lua_pushnil(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || !has_specials(p, pattern_length))) {
    // memmem runs in linear time; charge for the bytes it passes.
    const void* at = ::memmem(s + offset, length - offset, p, pattern_length);
    const std::size_t scanned =
        (at != nullptr ? std::size_t(static_cast<const char*>(at) - s) : length) - offset;
    charge_steps(L, budget, 1 + scanned / kBytesPerStep);
    if (at == nullptr) {
      lua_pushnil(L);
      return 1;
    }
    const lua_Integer start = static_cast<const char*>(at) - s;
    lua_pushinteger(L, start + 1);
    lua_pushinteger(L, start + lua_Integer(pattern_length));
    return 2;
  }
  matcher m(L, budget, s, length, p, pattern_length);
  const bool anchored = pattern_length > 0 && *p == '^';
  const char* items = anchored ? p + 1 : p;
  for (const char* at = s + offset;; ++at) {
    if (const char* end = m.match_at(at, items)) {
      m.flush();
      if (!find) return m.push_captures(at, end);
      lua_pushinteger(L, at - s + 1);
      lua_pushinteger(L, end - s);
      return 2 + m.push_captures(nullptr, nullptr);
    }
    if (anchored || at == m.subject_end()) break;
  }
  m.flush();
  lua_pushnil(L);
  return 1;
}

int lua_find(lua_State* L) { return find_or_match(L, true); }
int lua_match(lua_State* L) { return find_or_match(L, false); }

// The iterator of gmatch. Upvalues: subject, pattern, the offset where the
// next search starts, the end of the last match (-1 before the first), and
// the budget.
int gmatch_next(lua_State* L) {
  lua_step_budget* budget = budget_of(L, 5);
  std::size_t length = 0;
  std::size_t pattern_length = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &pattern_length);
  const lua_Integer from = lua_tointeger(L, lua_upvalueindex(3));
  const lua_Integer last = lua_tointeger(L, lua_upvalueindex(4));
  matcher m(L, budget, s, length, p, pattern_length);
  for (const char* at = s + from; at <= m.subject_end(); ++at) {
    const char* end = m.match_at(at, p);
    // An empty match right where the last one ended does not count.
    if (end != nullptr && end - s != last) {
      lua_pushinteger(L, end - s);
      lua_replace(L, lua_upvalueindex(3));
      lua_pushinteger(L, end - s);
      lua_replace(L, lua_upvalueindex(4));
      m.flush();
      return m.push_captures(at, end);
    }
  }
  m.flush();
  return 0;
}

int lua_gmatch(lua_State* L) {
  budget_of(L, 1);
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushinteger(L, -1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushcclosure(L, gmatch_next, 5);
  return 1;
}

// Appends the replacement of the match (s, e) to out: the replacement string
// at index 3 with its "%0"-"%9" and "%%", or the value of the table or the
// function there (the match itself when that is false or nil).
void add_replacement(lua_State* L, matcher& m, luaL_Buffer& out, const char* s, const char* e,
                     int kind) {
  if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* r = lua_tolstring(L, 3, &length);
    for (std::size_t i = 0; i < length; ++i) {
      if (r[i] != kEscape) {
        luaL_addchar(&out, r[i]);
        continue;
      }
      const char c = ++i < length ? r[i] : '\0';
      if (c == kEscape) {
        luaL_addchar(&out, kEscape);
      } else if (c == '0') {
        luaL_addlstring(&out, s, std::size_t(e - s));
      } else if (c >= '1' && c <= '9') {
        m.push_capture(c - '1', s, e);
        luaL_tolstring(L, -1, nullptr);  // a position becomes its digits
        lua_remove(L, -2);
        luaL_addvalue(&out);
      } else {
        fail(L, "invalid use of '%c' in replacement string", kEscape);
      }
    }
    return;
  }
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    const int n = m.push_captures(s, e);
    lua_call(L, n, 1);
  } else {
    m.push_capture(0, s, e);
    lua_gettable(L, 3);
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, std::size_t(e - s));
  } else if (!lua_isstring(L, -1)) {
    fail(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(&out);
}

int lua_gsub(lua_State* L) {
  lua_step_budget* budget = budget_of(L, 1);
  std::size_t length = 0;
  std::size_t pattern_length = 0;
  const char* s = luaL_checklstring(L, 1, &length);
  const char* p = luaL_checklstring(L, 2, &pattern_length);
  const int kind = lua_type(L, 3);
  const lua_Integer most = luaL_optinteger(L, 4, lua_Integer(length) + 1);
  luaL_argcheck(
      L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
      3, "string/function/table expected");
  luaL_Buffer out;
  luaL_buffinit(L, &out);
  matcher m(L, budget, s, length, p, pattern_length);
  const bool anchored = pattern_length > 0 && *p == '^';
  const char* items = anchored ? p + 1 : p;
  const char* at = s;
  const char* last_end = nullptr;
  lua_Integer count = 0;
  while (count < most) {
    const char* end = m.match_at(at, items);
    // An empty match right where the last one ended does not count.
    if (end != nullptr && end != last_end) {
      ++count;
      add_replacement(L, m, out, at, end, kind);
      at = last_end = end;
    } else if (at < m.subject_end()) {
      luaL_addchar(&out, *at++);
    } else {
      break;
    }
    if (anchored) break;
  }
  luaL_addlstring(&out, at, std::size_t(m.subject_end() - at));
  m.flush();
  luaL_pushresult(&out);
  lua_pushinteger(L, count);
  return 2;
}

}  // namespace

void charge_steps(lua_State* L, lua_step_budget* budget, uint64_t steps) {
  const uint64_t before = budget->used;
  budget->used += steps;
  if (budget->used > budget->limit) budget->exhausted = true;
  // The clock is read once per kClockEvery steps: often enough for the time
  // limit, rarely enough to cost nothing.
  if (!budget->exhausted && before / kClockEvery != budget->used / kClockEvery &&
      std::chrono::steady_clock::now() > budget->deadline) {
    budget->out_of_time = true;
    budget->exhausted = true;
  }
  if (budget->exhausted) raise_spent(L, budget);
}

void install_lua_patterns(lua_State* L, lua_step_budget* budget) {
  static const luaL_Reg functions[] = {
      {"find", lua_find}, {"match", lua_match}, {"gmatch", lua_gmatch}, {"gsub", lua_gsub}};
  for (const luaL_Reg& f : functions) {
    lua_pushlightuserdata(L, budget);
    lua_pushcclosure(L, f.func, 1);
    lua_setfield(L, -2, f.name);
  }
}

}  // namespace textengine
