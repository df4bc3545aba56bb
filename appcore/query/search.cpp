// search.cpp: scanner, parser driver and SQL writers of search expressions.
#include "appcore/query/search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "appcore/query/search_parse_state.h"
#include "appcore/query/sqlite_handles.h"
#include "markup/d_string.h"

namespace appcore {
namespace {

constexpr std::uint64_t kWholeText = UINT64_MAX;

struct d_string_deleter {
  void operator()(DString* s) const noexcept { d_string_free(s, true); }
};
using d_string_ptr = std::unique_ptr<DString, d_string_deleter>;

// Takes the text out of a DString; the caller frees it with free().
char* release(d_string_ptr s) noexcept { return d_string_free(s.release(), false); }

std::uint64_t effective_length(const char* text, std::uint64_t length) noexcept {
  return length == kWholeText ? std::strlen(text) : length;
}

// --- scanning ---------------------------------------------------------------------

constexpr bool is_separator(unsigned char c) noexcept {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

constexpr bool ends_word(unsigned char c) noexcept {
  return is_separator(c) || c == '!' || c == '(' || c == ')';
}

constexpr bool is_ascii_letter(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// One or more repetitions of a backslash and "where" in any mix of cases.
bool is_raw_marker(std::string_view word) noexcept {
  constexpr std::string_view kWhere = "where";
  if (word.empty() || word.size() % 6 != 0) return false;
  for (std::size_t i = 0; i < word.size(); i += 6) {
    if (word[i] != '\\') return false;
    for (std::size_t j = 0; j < kWhere.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(word[i + 1 + j]);
      if ((c | 0x20) != static_cast<unsigned char>(kWhere[j])) return false;
    }
  }
  return true;
}

// The kind of a run of word bytes; 0 when the run gives no token.
std::uint16_t classify(std::string_view word) noexcept {
  if (word == "&" || word == "&&" || word == "AND") return search_kind::AND;
  if (word == "|" || word == "||" || word == "OR") return search_kind::OR;
  if (word == "NOT") return search_kind::NOT;
  if (is_raw_marker(word)) return search_kind::RAW;
  // A number is what SQL reads as one: digits with at most one dot.
  std::size_t digits = 0, dots = 0;
  for (char c : word) {
    if (is_digit(static_cast<unsigned char>(c)))
      ++digits;
    else if (c == '.')
      ++dots;
  }
  if (digits > 0 && dots <= 1 && digits + dots == word.size()) return search_kind::NUMBER;
  if (word.size() == 1) {
    unsigned char c = static_cast<unsigned char>(word[0]);
    if (c < 0x80 && !is_ascii_letter(c) && !is_digit(c) && c != '-') return 0;
  }
  return search_kind::WORD;
}

// Drops, before the parser sees them, the tokens that have no action where
// they stand. The generated tables reduce by default on some of them first
// (a stray ")" would close the whole expression and the words after it would
// be lost), so they are filtered here.
class operand_tracker {
 public:
  bool accepts(std::uint16_t kind) const noexcept {
    switch (kind) {
      case search_kind::WORD:
      case search_kind::RAW:
      case search_kind::NUMBER:
      case search_kind::NOT:
      case search_kind::LPAREN:
        return true;
      case search_kind::AND:
      case search_kind::OR:
        return !expecting_operand_;
      case search_kind::RPAREN:
        return !expecting_operand_ && open_groups_ > 0;
      default:
        return false;
    }
  }

  // A token went to the parser; an overflow emptied the parser's stack.
  void shifted(std::uint16_t kind, bool overflowed) noexcept {
    if (overflowed) {
      expecting_operand_ = true;
      open_groups_ = 0;
      return;
    }
    switch (kind) {
      case search_kind::LPAREN:
        ++open_groups_;
        expecting_operand_ = true;
        break;
      case search_kind::RPAREN:
        --open_groups_;
        expecting_operand_ = false;
        break;
      case search_kind::WORD:
      case search_kind::RAW:
      case search_kind::NUMBER:
        expecting_operand_ = false;
        break;
      default:
        expecting_operand_ = true;
        break;
    }
  }

 private:
  bool expecting_operand_ = true;
  int open_groups_ = 0;
};

// --- writing ----------------------------------------------------------------------

// Appends `name` as a quoted identifier.
void append_identifier(DString* out, std::string_view name) noexcept {
  d_string_append_char(out, '"');
  for (char c : name) {
    if (c == '"') d_string_append_char(out, '"');
    if (c != '\0') d_string_append_char(out, c);
  }
  d_string_append_char(out, '"');
}

// Appends the LIKE pattern '%word%' with quotes doubled and the LIKE
// wildcards escaped, so the word matches its own text (ASCII case folded).
void append_like(DString* out, std::string_view word) noexcept {
  bool escaped = false;
  d_string_append(out, " LIKE '%");
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') {
      d_string_append_char(out, '\\');
      escaped = true;
    } else if (c == '\'') {
      d_string_append_char(out, '\'');
    }
    if (c != '\0') d_string_append_char(out, c);
  }
  d_string_append(out, escaped ? "%' ESCAPE '\\'" : "%'");
}

struct columns {
  const char* const* names;
  std::int16_t count;
};

struct build_context {
  std::string_view text;
  columns text_columns;
  columns number_columns;
  bool force_text;
  const bool* numeric = nullptr;  // per text column: declared as a number
};

// True when no number's text (an integer's digits and sign, a real's
// "-1.5e+20" or "Inf") can hold the word, even with ASCII case folded.
bool no_number_holds(std::string_view word) noexcept {
  return word.find_first_not_of("0123456789.+-eEiInNfFaA") != std::string_view::npos;
}

// The comparison group of one word or number: nothing without columns, a
// single comparison for one column, else the comparisons joined by OR in
// parentheses. LIKE turns every number it meets into text; where a column
// mostly holds numbers and no number can match the word, a comparison first
// lets only text and blobs through (numbers sort before text, NULL stays
// NULL), with the same result.
void append_group(DString* out, columns cols, std::string_view value, bool like,
                  const bool* numeric = nullptr) noexcept {
  if (cols.names == nullptr || cols.count <= 0) return;
  const bool guarded = like && numeric && no_number_holds(value);
  if (cols.count > 1) d_string_append_char(out, '(');
  for (std::int16_t i = 0; i < cols.count; ++i) {
    if (i > 0) d_string_append(out, " OR ");
    if (guarded && numeric[i]) {
      append_identifier(out, cols.names[i] ? cols.names[i] : "");
      d_string_append(out, " >= '' COLLATE BINARY AND ");
    }
    append_identifier(out, cols.names[i] ? cols.names[i] : "");
    if (like) {
      append_like(out, value);
    } else {
      d_string_append(out, " = ");
      // A number token holds only digits and dots.
      d_string_append_bytes(out, value.data(), value.size());
    }
  }
  if (cols.count > 1) d_string_append_char(out, ')');
}

std::string_view token_text(const build_context& ctx, const search_token* t) noexcept {
  if (t->start >= ctx.text.size()) return {};
  return ctx.text.substr(t->start, t->length);
}

// The writer keeps the SQL within what SQLite parses. A chain of one operator
// (the tree holds it as a left spine, one level per operand) is written flat
// up to kFlatOperands operands and as parenthesised parts of a flat chain
// beyond, so a chain of n operands nests about log(n) / log(kFlatOperands)
// deep. Nesting that SQLite's parser stack (100 entries, of which the tree
// query's frame takes about 25) or its expression depth limit (1000) could
// refuse is not written: such a text gives no condition, as one that
// overflows the search parser's own stack.
constexpr std::size_t kFlatOperands = 32;
constexpr int kMaxParserStack = 60;  // a conservative count of SQLite's parser entries
constexpr int kMaxExprDepth = 900;

class sql_writer {
 public:
  sql_writer(DString* out, const build_context& ctx) noexcept : out_(out), ctx_(ctx) {}

  // Writes the condition of tree; false when it nests too deeply (what was
  // written is then incomplete).
  bool write(const search_token* tree) {
    if (tree == nullptr) return true;
    tasks_.push_back({tree, nullptr, 0, 0, 0, nullptr, 0, 0});
    while (!tasks_.empty()) {
      const task t = tasks_.back();
      tasks_.pop_back();
      if (t.stack > kMaxParserStack || t.depth > kMaxExprDepth) return false;
      if (t.text != nullptr) {
        d_string_append(out_, t.text);
      } else if (t.operands != nullptr) {
        push_range(t);
      } else if (!write_node(t)) {
        return false;
      }
    }
    return true;
  }

 private:
  // A node to write, a range of a chain's operands, or a literal text.
  struct task {
    const search_token* node;
    const std::vector<const search_token*>* operands;
    std::size_t lo, hi;
    std::uint16_t op;
    const char* text;
    int stack;  // SQLite parser entries pending around this piece
    int depth;  // expression depth above this piece
  };

  void push_text(const char* text) { tasks_.push_back({nullptr, nullptr, 0, 0, 0, text, 0, 0}); }

  bool write_node(const task& t) {
    const search_token* node = t.node;
    switch (node->kind) {
      case search_kind::WORD:
      case search_kind::NUMBER: {
        const bool like = node->kind == search_kind::WORD || ctx_.force_text;
        const columns cols = like ? ctx_.text_columns : ctx_.number_columns;
        if (t.depth + cols.count + 3 > kMaxExprDepth) return false;
        append_group(out_, cols, token_text(ctx_, node), like, like ? ctx_.numeric : nullptr);
        break;
      }
      case search_kind::OR:
      case search_kind::AND: {
        chains_.emplace_back(operands_of(node));
        tasks_.push_back({nullptr, &chains_.back(), 0, chains_.back().size(), node->kind, nullptr,
                          t.stack, t.depth});
        break;
      }
      case search_kind::NOT:
        if (node->child)
          tasks_.push_back({node->child, nullptr, 0, 0, 0, nullptr, t.stack + 1, t.depth + 1});
        push_text("NOT ");
        break;
      case search_kind::LPAREN:
        push_text(")");
        if (node->child)
          tasks_.push_back({node->child, nullptr, 0, 0, 0, nullptr, t.stack + 1, t.depth});
        push_text("(");
        break;
      default:
        break;
    }
    return true;
  }

  // The operands of the chain of node's operator, in order, without recursion.
  static std::vector<const search_token*> operands_of(const search_token* node) {
    std::vector<const search_token*> operands;
    std::vector<const search_token*> pending{node};
    while (!pending.empty()) {
      const search_token* t = pending.back();
      pending.pop_back();
      if (t->kind == node->kind && t->child) {
        if (t->child->next) pending.push_back(t->child->next);
        pending.push_back(t->child);
      } else if (t->kind != node->kind) {
        operands.push_back(t);
      }
    }
    return operands;
  }

  // Pushes the operands lo..hi of a chain: flat when few, else as parts.
  void push_range(const task& t) {
    const char* op = t.op == search_kind::OR ? " OR " : " AND ";
    const std::size_t n = t.hi - t.lo;
    if (n <= kFlatOperands) {
      const int depth = t.depth + static_cast<int>(n) - 1;
      for (std::size_t i = n; i-- > 0;) {
        tasks_.push_back(
            {(*t.operands)[t.lo + i], nullptr, 0, 0, 0, nullptr, t.stack + (i > 0 ? 2 : 0), depth});
        if (i > 0) push_text(op);
      }
      return;
    }
    const std::size_t part = (n + kFlatOperands - 1) / kFlatOperands;
    const std::size_t parts = (n + part - 1) / part;
    const int depth = t.depth + static_cast<int>(parts) - 1;
    for (std::size_t k = parts; k-- > 0;) {
      const std::size_t lo = t.lo + k * part;
      const std::size_t hi = std::min(lo + part, t.hi);
      push_text(")");
      tasks_.push_back(
          {nullptr, t.operands, lo, hi, t.op, nullptr, t.stack + 1 + (k > 0 ? 2 : 0), depth});
      push_text("(");
      if (k > 0) push_text(op);
    }
  }

  DString* out_;
  const build_context& ctx_;
  std::vector<task> tasks_;
  std::deque<std::vector<const search_token*>> chains_;  // stable addresses
};

bool is_raw(const search_token* tree) noexcept {
  return tree && tree->kind == search_kind::root && tree->next &&
         tree->next->kind == search_kind::RAW;
}

// Appends the search condition [S] of a parsed tree: the text after its
// first byte for raw SQL, else "WHERE " and the condition. False, with
// nothing appended, when the condition nests too deeply to be written.
bool append_condition(DString* out, const build_context& ctx, const search_token* tree) noexcept {
  if (is_raw(tree)) {
    if (!ctx.text.empty()) d_string_append_bytes(out, ctx.text.data() + 1, ctx.text.size() - 1);
    return true;
  }
  d_string_ptr condition(d_string_new("WHERE "));
  if (!condition) return false;
  try {
    if (!sql_writer(condition.get(), ctx).write(tree)) return false;
  } catch (...) {
    return false;
  }
  d_string_append_bytes(out, condition->text, condition->length);
  return true;
}

// Appends `text` with every percent sign doubled.
void append_escaping_percent(DString* out, std::string_view text) noexcept {
  for (char c : text) {
    if (c == '%') d_string_append_char(out, '%');
    d_string_append_char(out, c);
  }
}

}  // namespace
}  // namespace appcore

using namespace appcore;

// --- tokens -----------------------------------------------------------------------

search_token* search_token_new(std::uint16_t kind, std::uint64_t start,
                               std::uint64_t length) noexcept {
  auto* t = static_cast<search_token*>(std::calloc(1, sizeof(search_token)));
  if (t == nullptr) return nullptr;
  t->kind = kind;
  t->start = start;
  t->length = length;
  t->tail = t;
  return t;
}

void search_token_append(search_token* chain, search_token* token) noexcept {
  if (chain == nullptr || token == nullptr) return;
  search_token* last = chain->tail ? chain->tail : chain;
  while (last->next) last = last->next;  // a tail left stale by a caller
  last->next = token;
  token->prev = last;
  chain->tail = token->tail ? token->tail : token;
}

search_token* search_token_new_parent(search_token* chain, std::uint16_t kind) noexcept {
  search_token* node = search_token_new(kind, chain ? chain->start : 0, 0);
  if (node == nullptr) {
    search_token_chain_free(chain);
    return nullptr;
  }
  node->child = chain;
  return node;
}

namespace appcore {
namespace {

// Frees every token of a list linked by `next`, with all their descendants:
// each token's children are spliced in front of the rest of the list, so any
// depth is freed in a loop.
void free_list(search_token* list) noexcept {
  while (list) {
    search_token* t = list;
    list = t->next;
    if (search_token* child = t->child) {
      search_token* last = child;
      while (last->next) last = last->next;
      last->next = list;
      list = child;
    }
    std::free(t);
  }
}

}  // namespace
}  // namespace appcore

void search_token_free(search_token* token) noexcept {
  if (token == nullptr) return;
  search_token* children = token->child;
  std::free(token);
  free_list(children);
}

void search_token_chain_free(search_token* chain) noexcept { free_list(chain); }

void search_token_describe(const search_token* token, int depth, const char* text) noexcept {
  if (token == nullptr) return;
  try {
    std::vector<std::pair<const search_token*, int>> pending{{token, depth}};
    while (!pending.empty()) {
      const auto [t, d] = pending.back();
      pending.pop_back();
      for (int i = 0; i < d; ++i) std::fputc('\t', stderr);
      if (text) {
        std::fprintf(stderr, "* (%d) %lu:%lu\t'%.*s'\n", t->kind,
                     static_cast<unsigned long>(t->start), static_cast<unsigned long>(t->length),
                     static_cast<int>(t->length), text + t->start);
      } else {
        std::fprintf(stderr, "* (%d) %lu:%lu\n", t->kind, static_cast<unsigned long>(t->start),
                     static_cast<unsigned long>(t->length));
      }
      // Children go on the stack last first, so the first is printed next.
      const std::size_t mark = pending.size();
      for (const search_token* c = t->child; c; c = c->next) pending.push_back({c, d + 1});
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    }
  } catch (...) {
  }
}

search_token* search_pair(std::uint16_t kind, search_token* a, search_token* b) noexcept {
  search_token* node = search_token_new_parent(a, kind);
  if (node == nullptr) {
    search_token_free(b);
    return nullptr;
  }
  if (a) {
    search_token_append(a, b);
  } else {
    node->child = b;
  }
  return node;
}

// --- scanning and parsing ---------------------------------------------------------

std::uint16_t search_scan(const char** cursor, const char* end, const char** token_start) noexcept {
  if (cursor == nullptr || *cursor == nullptr) return 0;
  const char* p = *cursor;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_separator(c)) {
      ++p;
      continue;
    }
    const char* start = p;
    std::uint16_t kind = 0;
    if (c == '!') {
      kind = search_kind::NOT, ++p;
    } else if (c == '(') {
      kind = search_kind::LPAREN, ++p;
    } else if (c == ')') {
      kind = search_kind::RPAREN, ++p;
    } else {
      while (p < end && !ends_word(static_cast<unsigned char>(*p))) ++p;
      kind = classify(std::string_view(start, static_cast<std::size_t>(p - start)));
    }
    if (kind != 0) {
      if (token_start) *token_start = start;
      *cursor = p;
      return kind;
    }
  }
  if (token_start) *token_start = p;
  *cursor = p;
  return 0;
}

search_token* search_tokenize(const char* text, std::uint64_t length) noexcept {
  if (text == nullptr) return nullptr;
  length = effective_length(text, length);
  search_token* root = search_token_new(search_kind::root, 0, length);
  if (root == nullptr) return nullptr;
  const char* cursor = text;
  const char* end = text + length;
  const char* start = nullptr;
  while (std::uint16_t kind = search_scan(&cursor, end, &start)) {
    // Only a first token is a raw-SQL marker; anywhere else it is a word.
    if (kind == search_kind::RAW && root->next != nullptr) kind = search_kind::WORD;
    search_token* t = search_token_new(kind, static_cast<std::uint64_t>(start - text),
                                       static_cast<std::uint64_t>(cursor - start));
    if (t == nullptr) {
      search_token_chain_free(root);
      return nullptr;
    }
    search_token_append(root, t);
  }
  return root;
}

void search_parser_step(void* parser, int kind, search_token* token,
                        search_token** result) noexcept {
  if (parser == nullptr) {
    search_token_free(token);
    return;
  }
  search_parse_state state;
  state.result = result ? *result : nullptr;
  search_lemon(parser, kind, token, &state);
  // The generated parser forgets, without freeing, a token that overflows
  // its stack.
  if (state.overflowed) search_token_free(token);
  if (result) *result = state.result;
}

search_token* search_parse(const char* text, std::uint64_t length) noexcept {
  if (text == nullptr) return nullptr;
  length = effective_length(text, length);
  if (length == 0) return nullptr;
  search_token* chain = search_tokenize(text, length);
  if (chain == nullptr) return nullptr;
  if (chain->next && chain->next->kind == search_kind::RAW) return chain;

  void* parser = search_lemonAlloc(std::malloc);
  if (parser == nullptr) {
    search_token_chain_free(chain);
    return nullptr;
  }
  search_token* result = nullptr;
  search_token* t = chain->next;
  chain->next = nullptr;
  chain->tail = chain;
  search_token_free(chain);
  operand_tracker tracker;
  while (t) {
    search_token* next = t->next;
    t->next = t->prev = nullptr;
    t->tail = t;
    if (!tracker.accepts(t->kind)) {
      search_token_free(t);
    } else {
      search_parse_state state;
      state.result = result;
      std::uint16_t kind = t->kind;
      search_lemon(parser, kind, t, &state);
      if (state.overflowed) search_token_free(t);
      result = state.result;
      tracker.shifted(kind, state.overflowed);
    }
    t = next;
  }
  search_parser_step(parser, 0, nullptr, &result);
  search_lemonFree(parser, std::free);
  return result;
}

// --- SQL --------------------------------------------------------------------------

char* search_where_clause(const char* text, std::uint64_t length, const char* const* text_columns,
                          std::int16_t text_column_count, const char* const* number_columns,
                          std::int16_t number_column_count, bool force_text) noexcept {
  return search_where_clause_typed(text, length, text_columns, text_column_count, number_columns,
                                   number_column_count, force_text, nullptr);
}

char* search_where_clause_typed(const char* text, std::uint64_t length,
                                const char* const* text_columns, std::int16_t text_column_count,
                                const char* const* number_columns, std::int16_t number_column_count,
                                bool force_text, const bool* numeric_text_columns) noexcept {
  d_string_ptr out(d_string_new(""));
  if (!out) return nullptr;
  if (text == nullptr) return release(std::move(out));
  length = effective_length(text, length);
  search_token* tree = search_parse(text, length);
  if (tree) {
    build_context ctx{{text, length},
                      {text_columns, text_column_count},
                      {number_columns, number_column_count},
                      force_text,
                      numeric_text_columns};
    append_condition(out.get(), ctx, tree);
    search_token_chain_free(tree);
  }
  return release(std::move(out));
}

char* search_tree_query(sqlite3* db, const char* text, std::uint64_t length,
                        const char* const* text_columns, std::int16_t text_column_count,
                        const char* const* number_columns, std::int16_t number_column_count,
                        const char* table, const char* parent_column, const char* key_column,
                        const char* expanded_column, bool force_text) noexcept {
  if (text == nullptr) text = "";
  length = effective_length(text, length);
  if (table == nullptr) table = "";
  search_token* tree = search_parse(text, length);

  // Every piece is built unescaped, then copied with its percent signs
  // doubled; only the parent slot keeps a single "%s".
  d_string_ptr cols(d_string_new(""));
  d_string_ptr prefixed(d_string_new(""));
  d_string_ptr condition(d_string_new(""));
  d_string_ptr join(d_string_new(""));
  d_string_ptr out(d_string_new(""));
  if (!cols || !prefixed || !condition || !join || !out) {
    search_token_chain_free(tree);
    return nullptr;
  }
  search_table_columns(db, cols.get(), nullptr, table);
  search_table_columns(db, prefixed.get(), table, table);
  bool filtered = false;
  if (tree) {
    build_context ctx{{text, length},
                      {text_columns, text_column_count},
                      {number_columns, number_column_count},
                      force_text};
    filtered = append_condition(condition.get(), ctx, tree);
  }
  auto piece = [&out](const DString* s) {
    append_escaping_percent(out.get(), {s->text, s->length});
  };
  auto literal = [&out](std::string_view s) { append_escaping_percent(out.get(), s); };
  auto identifier = [&](const char* name) {
    d_string_ptr id(d_string_new(""));
    if (id) {
      append_identifier(id.get(), name ? name : "");
      piece(id.get());
    }
  };

  literal("\n(WITH RECURSIVE p(");
  piece(cols.get());
  literal(") AS (\nSELECT ");
  piece(cols.get());
  literal("\n FROM ");
  identifier(table);
  literal("\n");
  if (filtered) {
    piece(condition.get());
    d_string_append(out.get(), "\nAND %s\nUNION ALL\nSELECT ");
  } else {
    d_string_append(out.get(), "WHERE %s\nUNION ALL\nSELECT ");
  }
  piece(prefixed.get());
  literal("\nFROM p JOIN\n");
  identifier(table);
  literal("\nON ");
  identifier(table);
  literal(".");
  identifier(parent_column);
  literal(" = p.");
  identifier(key_column);
  literal("\n");
  if (expanded_column) literal(" WHERE p.expanded = 1");
  literal(") SELECT DISTINCT * FROM p\n");
  if (filtered) piece(condition.get());
  literal(")");
  search_token_chain_free(tree);
  return release(std::move(out));
}

void search_table_columns(sqlite3* db, DString* string, const char* prefix,
                          const char* table) noexcept {
  if (db == nullptr || string == nullptr || table == nullptr) return;
  sqlite_text sql(sqlite3_mprintf("PRAGMA table_info(\"%w\")", table));
  if (!sql) return;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.get(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return;
  }
  statement_ptr stmt(raw);
  bool any = false;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(stmt.get(), 1);
    if (prefix) {
      append_identifier(string, prefix);
      d_string_append_char(string, '.');
    }
    append_identifier(string, name ? reinterpret_cast<const char*>(name) : "");
    d_string_append(string, ", ");
    any = true;
  }
  if (any) d_string_erase(string, string->length - 2, 2);
}
