/*
 * Checks how stored rows become the JSON that tools return. The first three tests call the pure
 * rules directly: parsing a JSON column, prefixing the message column list and deciding whether a
 * conversation needs a reply. The store tests insert raw SQL, select kMessageColumns through db_
 * and shape the rows with message_object, so column order, NULL handling and error passing are
 * tested together.
 */
#include <gtest/gtest.h>

#include "mcp_fixture.h"
#include "rows.h"

namespace {

using velto::Json;
using velto_mcp::parse_json_col;

TEST(RowsTest, JsonColumnRule) {
  // NULL, an empty string and malformed text all become JSON null, the same result as a stored
  // null. Text after a complete value spoils the whole column, as in [1] x, while blanks around a
  // value, as in " true ", do no harm.
  const std::vector<std::pair<std::optional<std::string>, Json>> cases = {
      {std::nullopt, nullptr},      {"", nullptr},          {"not json", nullptr}, {"[1] x", nullptr},
      {"[]", Json::array()},        {R"({"a":1})", {{"a", 1}}}, {"\"t\"", "t"},   {"3", 3},
      {"null", nullptr},            {" true ", true},
      // Read as every outside text is: a lone surrogate escape as U+FFFD, a text nested
      // deeper than the bound not at all.
      {R"("a\ud800")", "a\xEF\xBF\xBD"},
      {std::string(100000, '[') + std::string(100000, ']'), nullptr},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_json_col(in), want) << in.value_or("<NULL>");
}

TEST(RowsTest, PrefixedColumnsKeepTheOrder) {
  std::string p = velto_mcp::prefixed_message_columns();
  EXPECT_TRUE(p.starts_with("m.platform, m.conversation_id, m.message_id, ")) << p;
  EXPECT_TRUE(p.ends_with(", m.platform_meta_json")) << p;
  // Sixteen commas separate seventeen columns, as many as the keys of a message object.
  EXPECT_EQ(std::count(p.begin(), p.end(), ','), 16);
}

TEST(RowsTest, ReplyRule) {
  struct Case {
    std::string status;
    std::optional<int64_t> from_me;
    int64_t has;
    std::optional<int64_t> within;
    bool want;
  };
  // Status is compared by exact case, so DONE is not done and still needs a reply. An owner flag
  // of exactly 1 marks the user's own message; 0, 2 and NULL do not. A NULL in within means no
  // reply is needed, the same as 0.
  const std::vector<Case> cases = {
      {"inbox", 0, 1, 1, true},     {"inbox", std::nullopt, 1, 1, true}, {"DONE", 0, 1, 1, true},
      {"inbox", 2, 1, 1, true},     {"done", 0, 1, 1, false},            {"read", 0, 1, 1, false},
      {"snoozed", 0, 1, 1, false},  {"excluded", 0, 1, 1, false},        {"inbox", 1, 1, 1, false},
      {"inbox", 0, 0, 1, false},    {"inbox", 0, 1, 0, false},           {"inbox", 0, 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velto_mcp::needs_reply(c.status, c.from_me, c.has, c.within), c.want)
        << c.status << " " << c.from_me.value_or(-1) << " " << c.has << " " << c.within.value_or(-1);
  }
}

class RowsStoreTest : public velto_mcp_test::StoreFixture {};

// A row of kMessageColumns read by the store and shaped as every tool hands it out.
velto::Result<Json> message_object(const velto::Stmt& row) {
  auto m = local_state::map_message(row);
  if (!m) return velto::fail(m.error());
  return velto_mcp::msg_row(*m);
}

TEST_F(RowsStoreTest, MessageObjectHasItsSeventeenKeys) {
  // The three rows hold the owner flag as 2, 0 and NULL, which must come out as true, false and
  // null. In m1 the unreadable reactions and the empty mentions both become null, while '[]' stays
  // an empty array.
  sql(R"(INSERT INTO messages (platform, conversation_id, message_id, text, timestamp, reply_to_id, is_from_me,
           reactions_json, attachments_json, mentions_json, platform_meta_json, thread_id, account_id)
         VALUES ('slack', 'C1', 'm1', 'hi', '2024-01-01T00:00:00Z', 'm0', 2, 'oops', '[]', '', '{"k":1}', 't', 'a'),
                ('slack', 'C1', 'm2', NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL),
                ('slack', 'C1', 'm3', NULL, NULL, NULL, NULL, '[]', NULL, NULL, NULL, NULL, NULL))");
  // Sorting by message_id ties the indexes 0, 1 and 2 used below to m1, m2 and m3.
  auto st = db_.prepare("SELECT " + std::string(velto_mcp::kMessageColumns) + " FROM messages ORDER BY message_id");
  ASSERT_TRUE(st.has_value());
  auto rows = local_state::collect_rows<std::vector<Json>>(*st, "", "", message_object);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(velto::json_text((*rows)[0]),
            R"({"attachments":[],"conversationId":"C1","deletedAt":null,"deliveryStatus":null,"editedAt":null,)"
            R"("isFromMe":true,"mentions":null,"messageId":"m1","platform":"slack","platformMeta":{"k":1},)"
            R"("reactions":null,"replyTo":{"messageId":"m0"},"senderId":null,"senderName":null,"text":"hi",)"
            R"("timestamp":"2024-01-01T00:00:00Z","type":null})");
  EXPECT_EQ((*rows)[1]["isFromMe"], false);
  EXPECT_EQ((*rows)[1]["replyTo"], nullptr);
  EXPECT_EQ((*rows)[2]["isFromMe"], nullptr);
  EXPECT_EQ((*rows)[2]["reactions"], Json::array());
  for (const auto& r : *rows) EXPECT_EQ(r.size(), 17u);
}

TEST_F(RowsStoreTest, UnreadableColumnFailsTheWholeList) {
  // The first row is readable and the second holds text where an integer is expected. Its error
  // must replace the whole list, leaving no partial result with m1, and must name the column.
  sql("INSERT INTO messages (platform, conversation_id, message_id, is_from_me) VALUES ('slack', 'C1', 'm1', 0), "
      "('slack', 'C1', 'm2', 'yes')");
  auto st = db_.prepare("SELECT " + std::string(velto_mcp::kMessageColumns) + " FROM messages ORDER BY message_id");
  ASSERT_TRUE(st.has_value());
  auto rows = local_state::collect_rows<std::vector<Json>>(*st, "", "", message_object);
  ASSERT_FALSE(rows.has_value());
  EXPECT_NE(rows.error().find("is_from_me"), std::string::npos) << rows.error();
}

}  // namespace
