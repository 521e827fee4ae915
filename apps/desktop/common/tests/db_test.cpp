/*
 * Tests the SQLite wrapper, the id generators and the JSON helpers. Tests that need a database
 * open their own in-memory one, so they share no rows and can run in any order. Failures come back
 * as values carrying a message, and many checks compare that text exactly, so rewording an error
 * breaks them. ASSERT guards results that later lines unwrap, while EXPECT lets the test go on.
 */
#include "velto/db.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "velto/ids.h"
#include "velto/json.h"

namespace {

// Each ":memory:" connection is a separate database that vanishes when closed. EXPECT is used
// because ASSERT returns without a value, which a function returning a Db does not allow.
velto::Db memory_db() {
  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

TEST(Db, BindStepAndColumnReads) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL)"));
  auto ins = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(ins);
  ins->bind_all(std::string("héllo"), int64_t{42}, 1.5);
  ASSERT_EQ(ins->run().value(), 1);
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  ins->reset();
  // Empty optionals bind NULL, which makes the second row the one for the Null checks below.
  ins->bind_all(std::optional<std::string>{}, std::optional<int64_t>{}, std::optional<double>{});
  ASSERT_TRUE(ins->run());

  auto sel = db.prepare("SELECT a, b, c FROM t ORDER BY rowid");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(sel->step().value());
  EXPECT_EQ(sel->get_text(0).value(), "héllo");
  EXPECT_EQ(sel->get_int64(1).value(), 42);
  EXPECT_DOUBLE_EQ(sel->get_real(2).value(), 1.5);
  // an integer is not text, and text is not an integer
  EXPECT_FALSE(sel->get_text(1).has_value());
  EXPECT_EQ(sel->get_int64(0).error(), "Invalid column type Text at index: 0, name: a");
  ASSERT_TRUE(sel->step().value());
  EXPECT_EQ(sel->get_text(0).error(), "Invalid column type Null at index: 0, name: a");
  EXPECT_EQ(sel->get_opt_text(0).value(), std::nullopt);
  EXPECT_EQ(sel->get_opt_int64(1).value(), std::nullopt);
  EXPECT_EQ(sel->opt_text(0), std::nullopt);
  // Running out of rows is a success holding false, not an error.
  EXPECT_FALSE(sel->step().value());
}

// A cell carries the stored type, with bytes for a text alone (embedded NUL and empty text
// included) and a value for an integer alone; nothing is converted.
TEST(Db, CellsGiveTheStoredTypeAndOnlyATextsBytes) {
  auto db = memory_db();
  // char(0) makes the NUL inside SQLite, so the SQL text itself holds none.
  auto sel = db.prepare("SELECT 'a' || char(0) || 'b', '', NULL, 42, 1.5, X'AB'");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(sel->step().value());
  // The length 3 is given because a view built from the bare literal would stop at the NUL, after
  // one byte.
  const std::pair<int, std::string_view> want[] = {{SQLITE_TEXT, std::string_view("a\0b", 3)}, {SQLITE_TEXT, ""},
                                                   {SQLITE_NULL, ""}, {SQLITE_INTEGER, ""}, {SQLITE_FLOAT, ""},
                                                   {SQLITE_BLOB, ""}};
  for (int i = 0; i < 6; ++i) {
    const auto c = sel->cell(i);
    EXPECT_EQ(c.type, want[i].first) << i;
    EXPECT_EQ(c.text, want[i].second) << i;
    EXPECT_EQ(c.integer, i == 3 ? 42 : 0) << i;
    // SQLite's own text reads can convert a value in place, so the type is asked for again after
    // the cell was read.
    EXPECT_EQ(sel->column_type(i), want[i].first) << i << ": the read left the value as it was";
  }
}

TEST(Db, BlobReads) {
  auto db = memory_db();
  auto sel = db.prepare("SELECT X'AB0001', X'', NULL, 'ab'");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(sel->step().value());
  EXPECT_EQ(sel->get_blob(0).value(), std::string("\xAB\x00\x01", 3));
  EXPECT_EQ(sel->get_blob(1).value(), "");
  // SQLite hands out a null pointer for an empty blob as well as for NULL, so the stored type has
  // to tell them apart.
  EXPECT_EQ(sel->get_opt_blob(1).value(), std::optional<std::string>(""));
  EXPECT_EQ(sel->get_opt_blob(2).value(), std::nullopt);
  // A column without an alias is named after its expression, hence the name NULL here and 'ab'
  // below.
  EXPECT_EQ(sel->get_blob(2).error(), "Invalid column type Null at index: 2, name: NULL");
  // text is not a blob
  EXPECT_EQ(sel->get_opt_blob(3).error(), "Invalid column type Text at index: 3, name: 'ab'");
}

TEST(Db, ErrorsCarrySqliteText) {
  auto db = memory_db();
  // SQLite looks up tables while preparing, so the error comes before any step.
  EXPECT_EQ(db.prepare("SELECT * FROM missing").error(), "no such table: missing");
  EXPECT_EQ(db.exec("CREATE TABLE x (").error(), "incomplete input");
  auto st = db.prepare("SELECT ?1");
  ASSERT_TRUE(st);
  st->bind(3, int64_t{1});  // out of range: reported at step
  EXPECT_EQ(st->step().error(), "column index out of range");
}

TEST(Db, TransactionRollsBackUnlessCommitted) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER)"));
  {
    // tx goes out of scope without a commit, which must undo the insert of 1.
    auto tx = velto::Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = velto::Transaction::begin(db, "BEGIN IMMEDIATE");
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // Had the first insert survived, group_concat would give both values instead of "2" alone.
  auto st = db.prepare("SELECT group_concat(a) FROM t");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->text(0), "2");
  EXPECT_FALSE(db.in_transaction());
}

TEST(Db, QuoteIdentifierDoublesQuotes) {
  EXPECT_EQ(velto::quote_identifier("plain"), "\"plain\"");
  EXPECT_EQ(velto::quote_identifier("we\"ird"), "\"we\"\"ird\"");
  auto db = memory_db();
  // SQLite is the judge here: with the inner quote not doubled, the name would end after a and the
  // statement would not parse.
  ASSERT_TRUE(db.exec("CREATE TABLE " + velto::quote_identifier("a\"b") + " (x)"));
  EXPECT_TRUE(db.execute("DELETE FROM " + velto::quote_identifier("a\"b")));
}

// execute with arguments: bound in order, the rows changed, and SQLite's text on failure.
TEST(Db, ExecuteBindsItsArgumentsInOrder) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)"));
  // The second row takes the same two arguments swapped, so the rows are (a, b) and (b, a) and the
  // count is 2.
  EXPECT_EQ(db.execute("INSERT INTO t VALUES (?1, ?2), (?2, ?1)", "a", std::optional<std::string>("b")).value(), 2);
  EXPECT_EQ(db.execute("UPDATE t SET v = ?2 WHERE k = ?1", "b", std::optional<std::string>()).value(), 1);
  // Joining with NULL gives NULL in SQL, so ifnull is needed for the row of b to show up as text.
  auto st = db.prepare("SELECT k || '=' || ifnull(v, 'NULL') FROM t ORDER BY k");
  std::vector<std::string> rows;
  while (st->step().value()) rows.push_back(st->text(0));
  EXPECT_EQ(rows, (std::vector<std::string>{"a=b", "b=NULL"}));

  auto dup = db.execute("INSERT INTO t VALUES (?1, ?2)", "a", "c");
  ASSERT_FALSE(dup);
  // Only part of the message is matched, as SQLite adds the table and column after it.
  EXPECT_NE(dup.error().find("UNIQUE constraint failed"), std::string::npos) << dup.error();
  auto bad = db.execute("INSERT INTO nowhere VALUES (?1)", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: nowhere");
  // Two parameters and three arguments: the surplus one must fail the call rather than be ignored.
  EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?1, ?2)", "x", "y", "one too many"));
}

TEST(Ids, PrefixAndHexDigits) {
  auto db = memory_db();
  // The draw functions share one signature, so a new kind of id needs only another row with its
  // prefix and digit count.
  struct Case { velto::Result<std::string> (*draw)(velto::Db&); const char* pattern; };
  const Case cases[] = {
      {velto::draw_action_id, "^act_[0-9a-f]{12}$"},
      {velto::draw_endpoint_id, "^ep_[0-9a-f]{12}$"},
      {velto::draw_suggestion_id, "^sug_[0-9a-f]{12}$"},
      {velto::draw_connection_id, "^conn_[0-9a-f]{16}$"},
  };
  for (const auto& c : cases) {
    auto a = c.draw(db), b = c.draw(db);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, std::regex(c.pattern))) << *a;
    EXPECT_NE(*a, *b);
  }
}

TEST(Json, CompactSortedAndUnescaped) {
  velto::Json j = {{"b", 1}, {"a", "ü→"}, {"c", {{"z", nullptr}, {"y", true}}}};
  EXPECT_EQ(velto::json_text(j), R"({"a":"ü→","b":1,"c":{"y":true,"z":null}})");
  // The ordered kind keeps insertion order, so z stays ahead of a.
  velto::OrderedJson o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(velto::json_text(o), R"({"z":1,"a":2})");
  // invalid UTF-8 is replaced, never thrown
  velto::Json bad = std::string("a\xff");
  // 0xFF never occurs in UTF-8; the three bytes EF BF BD that replace it are U+FFFD.
  EXPECT_EQ(velto::json_text(bad), "\"a\xEF\xBF\xBD\"");
  EXPECT_FALSE(velto::parse_json("{").has_value());
}

TEST(Json, InsertStringSkipsEmptyAndAbsent) {
  // Starts with a value in place, to show that an empty or absent string neither overwrites nor
  // removes it.
  velto::Json obj = {{"k", "old"}};
  velto::insert_string(obj, "k", std::string());
  velto::insert_string(obj, "k", std::nullopt);
  EXPECT_EQ(obj["k"], "old");
  velto::insert_string(obj, "k", std::string("new"));
  velto::insert_string(obj, "n", std::string("x"));
  EXPECT_EQ(velto::json_text(obj), R"({"k":"new","n":"x"})");
}

}  // namespace
