/*
 * Runs the connection functions against the database that the base fixture supplies as db_, and
 * checks rows, JSON, error texts and browser plans. Tests make connections through add_connection,
 * then force timestamps, statuses and sources with plain SQL, so a state need not be reached
 * through the functions under test. Results are mostly read back with raw SELECTs, which keeps a
 * faulty listing from hiding a faulty write. The plan tests at the end build on the same helpers.
 * Order matters within a test, because later steps often rely on rows that earlier ones left
 * behind.
 */
#include "local_state/connections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "local_state/open.h"
#include "local_state/plans.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using local_state::ConnectionUpdate;

// Helpers shared by the connection and plan tests. They write straight to the tables, so they can
// also build states that the functions refuse to produce, such as a connection whose sources
// include a NULL profile.
class Connections : public store_tests::StoreTest {
 protected:
  // Adds a connection and returns its id. The creation time is fixed by the caller because several
  // functions choose between rows by age, and two rows added within the same second could
  // otherwise tie.
  std::string add(const std::string& platform, const std::string& created_at = "2024-01-01 00:00:00",
                  const std::string& method = "extension") {
    auto c = local_state::add_connection(db_, platform, method, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(c) << c.error();
    // The old updated_at gives later checks a value that a fresh timestamp cannot equal. The
    // placeholders are numbered, so the id is the first parameter although created_at comes first
    // in the text.
    sql("UPDATE connections SET created_at = ?2, updated_at = '2000-01-01 00:00:00' WHERE id = ?1", {c->id, created_at});
    return c->id;
  }

  // Binds params[i] to placeholder ?i+1 and runs one statement. A failing ASSERT here returns from
  // this helper only; the calling test goes on, with the failure recorded.
  void sql(const std::string& text, const std::vector<std::optional<std::string>>& params = {}) {
    auto st = db_.prepare(text);
    ASSERT_TRUE(st) << st.error();
    for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    auto r = st->run();
    ASSERT_TRUE(r) << text << ": " << r.error();
  }

  // Reads the first column of the first row. No row, or a failed step, gives nullopt, while an SQL
  // NULL gives the text "NULL", so a test can tell a missing row from an empty column.
  std::optional<std::string> value(const std::string& text, const std::vector<std::optional<std::string>>& params = {}) {
    auto st = db_.prepare(text);
    EXPECT_TRUE(st) << st.error();
    for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    if (!st->step().value_or(false)) return std::nullopt;
    return st->is_null(0) ? std::optional<std::string>("NULL") : st->opt_text(0);
  }

  // The column name is joined into the text because SQL placeholders can stand for values but not
  // for identifiers. A deleted connection reads as "(no row)".
  std::string column(const std::string& id, const std::string& name) {
    return value("SELECT " + name + " FROM connections WHERE id = ?1", {id}).value_or("(no row)");
  }

  // Inserts a source row as given. Nothing here clears an existing primary, so the caller decides
  // how many rows carry the mark.
  void source(const std::string& id, const std::optional<std::string>& profile, int primary,
              const std::optional<std::string>& account = std::nullopt) {
    sql("INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary) VALUES (?1, ?2, ?3, ?4)",
        {id, profile, account, std::to_string(primary)});
  }

  // "profile:primary" of each source, by profile.
  std::vector<std::string> sources(const std::string& id) {
    // A NULL profile is shown as the word NULL, and the ordering lets tests compare whole vectors:
    // p2 inserted before p1 still gives p1 first.
    auto st = db_.prepare(
        "SELECT COALESCE(chrome_profile_id, 'NULL'), is_primary FROM connection_sources WHERE connection_id = ?1 "
        "ORDER BY 1");
    st->bind(1, id);
    std::vector<std::string> out;
    while (st->step().value_or(false)) out.push_back(st->text(0) + ":" + std::to_string(st->int64(1)));
    return out;
  }

  // Passing nullopt as the connection stores a conversation that belongs to no connection, which
  // the counting tests use as a row that must be left out.
  void conversation(const std::string& platform, const std::string& conversation_id,
                    const std::optional<std::string>& connection_id) {
    sql("INSERT INTO conversations (platform, conversation_id, connection_id) VALUES (?1, ?2, ?3)",
        {platform, conversation_id, connection_id});
  }
};

TEST_F(Connections, AddGivesAPendingRecord) {
  auto c = local_state::add_connection(db_, "slack", "extension", "Work", "job", "acme");
  ASSERT_TRUE(c) << c.error();
  // regex_match has to cover the whole string, so a longer or shorter id, or one with uppercase
  // hex digits, fails.
  EXPECT_TRUE(std::regex_match(c->id, std::regex("conn_[0-9a-f]{16}"))) << c->id;
  EXPECT_EQ(c->platform, "slack");
  EXPECT_EQ(c->status, "pending");
  EXPECT_EQ(c->method, "extension");
  EXPECT_TRUE(c->enabled);
  EXPECT_EQ(c->label, "Work");
  EXPECT_EQ(c->category, "job");
  EXPECT_EQ(c->workspace_hint, "acme");
  // These four describe the account behind the connection. add_connection takes none of them, so
  // they are empty on a new record.
  EXPECT_EQ(c->external_id, std::nullopt);
  EXPECT_EQ(c->handle, std::nullopt);
  EXPECT_EQ(c->display_name, std::nullopt);
  EXPECT_EQ(c->profile_url, std::nullopt);
  EXPECT_TRUE(c->created_at && c->updated_at);

  auto local = local_state::add_connection(db_, "slack", "local", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->method, "local");
  EXPECT_NE(local->id, c->id);
  // Adding does not look for an existing row: a second slack connection stands beside the first.
  EXPECT_EQ(value("SELECT COUNT(*) FROM connections WHERE platform = 'slack'"), "2");

  // The 14 keys are the twelve fields checked above plus the two timestamps. Empty fields are
  // written as null rather than dropped; at() would throw on a missing key.
  velto::Json j = *local;
  EXPECT_EQ(j.size(), 14u);
  EXPECT_TRUE(j.at("externalId").is_null());
  EXPECT_TRUE(j.at("label").is_null());
  EXPECT_EQ(j.at("enabled"), true);
  EXPECT_EQ(j.at("method"), "local");
}

// Expects platforms in alphabetical order and, within one, the oldest connection first. The email
// row is the newest of the three yet comes first, and slack_new is inserted before slack_old, so
// neither insertion order nor age alone gives the expected list.
TEST_F(Connections, ListingOrderSourcesAndCounts) {
  const auto slack_new = add("slack", "2024-03-01 00:00:00");
  const auto slack_old = add("slack", "2024-01-01 00:00:00");
  const auto email = add("email", "2024-05-01 00:00:00");
  // A stored value other than 0 and 1 still has to read as enabled.
  sql("UPDATE connections SET enabled = 5 WHERE id = ?1", {email});
  source(slack_old, "p1", 1, "A1");
  source(slack_old, "p2", 0);
  conversation("slack", "C1", slack_old);
  conversation("slack", "C2", slack_old);
  // C3 is on the same platform but has no connection, so slack_old must count 2 and slack_new 0.
  // Counting by platform would give 3.
  conversation("slack", "C3", std::nullopt);

  auto list = local_state::list_connections(db_);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].record.id, email);
  EXPECT_EQ((*list)[1].record.id, slack_old);
  EXPECT_EQ((*list)[2].record.id, slack_new);
  EXPECT_TRUE((*list)[0].record.enabled);
  EXPECT_EQ((*list)[1].conversation_count, 2);
  EXPECT_EQ((*list)[2].conversation_count, 0);
  EXPECT_TRUE((*list)[2].sources.empty());
  ASSERT_EQ((*list)[1].sources.size(), 2u);

  // The 14 record keys plus sources and conversationCount make 16, all on one level.
  velto::Json j = (*list)[1];
  EXPECT_EQ(j.size(), 16u);
  EXPECT_EQ(j.at("conversationCount"), 2);
  EXPECT_EQ(j.at("createdAt"), "2024-01-01 00:00:00");
  // Picks the p1 entry wherever it stands, as this test does not fix the order of the sources.
  auto p1 = j.at("sources").at(0).at("chromeProfileId") == "p1" ? j.at("sources").at(0) : j.at("sources").at(1);
  // Comparing the whole object also catches extra keys. lastFetched is null because the source
  // helper does not write that column.
  EXPECT_EQ(p1, velto::Json::parse(R"({"accountId":"A1","chromeProfileId":"p1","isPrimary":true,"lastFetched":null})"));
  // A connection without sources gives an empty array, not null, so a reader can loop over it
  // without a check.
  EXPECT_EQ(velto::Json((*list)[2]).at("sources"), velto::Json::array());
}

// An absent field, or one given as null, keeps its stored value, while an empty string is written.
// No update can therefore set a field back to NULL.
TEST_F(Connections, UpdateWritesOnlyWhatIsGiven) {
  const auto id = add("slack");
  sql("UPDATE connections SET label = 'L', category = 'C', workspace_hint = 'w' WHERE id = ?1", {id});

  struct Case {
    std::string update;
    std::vector<std::pair<std::string, std::string>> expect;  // column, value after
  };
  // The cases run in order on one row, each starting from what the last one left. The second
  // expects enabled 0 only because the first wrote it, and the final all-null array still finds
  // "Arr" and "paused". Reordering them means working out the expected values again.
  const Case cases[] = {
      {R"({"enabled":false})", {{"enabled", "0"}, {"label", "L"}, {"status", "pending"}, {"category", "C"}}},
      {R"({"unknown":1})", {{"enabled", "0"}, {"label", "L"}, {"workspace_hint", "w"}}},
      {R"({"status":"active","label":null})", {{"status", "active"}, {"label", "L"}}},
      {R"({"label":"New","category":"Cat","enabled":true,"status":"x","workspaceHint":"beta"})",
       {{"label", "New"}, {"category", "Cat"}, {"enabled", "1"}, {"status", "x"}, {"workspace_hint", "beta"}}},
      {R"({"label":""})", {{"label", ""}, {"category", "Cat"}}},
      // The array form: the five fields in the record's order, null leaving one as it is.
      {R"(["Arr",null,false,"paused","gamma"])",
       {{"label", "Arr"}, {"category", "Cat"}, {"enabled", "0"}, {"status", "paused"}, {"workspace_hint", "gamma"}}},
      {R"([null,null,null,null,null])", {{"label", "Arr"}, {"status", "paused"}}},
  };
  for (const auto& c : cases) {
    // Put back before each case, so the check below shows that this very update touched the row.
    // Even an update with just an unknown key, or with five nulls, has to renew updated_at.
    sql("UPDATE connections SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", {id});
    auto u = local_state::parse_connection_update(velto::Json::parse(c.update));
    ASSERT_TRUE(u) << u.error();
    ASSERT_TRUE(local_state::update_connection(db_, id, *u)) << c.update;
    for (const auto& [col, v] : c.expect) EXPECT_EQ(column(id, col), v) << c.update << " " << col;
    EXPECT_NE(column(id, "updated_at"), "2000-01-01 00:00:00") << c.update;
  }

  // Types are not converted: the number 1 and the text "true" are both refused for enabled. A null
  // inside the object or array means "leave as is", but a bare null is no update at all. An array
  // of the wrong length is refused whole, so values cannot slip into the wrong field.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"label":3})", R"(Connection update: "label" must be a string)"},
      {R"({"enabled":"true"})", R"(Connection update: "enabled" must be a boolean)"},
      {R"({"enabled":1})", R"(Connection update: "enabled" must be a boolean)"},
      {R"({"status":[]})", R"(Connection update: "status" must be a string)"},
      {"[]", "Connection update: an array must hold 5 values, not 0"},
      {R"(["a","b",true,"s"])", "Connection update: an array must hold 5 values, not 4"},
      {R"(["a","b",true,"s","w","x"])", "Connection update: an array must hold 5 values, not 6"},
      {R"(["a","b","yes","s","w"])", R"(Connection update: "enabled" must be a boolean)"},
      {"\"label\"", "Connection update must be an object or an array of 5 values"},
      {"null", "Connection update must be an object or an array of 5 values"},
  };
  for (const auto& [text, why] : bad) {
    auto u = local_state::parse_connection_update(velto::Json::parse(text));
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error(), why) << text;
  }
  // an id that does not exist is not an error
  EXPECT_TRUE(local_state::update_connection(db_, "conn_missing", ConnectionUpdate{.label = "x"}));
  // These statements match no row, and matching nothing counts as success. Callers cannot use the
  // result to learn whether the connection exists.
  EXPECT_TRUE(local_state::remove_connection(db_, "conn_missing"));
  EXPECT_TRUE(local_state::set_primary_source(db_, "conn_missing", "p1"));
}

// remove_connection marks the row as disconnected and disabled but deletes nothing: its source and
// conversation are still listed. remove_browser_and_connections, tested further down, does delete
// rows.
TEST_F(Connections, RemovalIsSoft) {
  const auto id = add("linkedin");
  source(id, "p1", 1);
  conversation("linkedin", "C1", id);
  ASSERT_TRUE(local_state::remove_connection(db_, id));
  auto list = local_state::list_connections(db_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].record.status, "disconnected");
  EXPECT_FALSE((*list)[0].record.enabled);
  EXPECT_EQ((*list)[0].sources.size(), 1u);
  EXPECT_EQ((*list)[0].conversation_count, 1);
}

TEST_F(Connections, PrimarySource) {
  const auto id = add("slack");
  source(id, "p1", 1);
  source(id, "p2", 0);
  ASSERT_TRUE(local_state::set_primary_source(db_, id, "p2"));
  EXPECT_EQ(sources(id), (std::vector<std::string>{"p1:0", "p2:1"}));
  // p9 serves no source of this connection. The old mark is cleared before the new one is set, so
  // an unknown profile leaves the connection with no primary, and the call still succeeds.
  ASSERT_TRUE(local_state::set_primary_source(db_, id, "p9"));
  EXPECT_EQ(sources(id), (std::vector<std::string>{"p1:0", "p2:0"}));
}

// Changing the primary takes two writes, clearing and then marking. The second is made to fail
// here to show that the first is undone with it.
TEST_F(Connections, PrimaryChangeIsOneTransaction) {
  const auto id = add("slack");
  source(id, "p1", 1);
  source(id, "p2", 0);
  // The trigger fires only when a row is set to 1, so clearing to 0 goes through and the failure
  // falls between the two writes. The "set primary" prefix in the error confirms which step
  // failed.
  exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF is_primary ON connection_sources WHEN NEW.is_primary = 1 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = local_state::set_primary_source(db_, id, "p2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to set primary: refused");
  EXPECT_EQ(sources(id), (std::vector<std::string>{"p1:1", "p2:0"}));  // the old primary stays
  // A transaction left open after the error would make the next BEGIN on this handle fail.
  EXPECT_FALSE(db_.in_transaction());
}

// Renaming tables away makes each function fail inside SQLite, which shows the prefix that each
// one puts before the database's own message.
TEST_F(Connections, FailureTexts) {
  const auto id = add("slack");
  // Only the sources table goes at first. Listing reads connections before sources, so with both
  // tables gone it would stop at the first query and the sources error could not be seen.
  sql("ALTER TABLE connection_sources RENAME TO cs_gone");
  auto listed = local_state::list_connections(db_);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("Failed to prepare sources query: no such table")) << listed.error();
  auto primary = local_state::set_primary_source(db_, id, "p1");
  ASSERT_FALSE(primary);
  EXPECT_TRUE(primary.error().starts_with("Failed to clear primary: ")) << primary.error();

  sql("ALTER TABLE connections RENAME TO c_gone");
  struct Case {
    std::string name;
    std::string error;
    std::string prefix;
  };
  // The calls run while the array is being built, so both tables must already be renamed at this
  // point. The empty update fails too, since it still writes to the row. ensure_declared reports
  // with the same prefix as add_connection.
  const Case cases[] = {
      {"add", local_state::add_connection(db_, "x", "extension", {}, {}, {}).error(), "Failed to add connection: "},
      {"list", local_state::list_connections(db_).error(), "Failed to prepare connections query: "},
      {"update", local_state::update_connection(db_, id, {}).error(), "Failed to update connection: "},
      {"remove", local_state::remove_connection(db_, id).error(), "Failed to remove connection: "},
      {"reconnecting", local_state::mark_connection_reconnecting(db_, "whatsapp").error(),
       "mark whatsapp reconnecting: "},
      {"disconnect email", local_state::disconnect_email_connection(db_, "a@b").error(), "disconnect email: "},
      {"disconnect calendar", local_state::disconnect_calendar_connection(db_, "a@b").error(),
       "disconnect calendar: "},
      {"active email", local_state::active_email_addresses(db_).error(), "prepare active email: "},
      {"active calendar", local_state::active_calendar_addresses(db_).error(), "prepare active cal: "},
      {"local", local_state::ensure_local_connection(db_, "email", "a@b", "Gmail", "a@b", "email:a@b").error(),
       "local connection lookup: "},
      {"declare for source", local_state::ensure_declared_for_source(db_, "x", "extension", "X", "p1").error(),
       "source declaration lookup failed: "},
      {"target", local_state::target_pending_connection(db_, id, "p1").error(), "connection target lookup failed: "},
      {"ensure declared", local_state::ensure_declared(db_, "x", "local", "X").error(), "Failed to add connection: "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.error.starts_with(c.prefix)) << c.name << ": " << c.error;
    // The database's own message has to survive behind the prefix.
    EXPECT_NE(c.error.find("no such table"), std::string::npos) << c.name << ": " << c.error;
  }
}

// Calling it again must not add a second row, so it can be repeated freely.
TEST_F(Connections, EnsureDeclared) {
  ASSERT_TRUE(local_state::ensure_declared(db_, "imessage", "local", "iMessage"));
  ASSERT_TRUE(local_state::ensure_declared(db_, "imessage", "local", "iMessage"));
  // Joins count, status, method and label into one text: 1, pending, local and iMessage.
  EXPECT_EQ(value("SELECT COUNT(*) || status || method || label FROM connections WHERE platform = 'imessage'"),
            "1pendinglocaliMessage");
  // A disconnected row still counts as declared, so no new one is made. ensure_declared_for_source
  // differs here: it adds a fresh row beside a disconnected one.
  sql("UPDATE connections SET status = 'disconnected'");
  ASSERT_TRUE(local_state::ensure_declared(db_, "imessage", "local", "iMessage"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM connections"), "1");
}

TEST_F(Connections, EnsureLocalConnection) {
  // After the platform come the address, the label, the display name and the account id. The
  // address is also stored as the handle, and the account id goes to the source row.
  auto first = local_state::ensure_local_connection(db_, "email", "ann@x.org", "Gmail", "ann@x.org", "email:ann@x.org");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(column(*first, "method"), "local");
  EXPECT_EQ(column(*first, "status"), "active");
  EXPECT_EQ(column(*first, "handle"), "ann@x.org");
  EXPECT_EQ(column(*first, "label"), "Gmail");
  EXPECT_EQ(sources(*first), (std::vector<std::string>{"local:1"}));
  // Set back so that the check after the loop can tell that the repeated calls renewed it.
  sql("UPDATE connection_sources SET last_fetched = '2000-01-01 00:00:00'");

  struct Case {
    std::string before;
    std::string after;
  };
  // A repeated call revives a disconnected connection but leaves reconnecting as it is. In all
  // three cases the row is enabled again, while the label and display name already stored win over
  // the new ones.
  for (const auto& c : {Case{"active", "active"}, Case{"disconnected", "active"}, Case{"reconnecting", "reconnecting"}}) {
    sql("UPDATE connections SET status = ?1, enabled = 0, label = 'Mine', display_name = 'Kept'", {c.before});
    auto again = local_state::ensure_local_connection(db_, "email", "ann@x.org", "Other", "New", "email:2");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(column(*first, "status"), c.after) << c.before;
    EXPECT_EQ(column(*first, "enabled"), "1") << c.before;
    EXPECT_EQ(column(*first, "display_name"), "Kept") << c.before;
    EXPECT_EQ(column(*first, "label"), "Mine") << c.before;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM connections"), "1");
  // The source row is reused, not doubled, but its account id follows the latest call.
  EXPECT_EQ(sources(*first), (std::vector<std::string>{"local:1"}));
  EXPECT_EQ(value("SELECT account_id FROM connection_sources"), "email:2");
  EXPECT_NE(value("SELECT last_fetched FROM connection_sources"), "2000-01-01 00:00:00");

  // a NULL display name is filled; another source makes the local one secondary
  sql("UPDATE connections SET display_name = NULL");
  // With its sources deleted and p1 put in as primary, the local source has to be created anew. It
  // must come in as secondary, or the connection would have two primaries.
  sql("DELETE FROM connection_sources");
  source(*first, "p1", 1);
  ASSERT_TRUE(local_state::ensure_local_connection(db_, "email", "ann@x.org", "Gmail", "Ann", "email:ann@x.org"));
  EXPECT_EQ(column(*first, "display_name"), "Ann");
  EXPECT_EQ(sources(*first), (std::vector<std::string>{"local:0", "p1:1"}));
}

// Covers the choice between relabelling an existing row and adding one, which depends on the
// profile, on the status and on whether a declaration already has a source.
TEST_F(Connections, EnsureDeclaredForSource) {
  // a profile that already serves a connection of the platform relabels the newest one
  const auto older = add("slack", "2024-01-01 00:00:00");
  const auto newer = add("slack", "2024-02-01 00:00:00");
  source(older, "p1", 1);
  source(newer, "p1", 1);
  ASSERT_TRUE(local_state::ensure_declared_for_source(db_, "slack", "extension", "  Work  ", "p1"));
  // The label is trimmed before it replaces the old one. A label of blanks, as in the next call,
  // leaves the stored one alone.
  EXPECT_EQ(column(newer, "label"), "Work");
  EXPECT_EQ(column(older, "label"), "NULL");
  ASSERT_TRUE(local_state::ensure_declared_for_source(db_, "slack", "extension", "   ", "p1"));
  EXPECT_EQ(column(newer, "label"), "Work");
  EXPECT_EQ(value("SELECT COUNT(*) FROM connections"), "2");
  // ... but not a disconnected one
  sql("UPDATE connections SET status = 'disconnected'");
  ASSERT_TRUE(local_state::ensure_declared_for_source(db_, "slack", "extension", "Again", "p1"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM connections"), "3");
  // Leaving out the two known ids singles out the new row; its label and status run together as
  // "Again" and "pending".
  EXPECT_EQ(value("SELECT label || status FROM connections WHERE id NOT IN (?1, ?2)", {older, newer}), "Againpending");

  // without a profile: the oldest unsourced pending declaration is relabelled, nothing bound
  ASSERT_TRUE(db_.exec("DELETE FROM connections; DELETE FROM connection_sources"));
  const auto a = add("linkedin", "2024-01-01 00:00:00");
  const auto b = add("linkedin", "2024-02-01 00:00:00");
  ASSERT_TRUE(local_state::ensure_declared_for_source(db_, "linkedin", "extension", "LinkedIn", std::nullopt));
  EXPECT_EQ(column(a, "label"), "LinkedIn");
  EXPECT_EQ(column(b, "label"), "NULL");
  EXPECT_EQ(value("SELECT COUNT(*) FROM connection_sources"), "0");
  // with a profile it is bound to it as well
  ASSERT_TRUE(local_state::ensure_declared_for_source(db_, "linkedin", "extension", "LinkedIn", "p7"));
  // The first call bound nothing, so a was still the oldest declaration without a source and is
  // picked again.
  EXPECT_EQ(sources(a), (std::vector<std::string>{"p7:1"}));

  // "local" creates the declaration, then refuses to bind it
  auto refused = local_state::ensure_declared_for_source(db_, "tinder", "extension", " Tinder ", "local");
  // The call fails although a row was written: creating the declaration and binding it are not
  // undone together. A caller that sees this error may still find a new pending connection.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A Chrome profile id is required");
  // A new declaration keeps the spaces around its label, unlike a relabelled one. The expected
  // text is " Tinder " followed by "pending".
  EXPECT_EQ(value("SELECT label || status FROM connections WHERE platform = 'tinder'"), " Tinder pending");
}

// Targeting replaces the whole set of sources with one primary. A refused call must leave both old
// sources exactly as they were.
TEST_F(Connections, TargetPendingConnection) {
  struct Case {
    std::string status;
    std::string profile;
    std::optional<std::string> error;
    std::vector<std::string> sources;
  };
  const std::string kRefused = "Only pending or needs_session connections can change browser target";
  const std::string kNeedsProfile = "A Chrome profile id is required";
  // The profile is trimmed before it is checked, so "  p1 \t" binds p1, while " local " is refused
  // just like blanks. Of the statuses tried, only pending and needs_session may change their
  // browser.
  const Case cases[] = {
      {"pending", "  p1 \t", std::nullopt, {"p1:1"}},
      {"needs_session", "p2", std::nullopt, {"p2:1"}},
      {"pending", "", kNeedsProfile, {"old:0", "other:1"}},
      {"pending", "   ", kNeedsProfile, {"old:0", "other:1"}},
      {"pending", " local ", kNeedsProfile, {"old:0", "other:1"}},
      {"active", "p1", kRefused, {"old:0", "other:1"}},
      {"reconnecting", "p1", kRefused, {"old:0", "other:1"}},
      {"disconnected", "p1", kRefused, {"old:0", "other:1"}},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables, since a successful one would otherwise leave its new
    // source for the next.
    ASSERT_TRUE(db_.exec("DELETE FROM connections; DELETE FROM connection_sources"));
    const auto id = add("linkedin");
    sql("UPDATE connections SET status = ?1", {c.status});
    source(id, "old", 0, "A");
    source(id, "other", 1);
    auto r = local_state::target_pending_connection(db_, id, c.profile);
    if (c.error) {
      ASSERT_FALSE(r) << c.status << "/" << c.profile;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(sources(id), c.sources) << c.status << "/" << c.profile;
    // Choosing a browser does not move the connection on; its status stays the same whether the
    // call succeeds or not.
    EXPECT_EQ(column(id, "status"), c.status);
  }
  auto missing = local_state::target_pending_connection(db_, "conn_nope", "p1");
  // Unlike update and remove, an unknown id is an error here, because the status has to be read
  // before anything is written.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Connection conn_nope not found");
}

TEST_F(Connections, ReconnectingAndDisconnecting) {
  const auto active = add("whatsapp");
  const auto off = add("whatsapp");
  const auto gone = add("whatsapp");
  const auto other = add("imessage");
  // Makes all four active first, so that the next two statements each change a single property:
  // off is active but disabled, and gone is enabled but disconnected.
  sql("UPDATE connections SET status = 'active'");
  sql("UPDATE connections SET enabled = 0 WHERE id = ?1", {off});
  sql("UPDATE connections SET status = 'disconnected' WHERE id = ?1", {gone});
  auto n = local_state::mark_connection_reconnecting(db_, "whatsapp");
  ASSERT_TRUE(n) << n.error();
  // The result is the number of rows changed: one of the three whatsapp rows is both active and
  // enabled.
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(column(active, "status"), "reconnecting");
  EXPECT_EQ(column(off, "status"), "active");
  EXPECT_EQ(column(gone, "status"), "disconnected");
  EXPECT_EQ(column(other, "status"), "active");
  // The row is now reconnecting, no longer active, so a second call changes nothing. The -1 keeps
  // a failed call from passing as a count of 0.
  EXPECT_EQ(local_state::mark_connection_reconnecting(db_, "whatsapp").value_or(-1), 0);

  // active addresses: bound, active and enabled only
  ASSERT_TRUE(db_.exec("DELETE FROM connections"));
  // Both platforms get the same addresses, so a query or a disconnect that forgot the platform
  // would show up in the other list.
  for (const char* platform : {"email", "calendar"}) {
    for (const char* address : {"a@x", "b@x", "c@x", "d@x"}) {
      sql("INSERT INTO connections (id, platform, external_id, status, method) VALUES (?1, ?2, ?3, 'active', 'local')",
          {std::string(platform) + address, platform, address});
    }
    // This row is active but has no address, and the next has an address but is not given the
    // active status. Neither may appear in the lists.
    sql("INSERT INTO connections (id, platform, status) VALUES (?1, ?2, 'active')", {std::string(platform) + "nil", platform});
    sql("INSERT INTO connections (id, platform, external_id) VALUES (?1, ?2, 'p@x')", {std::string(platform) + "p", platform});
    sql("UPDATE connections SET enabled = 0 WHERE platform = ?1 AND external_id = 'c@x'", {platform});
  }
  ASSERT_TRUE(local_state::disconnect_email_connection(db_, "b@x"));
  ASSERT_TRUE(local_state::disconnect_calendar_connection(db_, "d@x"));
  // Disconnecting by address changes the status but leaves the row enabled, unlike
  // remove_connection, which turns both off.
  EXPECT_EQ(value("SELECT enabled FROM connections WHERE platform = 'email' AND external_id = 'b@x'"), "1");
  // Sorting keeps the order of the addresses out of the test. It uses EXPECT because ASSERT needs
  // a function that returns void.
  auto sorted = [](velto::Result<std::vector<std::string>> r) {
    EXPECT_TRUE(r) << r.error();
    auto v = r.value_or(std::vector<std::string>{});
    std::sort(v.begin(), v.end());
    return v;
  };
  // Of a to d, c is disabled on both platforms; email also loses b and calendar loses d.
  EXPECT_EQ(sorted(local_state::active_email_addresses(db_)), (std::vector<std::string>{"a@x", "d@x"}));
  EXPECT_EQ(sorted(local_state::active_calendar_addresses(db_)), (std::vector<std::string>{"a@x", "b@x"}));
}

// Removing a browser deletes the connections that no other profile serves, along with their
// conversations. Those that another profile still serves merely lose this source.
TEST_F(Connections, RemoveBrowserAndConnections) {
  const auto alone = add("slack");
  const auto shared = add("slack");
  const auto null_source = add("linkedin");
  const auto untouched = add("email");
  source(alone, "p1", 1);
  source(shared, "p1", 1);
  source(shared, "p2", 0);
  source(null_source, "p1", 1);
  // A source without a profile does not count as another browser, so this connection has to go
  // even though a second source row exists.
  source(null_source, std::nullopt, 0);
  source(untouched, "p2", 1);
  conversation("slack", "A1", alone);
  conversation("slack", "A2", alone);
  conversation("slack", "B1", shared);
  conversation("linkedin", "N1", null_source);
  for (const char* c : {"A1", "A2", "B1"}) {
    sql("INSERT INTO messages (platform, conversation_id, message_id) VALUES ('slack', ?1, 'm')", {c});
    sql("INSERT INTO message_raw (platform, conversation_id, message_id) VALUES ('slack', ?1, 'm')", {c});
    sql("INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('slack', ?1, 'slack:u')", {c});
    sql("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', ?1, 'muted')", {c});
  }
  // A1 and A2 belong to the same removed connection but differ in status, which shows that "done"
  // is deleted with the conversation and "excluded" is not.
  sql("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'A1', 'done'), "
      "('slack', 'A2', 'excluded'), ('slack', 'B1', 'done')");

  auto r = local_state::remove_browser_and_connections(db_, "p1");
  ASSERT_TRUE(r) << r.error();
  // The two connections are alone and null_source; the three conversations are A1, A2 and N1.
  EXPECT_EQ(r->connections_removed, 2);
  EXPECT_EQ(r->conversations_removed, 3);
  for (const auto& id : {alone, null_source}) EXPECT_EQ(column(id, "id"), "(no row)");
  EXPECT_EQ(column(shared, "status"), "pending");
  // p1 was the primary of the shared connection, so the remaining p2 is raised from 0 to 1.
  // Without that step the connection would be left with no primary.
  EXPECT_EQ(sources(shared), (std::vector<std::string>{"p2:1"}));
  EXPECT_EQ(sources(untouched), (std::vector<std::string>{"p2:1"}));
  EXPECT_EQ(value("SELECT group_concat(conversation_id) FROM conversations"), "B1");
  // These tables refer to a conversation by platform and id, and must not keep rows for one that
  // is gone.
  for (const char* table : {"messages", "message_raw", "conversation_participants", "channel_prefs"}) {
    EXPECT_EQ(value(std::string("SELECT group_concat(conversation_id) FROM ") + table), "B1") << table;
  }
  // the exclusion stays behind, so the conversation is never stored again
  EXPECT_EQ(value("SELECT group_concat(conversation_id || ':' || status) FROM conversation_status"),
            "A2:excluded,B1:done");
  EXPECT_EQ(value("SELECT COUNT(*) FROM connection_sources WHERE chrome_profile_id = 'p1'"), "0");

  // A profile that serves nothing is a success with zero counts, not an error.
  auto none = local_state::remove_browser_and_connections(db_, "p9");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->connections_removed, 0);
  EXPECT_EQ(none->conversations_removed, 0);
}

// "connectionId:isPrimaryHere" of every plan entry of the profile, sorted.
class Plans : public Connections {
 protected:
  // Reduces each entry to what the plan tests compare. A failed query is reported and then treated
  // as an empty plan, so the caller's comparison usually fails as well.
  std::vector<std::string> plan(const std::string& profile) {
    auto p = local_state::connection_plan_for_profile(db_, profile);
    EXPECT_TRUE(p) << p.error();
    std::vector<std::string> out;
    for (const auto& e : p.value_or(std::vector<local_state::PlanEntry>{}))
      out.push_back(e.connection_id + ":" + (e.is_primary_here ? "1" : "0"));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Ids are made at run time, so the order written in an expectation need not be the sorted order
// that plan() returns.
std::vector<std::string> V(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A profile is offered the connections it serves, plus pending and needs_session ones that have no
// source yet. The rows below cover both rules and the exceptions to them.
TEST_F(Plans, WhatEachProfileIsOffered) {
  const auto slack = add("slack");
  sql("UPDATE connections SET status = 'active', external_id = 'T1' WHERE id = ?1", {slack});
  source(slack, "p1", 1);
  source(slack, "p2", 0);
  const auto pending = add("linkedin");
  const auto needs = add("instagram");
  sql("UPDATE connections SET status = 'needs_session' WHERE id = ?1", {needs});
  // Served by p2, so it must appear in that plan alone, while needs, with the same status but no
  // source, is offered to every profile tried.
  const auto needs_served = add("tinder");
  sql("UPDATE connections SET status = 'needs_session' WHERE id = ?1", {needs_served});
  source(needs_served, "p2", 1);
  // Disconnected rows are left out even for a profile that still has a source on them.
  const auto gone = add("zimo");
  sql("UPDATE connections SET status = 'disconnected' WHERE id = ?1", {gone});
  source(gone, "p1", 1);
  // Active and reconnecting rows without a source are offered to nobody; having no source opens a
  // row to all profiles only while it waits to be set up.
  for (const char* status : {"active", "reconnecting"}) {
    auto id = add("slack");
    sql("UPDATE connections SET status = ?2 WHERE id = ?1", {id, status});
  }
  // Rows with the local method stay out of the plans, both with a p1 source and without any.
  for (const char* platform : {"imessage", "whatsapp"}) {
    auto id = add(platform, "2024-01-01 00:00:00", "local");
    source(id, "p1", 1);
    (void)add(platform, "2024-01-01 00:00:00", "local");
  }
  // Being disabled does not remove a served connection from the plan.
  const auto disabled = add("linkedin");
  sql("UPDATE connections SET enabled = 0 WHERE id = ?1", {disabled});
  source(disabled, "p1", 0);

  // p1 gets the two it serves, slack as primary and disabled as secondary, and the two unsourced
  // ones with flag 0.
  EXPECT_EQ(plan("p1"), V({disabled + ":0", needs + ":0", pending + ":0", slack + ":1"}));
  EXPECT_EQ(plan("p2"), V({needs + ":0", needs_served + ":1", pending + ":0", slack + ":0"}));
  // p3 serves nothing, so it sees just the declarations that are open to anyone.
  EXPECT_EQ(plan("p3"), V({needs + ":0", pending + ":0"}));

  // once targeted, the declaration is only in its profile's plan
  ASSERT_TRUE(local_state::target_pending_connection(db_, pending, "p1"));
  EXPECT_EQ(plan("p1"), V({disabled + ":0", needs + ":0", pending + ":1", slack + ":1"}));
  EXPECT_EQ(plan("p3"), V({needs + ":0"}));
}

TEST_F(Plans, EntryFields) {
  auto c = local_state::add_connection(db_, "slack", "extension", "Work", std::nullopt, "acme");
  ASSERT_TRUE(c);
  auto p = local_state::connection_plan_for_profile(db_, "p1");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->size(), 1u);
  // The whole object is compared, so an added or missing key fails the test. The id is spliced in
  // because it is not known beforehand.
  EXPECT_EQ(velto::Json(p->at(0)), velto::Json::parse(R"({"category":null,"connectionId":")" + c->id + R"(",
    "conversationCount":0,"displayName":null,"handle":null,"isPrimaryHere":false,"label":"Work",
    "method":"extension","platform":"slack","status":"pending","workspaceHint":"acme"})"));
  conversation("slack", "C1", c->id);
  conversation("slack", "C2", c->id);
  conversation("slack", "C3", std::nullopt);
  // C3 has no connection and is not counted, so the result is 2 rather than 3.
  EXPECT_EQ(local_state::connection_plan_for_profile(db_, "p1").value().at(0).conversation_count, 2);

  sql("ALTER TABLE connection_sources RENAME TO cs_gone");
  auto broken = local_state::connection_plan_for_profile(db_, "p1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("prepare plan query: ")) << broken.error();
}

}  // namespace
