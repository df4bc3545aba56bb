/*
 * Checks the SQLite tables that DocumentDatabase fills: toc, asset, change and reference, plus
 * data, the union of those four. The lists come from parsed texts or are built by hand, go in
 * through the replace calls inside a transaction, and are read back as strings by rows(). Expected
 * row ids matter throughout, since a replaced table numbers its new rows on from the old ones, and
 * data refers to rows by id. So rebuildData has to follow the replace calls before data is
 * compared, and toc has to be filled before it can be searched or asked for neighbouring headings.
 */
#include "preview/engine/document_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "markup/writers/convert.h"
#include "platform/regular_expression.h"
#include "preview/engine/document_lists.h"
#include "tests/support/test_support.h"

namespace {

using preview::DocumentDatabase;
using test_support::c_free;

// Binds the second argument, because the deleter template takes a function that is called with the
// pointer alone.
void dispose_with_source(zrn_engine* e) { zrn_engine_dispose(e, true); }
using engine_ptr = std::unique_ptr<zrn_engine, c_free<&dispose_with_source>>;
using tree_ptr = std::unique_ptr<header, c_free<&header_free>>;

// The HTML export is run for its effect on the engine and its text is freed at once; the tests
// read headings and changes from the engine after that pass. The text goes in as a C string, so it
// ends at the first NUL byte.
engine_ptr parsed(const std::string& text) {
  engine_ptr e(zrn_engine_from_text(text.c_str(), EXT_NOTES | EXT_CRITIC));
  d_string_free(zrn_engine_export_data(e.get(), OUTPUT_HTML_ASSETS, nullptr), true);
  return e;
}

// Rows of a query as text, cells joined by "|".
std::vector<std::string> rows(const DocumentDatabase& db, const char* sql) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db.handle(), sql, -1, &s, nullptr);
  // SQLite leaves the statement null when the SQL does not compile. The loop is then skipped,
  // finalizing null does nothing, and the caller gets an empty list that fails against any
  // expected row.
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (i) row += '|';
      const auto* text = sqlite3_column_text(s, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(s);
  return out;
}

// GoogleTest makes a new fixture for each test, so every test starts with its own database and can
// expect row ids from 1.
class DatabaseTest : public ::testing::Test {
 protected:
  void buildTOC(const std::string& text) {
    // The tree is declared after the engine and is therefore freed before it.
    engine_ptr e = parsed(text);
    std::uint64_t index = 0;
    tree_ptr tree(header_tree_build(e.get(), nullptr, &index, 0));
    db.transaction([&] { db.replaceTOC(tree.get()); });
  }
  DocumentDatabase db;
};

TEST_F(DatabaseTest, TOCRowsOfHeadingsOneThreeTwoOne) {
  const std::string text = "# A\n\n### B\n\n## C   \n\n# D\n";
  buildTOC(text);
  // A section runs up to the next heading of the same or a lower level number. Here B starts at 5,
  // C at 12 and D at 21, and the text has 25 bytes, so the lengths are 21 for A, 7 for B, 9 for C
  // and 4 for D. B and C are both children of A, although B skips a level.
  const auto b = text.find("### B"), c = text.find("## C"), d = text.find("# D");
  EXPECT_EQ(
      rows(db, "SELECT rowid, key, start, len, level, parent, children, indentedkey FROM toc"),
      (std::vector<std::string>{
          "1|A|0|" + std::to_string(d) + "|1|NULL|2|A",
          "2|B|" + std::to_string(b) + "|" + std::to_string(c - b) + "|3|1|0|    B",
          "3|C|" + std::to_string(c) + "|" + std::to_string(d - c) + "|2|1|0|  C",
          "4|D|" + std::to_string(d) + "|" + std::to_string(text.size() - d) + "|1|NULL|0|D",
      }));
  // A rebuild gives new, larger row ids in the same order.
  buildTOC(text);
  EXPECT_EQ(rows(db, "SELECT min(rowid), count(*) FROM toc"), (std::vector<std::string>{"5|4"}));
}

// Enough headings for rows written in batches: each row's parent is the row
// of the nearest earlier heading of a lower level, ids continue across
// rebuilds, and a later row without an id follows on.
TEST_F(DatabaseTest, ManyTOCRowsKeepTheirParentsAndIds) {
  constexpr int kCount = 150;
  const int levels[] = {1, 2, 3, 3, 2, 4};
  std::string text;
  for (int i = 0; i < kCount; ++i) {
    text += std::string(std::size_t(levels[i % 6]), '#') + " H" + std::to_string(i) + "\n\n";
  }
  // Built twice on purpose: the first build takes ids 1 to 150, so the rows checked below have ids
  // 151 to 300 and their parents must lie in that range too.
  buildTOC(text);
  buildTOC(text);
  const std::vector<std::string> got =
      rows(db, "SELECT rowid, level, ifnull(parent, 0), children FROM toc ORDER BY rowid");
  ASSERT_EQ(got.size(), std::size_t(kCount));
  // Slot n holds the id of the open heading of level n + 1, or 0 where a level was skipped. After
  // i = 5, a level 4 under a level 2, it holds 151, 155, 0, 156.
  std::vector<int> open;  // ids of the enclosing headings
  std::vector<int> children(kCount + 1, 0);
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    const int level = levels[i % 6];
    // A new heading closes those of its own level and deeper; what remains can be its parent, and
    // the innermost entry that is not 0 wins.
    open.resize(std::min<std::size_t>(open.size(), std::size_t(level - 1)));
    int parent = 0;
    for (auto it = open.rbegin(); it != open.rend() && !parent; ++it) parent = *it;
    if (parent) ++children[std::size_t(parent - kCount)];
    expected.push_back(std::to_string(kCount + i + 1) + "|" + std::to_string(level) + "|" +
                       std::to_string(parent));
    open.resize(std::size_t(level), 0);
    open[std::size_t(level - 1)] = kCount + i + 1;
  }
  // Child counts are final once the loop above has seen every heading, so they are joined to the
  // expected rows in a second pass. Row i has id 151 + i, which is slot i + 1 of the counts.
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[std::size_t(i)],
              expected[std::size_t(i)] + "|" + std::to_string(children[std::size_t(i + 1)]));
  }
  db.exec("INSERT INTO toc (key, start, len, level, indentedkey) VALUES ('x', 0, 0, 1, 'x')");
  EXPECT_EQ(rows(db, "SELECT max(rowid) FROM toc"),
            (std::vector<std::string>{std::to_string(2 * kCount + 1)}));
}

// The rows read straight from the heading tokens equal those of the heading
// tree: headings of every level in random order, setext headings, headings in
// quotes and lists, keys with markup, non-BMP characters or a NUL byte, and
// text before, between and after them.
TEST(TOCRowsTest, FromTokensAsFromTheTree) {
  const char* const kHeadings[] = {"# A *em* `code `\n", "## B [link](x)\n", "### C 😀 ü\n",
                                   "#### D\n",           "##### E\n",        "###### F\n",
                                   "Setext\n======\n",   "Two\n---\n",       "> # In quote\n",
                                   "- ## In list\n",     "#  Trailing   \n", "# [^n] note\n"};
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::string text = round % 3 ? "" : "Before ünï 😀\n\n";
    const int count = int(random() % 40);
    for (int i = 0; i < count; ++i) {
      text += kHeadings[random() % std::size(kHeadings)];
      text += random() % 2 ? "\nSome text 😀.\n\n" : "\n";
    }
    // The explicit length of 15 keeps the bytes after the NUL; built from the bare literal, the
    // string would stop after 6.
    if (round == 1) text += std::string("# NUL \0 inside\n", 15);
    // Goes around parsed(), whose C string would cut the text at the NUL byte. Appending by length
    // hands over all of it.
    DString* source = d_string_new("");
    d_string_append_bytes(source, text.data(), text.size());
    engine_ptr e(zrn_engine_from_dstring(source, EXT_NOTES | EXT_CRITIC));
    d_string_free(zrn_engine_export_data(e.get(), OUTPUT_HTML_ASSETS, nullptr), true);
    std::uint64_t index = 0;
    tree_ptr tree(header_tree_build(e.get(), nullptr, &index, 0));
    const DocumentDatabase::TOCRows want = DocumentDatabase::tocRows(tree.get());
    const DocumentDatabase::TOCRows got = DocumentDatabase::tocRows(e.get());
    ASSERT_EQ(got.text, want.text) << text;
    // Stops the test on a differing count, because the loop below indexes both lists by the size
    // of one.
    ASSERT_EQ(got.rows.size(), want.rows.size()) << text;
    for (std::size_t i = 0; i < got.rows.size(); ++i) {
      const auto& g = got.rows[i];
      const auto& w = want.rows[i];
      EXPECT_EQ(std::tie(g.start, g.len, g.level, g.children, g.parent, g.indented, g.key, g.end,
                         g.hasKey),
                std::tie(w.start, w.len, w.level, w.children, w.parent, w.indented, w.key, w.end,
                         w.hasKey))
          << i << " in\n"
          << text;
    }
  }
}

TEST_F(DatabaseTest, SearchKeepsTheMatchingSectionAndItsAncestors) {
  const std::string text = "# A\n\n## B\n\n### C\n\nneedle\n\n## E\n\n# F\n\nhay\n";
  buildTOC(text);
  const QString q = QString::fromStdString(text);
  // The uppercase pattern also shows that case is ignored. Only C holds the word in its own text,
  // but the sections of A and B enclose it; E and F do not.
  db.searchTOC(q, QStringLiteral("NEEDLE"));
  EXPECT_EQ(rows(db, "SELECT key FROM toc WHERE ignore = 0 ORDER BY start"),
            (std::vector<std::string>{"A", "B", "C"}));
  db.searchTOC(q, QString());
  EXPECT_EQ(rows(db, "SELECT count(*) FROM toc WHERE ignore = 0"), (std::vector<std::string>{"5"}));
  // A pattern that does not compile hides every row, unlike the empty pattern above, which shows
  // all five.
  db.searchTOC(q, QStringLiteral("(unclosed"));
  EXPECT_EQ(rows(db, "SELECT count(*) FROM toc WHERE ignore = 0"), (std::vector<std::string>{"0"}));
  // A pattern that would backtrack for ages shows nothing once its time is up.
  db.searchTOC(q + QString(40, u'a') + u'!', QStringLiteral(R"((\w+\s?)+$)"));
  EXPECT_EQ(rows(db, "SELECT count(*) FROM toc WHERE ignore = 0"), (std::vector<std::string>{"0"}));
}

// Each row shows exactly when a match lies inside its section, and the work
// follows the rows, not the matches: one letter typed into the search of a
// long text with many headings froze the window for minutes.
TEST_F(DatabaseTest, SearchRunsOneStatementPerShownRowWhateverTheMatches) {
  std::string text = "# A\n\nfirst\n\n## B\n\n";
  for (int i = 0; i < 400; ++i) text += "needle ";
  text += "\n\n### C\n\nx\n\n# D\n\nneedle\n";
  buildTOC(text);
  // The text is plain ASCII, so an offset means the same in its bytes and in the UTF-16 units of
  // the QString.
  const QString q = QString::fromStdString(text);
  int statements = 0;
  // SQLite calls this hook as a statement starts to run, which lets the test bound the work by
  // count instead of by time.
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void*, void*) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &statements);
  // The patterns cover many matches, empty matches, line starts, matches that cross a heading's
  // start, matches in separate sections, and none at all.
  for (const char* pattern : {"needle", "e", "x*", "^#", "\\n\\n#", "first|x", "zzz"}) {
    SCOPED_TRACE(pattern);
    std::vector<platform::TextRange> found;
    platform::RegularExpression(pattern, platform::regex_option::caseInsensitive)
        .enumerateMatches(q, [&found](const platform::RegexMatch& m) {
          found.push_back(m.range());
          return true;
        });
    std::vector<std::string> want;
    for (const std::string& row : rows(db, "SELECT key, start, len FROM toc ORDER BY start")) {
      // A row reads like B|12|2818. The first and last bars separate the three cells, as these
      // keys contain no bar, and stoll stops at the second bar when it reads the start.
      const auto bar = row.find('|'), bar2 = row.rfind('|');
      const qsizetype start = std::stoll(row.substr(bar + 1)),
                      len = std::stoll(row.substr(bar2 + 1));
      // The whole match has to fit, with both borders included. For the pattern of two newlines
      // and a hash, the match before D covers 2828 to 2831 and lies in no section, since A, B and
      // C end at 2830. An empty match at 2830 counts for those three and for D.
      if (std::any_of(found.begin(), found.end(), [&](const platform::TextRange& r) {
            return start <= r.location && start + len >= r.end();
          }))
        want.push_back(row.substr(0, bar));
    }
    // The query for the wanted rows was counted as well, so the count restarts just before the
    // search.
    statements = 0;
    db.searchTOC(q, QString::fromLatin1(pattern));
    EXPECT_LE(statements, 12) << found.size() << " matches";
    EXPECT_EQ(rows(db, "SELECT key FROM toc WHERE ignore = 0 ORDER BY start"), want);
  }
  // The hook points at a local variable, while the database lives on until the fixture is
  // destroyed, so it must be removed before the test returns.
  sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
}

TEST_F(DatabaseTest, DuplicateKeysAreDroppedAndDataIsTheUnionInOrder) {
  engine_ptr e = parsed("A {++x++}{>>c<<} and {--y--}.\n\n# H\n\n[^n]: one\n\n*[HTML]: markup\n");
  db.transaction([&] {
    db.replaceAssets({"/a/one.png", "/a/one.png", "/a/two.png"});
    stack* labels = stack_new(0);
    for (const char* label : {"same", "same", "other"}) stack_push(labels, string_duplicate(label));
    db.replaceReferences(labels);
    // The list is gone before rebuildData runs, so the union has to come from what the table
    // already stored.
    reference_label_list_free(labels);
    stack* changes = critic_change_list_from_engine(e.get());
    db.replaceChanges(changes);
    critic_change_list_free(changes);
    db.rebuildData();
  });
  EXPECT_EQ(rows(db, "SELECT key FROM asset"),
            (std::vector<std::string>{"/a/one.png", "/a/two.png"}));
  EXPECT_EQ(rows(db, "SELECT key FROM reference"), (std::vector<std::string>{"same", "other"}));
  // The comment directly after the addition shares its row: 7 + 7 bytes from offset 2 give length
  // 14. After " and " the deletion starts at 21.
  EXPECT_EQ(rows(db, "SELECT key, type, start, len FROM change"),
            (std::vector<std::string>{"{++x++}{>>c<<}|98|2|14", "{--y--}|99|21|7"}));
  // Sources come in the order asset 0, change 1, reference 2. The heading H is missing because
  // this test does not fill toc.
  EXPECT_EQ(rows(db, "SELECT source, label FROM data ORDER BY rowid"),
            (std::vector<std::string>{"0|/a/one.png", "0|/a/two.png", "1|{++x++}{>>c<<}",
                                      "1|{--y--}", "2|same", "2|other"}));
}

// After any set of tables is replaced, the union holds what a rebuild from
// scratch would: the same rows in the same order, each naming its table's row,
// every score at 0.
TEST_F(DatabaseTest, DataAfterSomeTablesChangedIsTheWholeUnion) {
  struct Lists {
    std::vector<std::string> assets, labels;
    std::string critic, headings;
  };
  const Lists a{{"/a.png", "/b.png"}, {"x", "y"}, "{++p++} {--q--}", "# H\n\n## I\n"};
  const Lists b{{"/c.png"}, {"z", "x", "w"}, "{~~r~>s~~}", "# J\n"};
  // The same keys elsewhere in the text.
  const Lists c{a.assets, a.labels, "moved " + a.critic, "text\n\n" + a.headings};
  // Which tables take the second lists: bits asset 1, change 2, reference 4, toc 8.
  for (unsigned run = 0; run < 32; ++run) {
    const unsigned mask = run & 15;
    const Lists& second = run < 16 ? b : c;
    const auto fill = [](const DocumentDatabase& into, const Lists& lists, unsigned which) {
      engine_ptr critic = parsed(lists.critic + "\n");
      engine_ptr headings = parsed(lists.headings);
      into.transaction([&] {
        if (which & 1) into.replaceAssets(lists.assets);
        if (which & 2) {
          stack* changes = critic_change_list_from_engine(critic.get());
          into.replaceChanges(changes);
          critic_change_list_free(changes);
        }
        if (which & 4) {
          stack* labels = stack_new(0);
          for (const std::string& l : lists.labels) stack_push(labels, string_duplicate(l.c_str()));
          into.replaceReferences(labels);
          reference_label_list_free(labels);
        }
        if (which & 8) {
          std::uint64_t index = 0;
          tree_ptr tree(header_tree_build(headings.get(), nullptr, &index, 0));
          into.replaceTOC(tree.get());
        }
        into.rebuildData();
      });
    };
    DocumentDatabase changed;
    fill(changed, a, 15);
    // Nonzero scores make rows that were merely kept visible: the rebuild has to bring them back
    // to 0 even where no table changed.
    sqlite3_exec(changed.handle(), "UPDATE data SET score = 3", nullptr, nullptr, nullptr);
    fill(changed, second, mask);
    Lists expected = a;
    if (mask & 1) expected.assets = second.assets;
    if (mask & 2) expected.critic = second.critic;
    if (mask & 4) expected.labels = second.labels;
    if (mask & 8) expected.headings = second.headings;
    DocumentDatabase fresh;
    fill(fresh, expected, 15);
    // The id column is left out, because replaced tables number their rows differently from a
    // fresh database. The next query checks the ids instead.
    const char* data = "SELECT source, label, key, score FROM data ORDER BY rowid";
    EXPECT_EQ(rows(changed, data), rows(fresh, data)) << run;
    // Each arm of the subquery yields ids for its own source alone, so the count is of union rows
    // whose id is absent from the table they name.
    EXPECT_EQ(rows(changed,
                   "SELECT count(*) FROM data d WHERE d.id NOT IN (SELECT rowid FROM "
                   "asset WHERE d.source = 0 UNION ALL SELECT rowid FROM change WHERE "
                   "d.source = 1 UNION ALL SELECT rowid FROM reference WHERE d.source = "
                   "2 UNION ALL SELECT rowid FROM toc WHERE d.source = 3)"),
              (std::vector<std::string>{"0"}))
        << run;
  }
}

// Headings rebuilt several times between two unions, some without a key (no
// row): the union names the rows the last rebuild wrote.
TEST_F(DatabaseTest, DataFollowsHeadingsRebuiltSeveralTimes) {
  // Chains headings of level 1, each 10 long, without parsing. A null key still makes a heading
  // and moves the offset on, and the returned pointer frees the whole chain.
  const auto headings = [](std::initializer_list<const char*> keys) {
    header* first = nullptr;
    header* last = nullptr;
    std::uint64_t at = 0;
    for (const char* key : keys) {
      header* h = header_new(key, nullptr, at, 10);
      h->level = kind::heading1;
      at += 10;
      (last ? last->next : first) = h;
      last = h;
    }
    return tree_ptr(first);
  };
  const auto replace = [&](std::initializer_list<const char*> keys, bool unite) {
    tree_ptr tree = headings(keys);
    db.transaction([&] {
      db.replaceTOC(tree.get());
      if (unite) db.rebuildData();
    });
  };
  // Each row of `data` with the key of the `toc` row it names.
  const char* ids =
      "SELECT d.key, t.key FROM data d LEFT JOIN toc t ON t.rowid = d.id ORDER BY d.rowid";
  replace({"A", nullptr, "B"}, true);
  // This rebuild gives the headings new ids without telling the union. The next one must not
  // settle for the same keys, or data would keep ids that toc no longer has.
  replace({"A", nullptr, "B"}, false);
  replace({"A", nullptr, "B"}, true);
  EXPECT_EQ(rows(db, ids), (std::vector<std::string>{"A|A", "B|B"}));
  EXPECT_EQ(rows(db, "SELECT count(*) FROM data"), (std::vector<std::string>{"2"}));
  // C exists only between two unions, so the keys look unchanged at the next one although the ids
  // have moved on.
  replace({"A", "C", "B"}, false);
  replace({"A", nullptr, "B"}, true);
  EXPECT_EQ(rows(db, ids), (std::vector<std::string>{"A|A", "B|B"}));
  replace({nullptr, "A", "B"}, true);
  EXPECT_EQ(rows(db, ids), (std::vector<std::string>{"A|A", "B|B"}));
  EXPECT_EQ(rows(db, "SELECT count(*) FROM data"), (std::vector<std::string>{"2"}));
}

// Lists long enough to be written many rows a statement keep their order,
// drop repeated keys (and keys that are null) as single inserts would, and
// number the rows on from the table's earlier ids (a dropped repeat uses one
// up, as it does with single inserts).
TEST_F(DatabaseTest, LongListsKeepOrderAndDropRepeatsAcrossBatches) {
  constexpr int kCount = 150;
  std::vector<std::string> paths, expectedKeys;
  for (int i = 0; i < kCount; ++i) {
    paths.push_back("/p/" + std::to_string(i % 100));  // 50 repeats
    if (i < 100) expectedKeys.push_back(paths.back());
  }
  stack* labels = stack_new(0);
  stack* changes = stack_new(0);
  for (int i = 0; i < kCount; ++i) {
    stack_push(labels, string_duplicate(("l" + std::to_string(i % 70)).c_str()));
    // The temporary string lives until the call ends, so header_new may read its characters but
    // the pointer is not good afterwards.
    header* h = header_new(i == 7 ? nullptr : ("c" + std::to_string(i)).c_str(), nullptr,
                           std::uint64_t(i), 1);
    h->level = 98;
    stack_push(changes, h);
  }
  db.transaction([&] {
    db.replaceAssets(paths);
    db.replaceAssets(paths);
    db.replaceReferences(labels);
    db.replaceChanges(changes);
  });
  reference_label_list_free(labels);
  critic_change_list_free(changes);
  EXPECT_EQ(rows(db, "SELECT key FROM asset ORDER BY rowid"), expectedKeys);
  // The first call uses ids 1 to 150, the last 50 on repeats. The second therefore starts at 151
  // and its 100 distinct paths end at 250.
  EXPECT_EQ(rows(db, "SELECT min(rowid), max(rowid) FROM asset"),
            (std::vector<std::string>{"151|250"}));
  // The 70 distinct labels come first and the repeats after them, so the highest id kept is 70.
  EXPECT_EQ(rows(db, "SELECT count(*), min(key), max(rowid) FROM reference"),
            (std::vector<std::string>{"70|l0|70"}));
  const std::vector<std::string> changed = rows(db, "SELECT key, start FROM change ORDER BY rowid");
  ASSERT_EQ(changed.size(), std::size_t(kCount - 1));
  // The row index falls one behind i after the null key at 7, which wrote no row.
  for (int i = 0, row = 0; i < kCount; ++i) {
    if (i == 7) continue;
    EXPECT_EQ(changed[std::size_t(row++)], "c" + std::to_string(i) + "|" + std::to_string(i));
  }
}

TEST_F(DatabaseTest, NeighbouringHeadings) {
  buildTOC("# A\n\ntext\n\n# B\n\n# C\n");
  // The headings start at 0, 11 and 16. Both lookups are strict: at 11 the heading before is 0,
  // not 11 itself, while at 12, inside B, it is 11.
  static const struct {
    std::uint64_t at;
    std::optional<std::uint64_t> before, after;
  } cases[] = {{0, std::nullopt, 11}, {11, 0, 16}, {12, 11, 16}, {16, 11, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(db.headingStartBefore(c.at), c.before) << c.at;
    EXPECT_EQ(db.headingStartAfter(c.at), c.after) << c.at;
  }
}

TEST_F(DatabaseTest, FailedStatementsAreReportedAndWorkGoesOn) {
  EXPECT_FALSE(db.exec("INSERT INTO nowhere VALUES (1)"));
  // The failing delete must neither end the transaction nor undo it: the asset written after it
  // still has to be there once the transaction is over.
  db.transaction([&] {
    db.exec("DELETE FROM missing_table");
    db.replaceAssets({"/still/written"});
  });
  EXPECT_EQ(rows(db, "SELECT key FROM asset"), (std::vector<std::string>{"/still/written"}));
}

}  // namespace
