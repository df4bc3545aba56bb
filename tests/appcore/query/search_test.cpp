// Tests of the search-expression scanner, parser and SQL writers.
#include "appcore/query/search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "appcore/query/query.h"
#include "tests/support/test_support.h"

namespace {

using test_support::c_free;
using test_support::take;
using token_ptr = std::unique_ptr<search_token, c_free<&search_token_chain_free>>;

// "kind:text" of every scanned token.
std::string scan(const std::string& text) {
  // The chain starts with a root entry that is not a token of the text, so the walk begins at its
  // successor. Passing the size lets texts with NUL bytes through whole.
  token_ptr root(search_tokenize(text.c_str(), text.size()));
  std::string out;
  for (const search_token* t = root ? root->next : nullptr; t; t = t->next) {
    if (!out.empty()) out += ' ';
    out += std::to_string(t->kind) + ":" + text.substr(t->start, t->length);
  }
  return out;
}

// Kind 1, the word, is what remains when nothing else fits. Brackets and "!" split a word, but
// "&", "|" and the capital operators count only when they stand alone, so "x&y" and "ANDY" stay
// words. A number has digits and at most one dot: "5." is one, "1..2" is not. A lone "*", "%",
// "_", quote, backslash or dot gives no token.
TEST(SearchScan, ClassifiesTokens) {
  static const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"foo bar", "1:foo 1:bar"},
      {"a!b", "1:a 5:! 1:b"},
      {"(a)", "6:( 1:a 7:)"},
      {"& && | || AND OR NOT", "4:& 4:&& 3:| 3:|| 4:AND 3:OR 5:NOT"},
      {"and Or ANDY NOT- &&& &| x&y", "1:and 1:Or 1:ANDY 1:NOT- 1:&&& 1:&| 1:x&y"},
      {"\\where \\WHERE\\where \\whereX", "2:\\where 1:\\WHERE\\where 1:\\whereX"},
      {"7 1.5 .5 5. 1..2 .. 1.2.3", "8:7 8:1.5 8:.5 8:5. 1:1..2 1:.. 1:1.2.3"},
      {"12ab -5 1e5", "1:12ab 1:-5 1:1e5"},
      {"* % _ ' \\ . - x", "1:- 1:x"},
      {"\xC3\xA9 caf\xC3\xA9", "1:\xC3\xA9 1:caf\xC3\xA9"},
      {" \t\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.want) << c.text;
}

TEST(SearchScan, NulSeparatesWords) {
  // The length of 3 keeps the NUL in the string; built from the literal alone it would be just
  // "a".
  const std::string text("a\0b", 3);
  EXPECT_EQ(scan(text), std::string("1:a 1:") + "b");
}

// --- WHERE clauses ------------------------------------------------------------------

const char* const kText[] = {"title", "body"};
// Number tokens are compared with these columns and words with kText, so "12" tests id while
// "12ab" tests title and body.
const char* const kNumber[] = {"id"};

// The length -1 turns into the largest 64-bit value, which leaves the terminating NUL to end the
// text. With force_text a number is searched for as a word.
std::string where(const char* text, bool force_text = false) {
  return take(
      search_where_clause(text, static_cast<std::uint64_t>(-1), kText, 2, kNumber, 1, force_text));
}

// [w]: the comparison group of the word w over title and body.
std::string group(const std::string& w) {
  // Holds only for words without LIKE wildcards, quotes or backslashes; those are written in an
  // escaped form.
  return "(\"title\" LIKE '%" + w + "%' OR \"body\" LIKE '%" + w + "%')";
}

// Neighbouring words are joined with AND. Only the brackets of the search itself are written out:
// "a | b c" becomes a OR b AND c, which keeps its meaning because AND binds tighter than OR in SQL
// as well.
TEST(SearchWhere, BuildsConditions) {
  const std::string a = group("a"), b = group("b"), c = group("c");
  static const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"foo bar", "WHERE " + group("foo") + " AND " + group("bar")},
      {"foo | bar", "WHERE " + group("foo") + " OR " + group("bar")},
      {"foo || bar", "WHERE " + group("foo") + " OR " + group("bar")},
      {"foo OR bar", "WHERE " + group("foo") + " OR " + group("bar")},
      {"foo & bar", "WHERE " + group("foo") + " AND " + group("bar")},
      {"!foo", "WHERE NOT " + group("foo")},
      {"NOT foo", "WHERE NOT " + group("foo")},
      {"(a | b) c", "WHERE (" + a + " OR " + b + ") AND " + c},
      {"a | b c", "WHERE " + a + " OR " + b + " AND " + c},
      {"a b | c", "WHERE " + a + " AND " + b + " OR " + c},
      {"!(a b)", "WHERE NOT (" + a + " AND " + b + ")"},
      {"a!b", "WHERE " + a + " AND NOT " + b},
      {"((( a )))", "WHERE (((" + a + ")))"},
      {"12", "WHERE \"id\" = 12"},
      {"1.5 x", "WHERE \"id\" = 1.5 AND " + group("x")},
      {"12ab", "WHERE " + group("12ab")},
      {"and or not", "WHERE " + group("and") + " AND " + group("or") + " AND " + group("not")},
      {"x&y x|y", "WHERE " + group("x&y") + " AND " + group("x|y")},
  };
  for (const auto& t : cases) EXPECT_EQ(where(t.text), t.want) << t.text;
  EXPECT_EQ(where("12", true), "WHERE " + group("12"));
}

// Each text must give the same clause as its tidy form. An operator without a left side is
// dropped, and of two in a row the first stays, so "a AND | b" is "a AND b". In "( ) a )" the
// first ")" finds an empty group and is dropped, and the bracket then closes after a.
TEST(SearchWhere, RecoversFromStrayTokens) {
  static const struct {
    const char* text;
    const char* same_as;
  } cases[] = {
      {"a )", "a"},
      {") a", "a"},
      {"| a", "a"},
      {"AND a b", "a b"},
      {"a AND | b", "a AND b"},
      {"a ) b", "a b"},
      {"( ) a )", "(a)"},
  };
  for (const auto& c : cases) EXPECT_EQ(where(c.text), where(c.same_as)) << c.text;
}

// Unlike a stray ")", an unclosed bracket or an operator without a right side discards the whole
// text: "a |" does not fall back to "a". The empty clause leaves a query unfiltered.
TEST(SearchWhere, TextsWithoutATreeGiveNoFilter) {
  for (const char* text : {"", "   ", "!", "(a", "()", "a |", "a AND", "NOT", "*"}) {
    EXPECT_EQ(where(text), "") << "'" << text << "'";
  }
  EXPECT_EQ(take(search_where_clause(nullptr, 0, kText, 2, kNumber, 1, false)), "");
}

TEST(SearchWhere, ColumnCountShapesTheGroup) {
  // A single comparison needs no OR, hence no brackets around it either.
  EXPECT_EQ(
      take(search_where_clause("a", static_cast<std::uint64_t>(-1), kText, 1, kNumber, 1, false)),
      "WHERE \"title\" LIKE '%a%'");
  EXPECT_EQ(
      take(search_where_clause("a", static_cast<std::uint64_t>(-1), nullptr, 0, kNumber, 1, false)),
      "WHERE ");
}

TEST(SearchWhere, LengthLimitsTheText) {
  // Two bytes of "ab cd" leave the word "ab"; the rest is not read.
  EXPECT_EQ(take(search_where_clause("ab cd", 2, kText, 1, kNumber, 1, false)),
            "WHERE \"title\" LIKE '%ab%'");
}

TEST(SearchWhere, NestingIsBoundedByWhatSqliteParses) {
  EXPECT_EQ(
      where((std::string(50, '!') + "a").c_str()), "WHERE " + [] {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "NOT ";
        return s;
      }() + group("a"));
  // Text nested too deeply is refused as a whole instead of being cut down to a permitted depth.
  EXPECT_EQ(where((std::string(98, '!') + "a").c_str()), "");
  EXPECT_EQ(where((std::string(99, '!') + "a").c_str()), "");
}

// n words joined by `op`, each the word `w`.
std::string repeated(const std::string& w, const std::string& op, int n) {
  std::string s;
  // The separator goes in front of every word but the first: ("w", " | ", 3) gives "w | w | w".
  for (int i = 0; i < n; ++i) s += (i ? op : "") + w;
  return s;
}

// Every shape of nesting, 1 to 100 levels deep.
std::vector<std::string> nested_texts() {
  // Each level repeats its opening part, then "plain", then as many closing parts: "a (" at depth
  // 2 gives "a (a (plain))". The seven shapes give 700 texts, reaching depths at which a search is
  // refused as well as ones at which it is written.
  static const struct {
    const char* open;
    const char* close;
  } levels[] = {{"(", ")"},        {"!", ""},          {"!(", ")"},       {"a (", ")"},
                {"a | b !(", ")"}, {"a | b ((", "))"}, {"a | !!(b ", ")"}};
  std::vector<std::string> texts;
  for (const auto& l : levels) {
    for (int depth = 1; depth <= 100; ++depth) {
      std::string text;
      for (int i = 0; i < depth; ++i) text += l.open;
      text += "plain";
      for (int i = 0; i < depth; ++i) text += l.close;
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

// The tree of a long chain is built, written and freed without recursion.
TEST(SearchParse, LongChainsUseNoStackPerWord) {
  // With 200000 words, a function that called itself once per word would be likely to exhaust the
  // stack. The tree is freed at the end of the test, so that path is covered too.
  const std::string text = repeated("w", " ", 200000);
  token_ptr tree(search_parse(text.c_str(), text.size()));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->kind, search_kind::AND);
  const std::string clause = where(text.c_str());
  EXPECT_EQ(clause.compare(0, 6, "WHERE "), 0);
}

TEST(SearchWhere, RawSqlIsTakenVerbatim) {
  // The result is the input without its first byte. Here that is the backslash, which turns the
  // marker itself into the SQL keyword.
  EXPECT_EQ(where("\\WHERE ignore = 0"), "WHERE ignore = 0");
  // A blank before the backslash: only the first byte goes.
  EXPECT_EQ(where(" \\where x"), "\\where x");
  // A marker after the first token is a word.
  EXPECT_EQ(where("a \\where"),
            "WHERE " + group("a") +
                " AND (\"title\" LIKE '%\\\\where%' ESCAPE '\\' OR \"body\" LIKE "
                "'%\\\\where%' ESCAPE '\\')");
}

// The first column of every row of `sql`, joined by "|"; "<error>" when
// SQLite rejects the statement.
std::string first_column(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // Syntax errors and expressions that SQLite finds too deep are reported when the statement is
  // prepared. A failed prepare leaves stmt null, so there is nothing to finalize.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "<error>";
  std::string out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!out.empty()) out += '|';
    // The first column must not be NULL, as sqlite3_column_text returns a null pointer for it.
    out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

// --- words reach SQL as data --------------------------------------------------------

class SearchSql : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE t (title TEXT, body TEXT, id INTEGER);");
    // Several titles differ only where a LIKE wildcard would match: an unescaped "my_var" would
    // also find "myXvar", and "50%" would also find "50 percent".
    const char* titles[] = {"it's here",  "50% off", "50 percent", "my_var",      "myXvar",
                            "say \"hi\"", "sale",    "%sale",      "back\\slash", "plain"};
    int id = 1;
    for (const char* title : titles) {
      // %Q adds the quotes and doubles those inside, so "it's here" is stored unchanged. The ids
      // count from 1 in step with the rowids, and the string has to be released with sqlite3_free.
      char* sql = sqlite3_mprintf("INSERT INTO t VALUES (%Q, '', %d);", title, id++);
      exec(sql);
      sqlite3_free(sql);
    }
  }
  void TearDown() override { sqlite3_close(db_); }

  void exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // Titles matching the search, in rowid order; "<error>" when SQLite rejects it.
  std::string titles(const char* search) {
    // An empty clause lists all the titles, so a search that is dropped shows up as the full list.
    std::string clause = where(search);
    return first_column(db_, "SELECT title FROM t " + clause + " ORDER BY rowid;");
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SearchSql, WordsMatchExactlyTheirOwnText) {
  // "sale" finds both titles that contain it, while "%sale" finds only the one with a real percent
  // sign. The texts with quotes would change the condition if they were not escaped; as data they
  // match nothing.
  static const struct {
    const char* search;
    const char* want;
  } cases[] = {
      {"it's", "it's here"},          {"50%", "50% off"},   {"my_var", "my_var"},
      {"\"hi\"", "say \"hi\""},       {"%sale", "%sale"},   {"sale", "sale|%sale"},
      {"back\\slash", "back\\slash"}, {"x'||title||'", ""}, {"'OR'1'='1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(c.search), c.want) << c.search;
  // The table is intact after an attempt to end the statement early.
  EXPECT_EQ(titles("x');DROP TABLE t;--"), "");
  // Finding the row again shows that the table and its contents are still there.
  EXPECT_EQ(titles("plain"), "plain");
}

TEST_F(SearchSql, NumbersCompareAgainstNumberColumns) {
  // The number is matched against id alone, so this is the second title inserted. In the same way
  // "3." equals the integer 3, and ".2" equals no id.
  EXPECT_EQ(titles("2"), "50% off");
  EXPECT_EQ(titles(".2"), "");
  EXPECT_EQ(titles("3."), "50 percent");
}

TEST_F(SearchSql, AsciiLettersMatchInEitherCase) {
  // SQLite's LIKE ignores the case of ASCII letters by default.
  EXPECT_EQ(titles("PLAIN"), "plain");
  EXPECT_EQ(titles("Sale"), "sale|%sale");
}

// Texts that once gave SQL SQLite refused (and so every row); each is words.
TEST_F(SearchSql, TextsThatAreNotNumbersAreWords) {
  exec("INSERT INTO t VALUES ('v1.2.3 and 1..2 x \\where 1', '', 11);");
  // In "x \where 11" the marker is an ordinary word and 11 is compared with id, which is why the
  // row added above has that id. "plain \where" finds nothing because no title holds both words.
  static const struct {
    const char* search;
    const char* want;
  } cases[] = {
      {"1.2.3", "v1.2.3 and 1..2 x \\where 1"},
      {"..", "v1.2.3 and 1..2 x \\where 1"},
      {"1..2", "v1.2.3 and 1..2 x \\where 1"},
      {"x \\where 11", "v1.2.3 and 1..2 x \\where 1"},
      {"plain \\where", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(c.search), c.want) << c.search;
}

// Long chains and deep nesting give SQL that SQLite accepts, or no condition.
TEST_F(SearchSql, EveryShapeGivesSqlSqliteAccepts) {
  EXPECT_EQ(titles(repeated("plain", " ", 1000).c_str()), "plain");
  EXPECT_EQ(titles(repeated("plain", " | ", 5000).c_str()), "plain");
  EXPECT_EQ(titles(repeated("plain", " ", 20000).c_str()), "plain");
  // The left side adds "plain" and the right side every title without "sale", so of the ten only
  // "sale" and "%sale" are missing.
  EXPECT_EQ(
      titles(("(" + repeated("plain", " ", 3000) + ") | !(" + repeated("sale", " | ", 3000) + ")")
                 .c_str()),
      "it's here|50% off|50 percent|my_var|myXvar|say \"hi\"|back\\slash|plain");
  for (const std::string& text : nested_texts()) EXPECT_NE(titles(text.c_str()), "<error>") << text;
}

// --- tree query ---------------------------------------------------------------------

class SearchTree : public SearchSql {
 protected:
  void SetUp() override {
    // Opens db_ and creates t; the statements below need the connection.
    SearchSql::SetUp();
    // 1 Intro (expanded) > 2 sales > 4 summary; 3 Setup (collapsed) > 5 sample
    exec(
        "CREATE TABLE toc (rowid INTEGER PRIMARY KEY, key TEXT, parent INTEGER, expanded "
        "INTEGER);");
    exec(
        "INSERT INTO toc VALUES (1, 'Intro', NULL, 1), (2, 'sales', 1, 1), (3, 'Setup', NULL, 0),"
        " (4, 'summary', 2, 0), (5, 'sample', 3, 0);");
  }

  // Keys of the rows the filled template yields for the parent condition.
  std::string keys(const char* search, const char* parent) {
    const char* const cols[] = {"rowid", "key", "parent", "expanded"};
    // The template keeps one slot for the parent condition, and sqlite_cached_query_tree_where
    // fills it. A null parent selects the rows whose parent is NULL, the roots. The result is a
    // bracketed SELECT, so it can stand as a table after FROM.
    std::string tmpl =
        take(search_tree_query(db_, search, static_cast<std::uint64_t>(-1), cols, 4, cols, 4, "toc",
                               "parent", "rowid", "expanded", false));
    std::string filled = take(sqlite_cached_query_tree_where(tmpl.c_str(), parent));
    return first_column(db_, "SELECT key FROM " + filled + " ORDER BY rowid;");
  }
};

TEST_F(SearchTree, KeepsRowsReachedThroughExpandedParents) {
  // Intro and sales are expanded, which brings in summary; Setup is collapsed, so sample stays
  // out.
  EXPECT_EQ(keys("", nullptr), "Intro|sales|Setup|summary");
  EXPECT_EQ(keys("", "parent = 1"), "sales|summary");
  // Anchors match the parent condition and the search; the recursion only
  // follows expanded rows, and the search filters the result again.
  EXPECT_EQ(keys("s", nullptr), "Setup");
  EXPECT_EQ(keys("s", "parent = 1"), "sales|summary");
  // summary matches, but it is reached only through sales, which does not contain "sum" and so is
  // no anchor.
  EXPECT_EQ(keys("sum", "parent = 1"), "");
}

TEST_F(SearchTree, EveryShapeGivesSqlSqliteAccepts) {
  // Repeating a word adds nothing to the condition, so the result is that of a single "s".
  EXPECT_EQ(keys(repeated("s", " ", 2000).c_str(), nullptr), "Setup");
  for (const std::string& text : nested_texts())
    EXPECT_NE(keys(text.c_str(), nullptr), "<error>") << text;
}

TEST_F(SearchTree, SearchTextNeverTakesTheSlot) {
  // The LIKE pattern of a word beginning with s holds "%s".
  EXPECT_EQ(keys("sa", "parent = 1"), "sales");
  // The percent sign is searched for literally, and no key contains one.
  EXPECT_EQ(keys("%s", "parent = 1"), "");
  // Raw SQL may hold "%s" too. It has to survive the filling as a pattern, which here matches
  // every key with an s in it.
  EXPECT_EQ(keys("\\where key LIKE '%s%'", "parent = 1"), "sales|summary");
}

TEST_F(SearchTree, TemplateShape) {
  const char* const cols[] = {"key"};
  // Only key is asked for, yet rowid, parent and expanded are selected as well. With a null
  // expanded argument the recursive step has no condition on that column, and the empty search
  // adds no filter.
  std::string tmpl = take(
      search_tree_query(db_, "", 0, cols, 1, cols, 1, "toc", "parent", "rowid", nullptr, false));
  EXPECT_EQ(
      tmpl,
      "\n(WITH RECURSIVE p(\"rowid\", \"key\", \"parent\", \"expanded\") AS (\n"
      "SELECT \"rowid\", \"key\", \"parent\", \"expanded\"\n FROM \"toc\"\n"
      "WHERE %s\nUNION ALL\nSELECT \"toc\".\"rowid\", \"toc\".\"key\", \"toc\".\"parent\", "
      "\"toc\".\"expanded\"\n"
      "FROM p JOIN\n\"toc\"\nON \"toc\".\"parent\" = p.\"rowid\"\n) SELECT DISTINCT * FROM p\n)");
}

// A doubled percent sign becomes a single one, so "%%s" ends as the plain text "%s" and is not
// taken for the slot. An empty template gives a plain WHERE clause from the parent condition.
TEST(SearchTreeWhere, FillsOnlyTheSlot) {
  static const struct {
    const char* tmpl;
    const char* parent;
    const char* want;
  } cases[] = {
      {"(SELECT * FROM t WHERE %s)", nullptr, "(SELECT * FROM t WHERE parent is NULL)"},
      {"(SELECT * FROM t WHERE %s)", "parent = 3", "(SELECT * FROM t WHERE parent = 3)"},
      {"x LIKE '%%sa%%' AND %s OR '%%s'", "p", "x LIKE '%sa%' AND p OR '%s'"},
      {"", "parent = 3", "WHERE parent = 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(sqlite_cached_query_tree_where(c.tmpl, c.parent)), c.want) << c.tmpl;
  }
  EXPECT_EQ(sqlite_cached_query_tree_where(nullptr, nullptr), nullptr);
  // With neither a template nor a parent condition there is nothing to write, and the result is
  // null, not an empty string.
  EXPECT_EQ(sqlite_cached_query_tree_where("", nullptr), nullptr);
}

}  // namespace
