#include "local_state/row_reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using local_state::ColumnKind;
using local_state::JsonColumn;
using velto::Json;

// One row of one SELECT over an in-memory database, stepped onto its first row.
class OneRow {
 public:
  explicit OneRow(const std::string& select) {
    auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db) << db.error();
    db_ = std::move(*db);
    auto st = db_.prepare(select);
    EXPECT_TRUE(st) << st.error() << " in " << select;
    st_ = std::move(*st);
    auto row = st_.step();
    EXPECT_TRUE(row && *row) << select;
  }
  const velto::Stmt& st() const { return st_; }

 private:
  velto::Db db_;
  velto::Stmt st_;
};

// Each stored type against each lenient and strict single-column read: NULL, an integer,
// zero, a real, text, JSON text, a blob and JSON text nested too deep.
TEST(ColumnReads, EachStoredTypeReadsAsTheReadSays) {
  struct Case {
    const char* value;
    std::optional<bool> flag;             // none: the read fails
    int64_t or_zero;
    std::optional<std::string> or_empty;  // none: the read fails
    Json text;
    Json json;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Case> cases = {
      {"NULL", std::nullopt, 0, "", nullptr, nullptr},
      {"7", true, 7, std::nullopt, nullptr, nullptr},
      {"0", false, 0, std::nullopt, nullptr, nullptr},
      {"1.5", std::nullopt, 0, std::nullopt, nullptr, nullptr},
      {"'12'", std::nullopt, 0, "12", "12", 12},
      {"''", std::nullopt, 0, "", "", nullptr},
      {"'{\"a\":1}'", std::nullopt, 0, "{\"a\":1}", "{\"a\":1}", Json{{"a", 1}}},
      {"'{\"a\":1} trailing'", std::nullopt, 0, "{\"a\":1} trailing", "{\"a\":1} trailing", nullptr},
      {"X'7B7D'", std::nullopt, 0, std::nullopt, nullptr, nullptr},
      // JSON text nested deeper than the bound: 100,000 '[' then as many ']'.
      {"replace(hex(zeroblob(100000)), '00', '[') || replace(hex(zeroblob(100000)), '00', ']')", std::nullopt, 0, deep,
       deep, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    OneRow row(std::string("SELECT ") + c.value);
    auto flag = local_state::get_flag(row.st(), 0);
    EXPECT_EQ(flag ? std::optional(*flag) : std::nullopt, c.flag);
    EXPECT_EQ(local_state::int64_or_zero(row.st(), 0), c.or_zero);
    auto text = local_state::get_text_or_empty(row.st(), 0);
    EXPECT_EQ(text ? std::optional(*text) : std::nullopt, c.or_empty);
    EXPECT_EQ(local_state::text_or_null(row.st(), 0), c.text);
    EXPECT_EQ(local_state::stored_json(row.st(), 0), c.json);
  }
}

TEST(ColumnReads, ATableOfColumnsReadsIntoMembersInOrder) {
  constexpr JsonColumn kColumns[] = {{"id", ColumnKind::text},     {"note", ColumnKind::opt_text},
                                     {"count", ColumnKind::int64}, {"since", ColumnKind::opt_int64},
                                     {"on", ColumnKind::flag},     {"off", ColumnKind::flag}};
  OneRow row("SELECT 'a1', NULL, 3, 40, 2, 0");
  Json out = Json::object();
  out["kept"] = true;
  auto read = local_state::read_json_columns(row.st(), kColumns, out);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(out, (Json{{"kept", true}, {"id", "a1"}, {"note", nullptr}, {"count", 3}, {"since", 40}, {"on", true},
                       {"off", false}}));
}

// Every kind refuses a stored type that does not fit it, and the error names the first such
// column even when a later one is wrong too.
TEST(ColumnReads, ATableOfColumnsFailsOnTheFirstColumnOfTheWrongType) {
  struct Case {
    ColumnKind kind;
    const char* bad;
  };
  const std::vector<Case> cases = {{ColumnKind::text, "NULL"},     {ColumnKind::text, "5"},
                                   {ColumnKind::opt_text, "5"},    {ColumnKind::int64, "NULL"},
                                   {ColumnKind::int64, "'5'"},     {ColumnKind::opt_int64, "2.5"},
                                   {ColumnKind::flag, "NULL"},     {ColumnKind::flag, "'yes'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    const JsonColumn columns[] = {{"ok", ColumnKind::text}, {"bad", c.kind}, {"late", ColumnKind::int64}};
    OneRow row(std::string("SELECT 'fine' AS ok, ") + c.bad + " AS bad, 'x' AS late");
    Json out = Json::object();
    auto read = local_state::read_json_columns(row.st(), columns, out);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("name: bad"), std::string::npos) << read.error();
    EXPECT_EQ(out, (Json{{"ok", "fine"}}));
  }
}

}  // namespace

namespace {

// The first row of a bound query: none without a row, the reader's value or error with one,
// and SQLite's text when the statement cannot run.
TEST(FirstRow, NoneWithoutARowAndTheReadersAnswerWithOne) {
  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->execute("CREATE TABLE t (k TEXT, v)"));
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES ('a', 'one'), ('b', NULL), ('c', 3)"));
  const std::string sql = "SELECT v FROM t WHERE k = ?1";
  struct Case {
    const char* key;
    bool ok;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"a", true, "one"},
      {"b", true, std::nullopt},  // NULL reads as none
      {"c", false, std::nullopt},  // an integer is the strict read's error
      {"z", true, std::nullopt},  // no row
  };
  for (const auto& c : cases) {
    auto got = local_state::first_row(*db, sql, local_state::first_opt_text, std::string(c.key));
    ASSERT_EQ(got.has_value(), c.ok) << c.key;
    if (c.ok) {
      EXPECT_EQ(*got, c.value) << c.key;
    }
  }
  auto bad = local_state::first_row(*db, "SELECT v FROM missing WHERE k = ?1", local_state::first_opt_text,
                                    std::string("a"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no such table: missing"), std::string::npos) << bad.error();
}

// One step of a statement, read strictly as text: a NULL or an integer is the column's
// error, no row is none.
TEST(FirstRow, TheStrictTextOfAStepTakenOnce) {
  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  const std::vector<std::pair<const char*, Json>> cases = {
      {"SELECT 'one'", "one"}, {"SELECT NULL", "error"}, {"SELECT 3", "error"}, {"SELECT 'one' WHERE 0", nullptr}};
  for (const auto& [select, want] : cases) {
    auto st = db->prepare(select);
    ASSERT_TRUE(st) << st.error();
    auto got = local_state::step_first_row(*st, local_state::first_required_text);
    EXPECT_EQ(!got ? Json("error") : *got ? Json(**got) : Json(nullptr), want) << select;
  }
}

// Best-effort rows: an unreadable row is left out, and a step that fails ends the rows with
// those read before it.
TEST(ReadableRows, LeaveOutWhatCannotBeReadAndStopAtAFailingStep) {
  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->execute("CREATE TABLE t (n)"));
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1), ('two'), (3), (4), (5)"));
  struct Case {
    const char* sql;
    std::vector<int64_t> rows;
  };
  const Case cases[] = {
      {"SELECT n FROM t ORDER BY rowid", {1, 3, 4, 5}},
      // abs() of the smallest integer overflows: the fourth step fails.
      {"SELECT CASE WHEN n = 4 THEN abs(-9223372036854775807 - 1) ELSE n END FROM t ORDER BY rowid", {1, 3}},
      {"SELECT n FROM t WHERE 0", {}},
  };
  for (const auto& c : cases) {
    auto st = db->prepare(c.sql);
    ASSERT_TRUE(st) << st.error();
    auto rows = local_state::readable_rows<std::vector<int64_t>>(*st, [](const velto::Stmt& r) { return r.get_int64(0); });
    EXPECT_EQ(rows, c.rows) << c.sql;
  }
}

}  // namespace
