// The Contacts commands as the page reaches them: through the real command table and the
// headless harness, with the AddressBook sources under the test's HOME.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "addressbook_fixture.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

// Adds to the harness store what these tests vary: the stored contacts_enabled setting. The
// AddressBook sources are left to each test, so one that makes none runs without any book.
class ContactsCommands : public velto_testing::HarnessStore {
 protected:
  ContactsCommands() : HarnessStore(VELTO_COMMAND_HARNESS) {}
  // Deletes before inserting, so one store can be seeded repeatedly in a loop. An empty optional
  // leaves the key absent, which is a case of its own beside a stored "1" or "TRUE".
  void seed_switch(const std::optional<std::string>& value) {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->execute("DELETE FROM settings WHERE key = 'contacts_enabled'"));
    if (value) {
      ASSERT_TRUE(db->execute("INSERT INTO settings (key, value) VALUES ('contacts_enabled', ?1)", *value));
    }
  }
  static Json status(bool enabled, bool available, int loaded) {
    return {{"ok", {{"enabled", enabled}, {"available", available}, {"contactsLoaded", loaded}}}};
  }
};

const std::string kStatus = R"({"cmd":"contacts_status","args":{}})";

// The order of the commands matters: they share one store, so the status at the end shows that the
// switch turned on by enable_contacts was turned off again.
TEST_F(ContactsCommands, WithoutAnyAddressBook) {
  auto a = run({kStatus, R"({"cmd":"search_contacts","args":{"query":"anna"}})", R"({"cmd":"resolve_contacts","args":{}})",
                R"({"cmd":"add_social_profile","args":{"recordId":1,"sourceIndex":0,"service":"x","username":"a"}})",
                R"({"cmd":"enable_contacts","args":{}})", R"({"cmd":"disable_contacts","args":{}})", kStatus,
                R"({"cmd":"search_contacts","args":{}})"});
  EXPECT_EQ(a[0], status(false, false, 0));
  EXPECT_EQ(a[1], Json({{"error", "No AddressBook databases found"}}));
  EXPECT_EQ(a[2], Json({{"error", "No AddressBook databases found"}}));
  // The write checks the index against the list of sources. That list is empty, so even 0 is out
  // of range and the answer names the index, not the missing databases.
  EXPECT_EQ(a[3], Json({{"error", "Invalid source_index: 0"}}));
  EXPECT_EQ(a[4], status(true, false, 0));  // the switch is the user's choice, readable or not
  EXPECT_EQ(a[5], Json({{"ok", nullptr}}));
  EXPECT_EQ(a[6], status(false, false, 0));
  // The arguments are checked before a book is looked for; otherwise this would answer like a[1].
  EXPECT_EQ(a[7], Json({{"error", "invalid args `query` for command `search_contacts`: command search_contacts missing required key query"}}))
      << a[7];
}

TEST_F(ContactsCommands, StatusCountsOnlyAnExactTrueAsEnabled) {
  contacts_testing::make_source(home.home(), "Empty", "");
  struct Case {
    std::optional<std::string> stored;
    bool enabled;
  };
  for (const auto& c : std::vector<Case>{{{}, false}, {"TRUE", false}, {"true", true}, {"1", false}}) {
    seed_switch(c.stored);
    // A book without cards is no error, only not available.
    EXPECT_EQ(run({kStatus})[0], status(c.enabled, false, 0)) << c.stored.value_or("(absent)");
  }
  contacts_testing::make_standard_book(home.home());
  seed_switch("true");
  EXPECT_EQ(run({kStatus})[0], status(true, true, 6));
}

TEST_F(ContactsCommands, SearchAndLookupAnswers) {
  contacts_testing::make_standard_book(home.home());
  std::string cards;
  // 25 cards exceed the default limit of 20, and the two-digit padding makes name order equal to
  // insertion order.
  for (int i = 1; i <= 25; ++i) cards += fmt::format("INSERT INTO ZABCDRECORD (ZFIRSTNAME) VALUES ('Zed {:02}');", i);
  contacts_testing::make_source(home.home(), "C", cards);

  auto a = run({R"({"cmd":"search_contacts","args":{"query":"zed"}})",
                R"({"cmd":"search_contacts","args":{"query":"berg","limit":1}})",
                R"({"cmd":"search_contacts","args":{"query":"berg","limit":-1}})",
                R"({"cmd":"resolve_contacts","args":{}})"});
  ASSERT_EQ(a[0]["ok"].size(), 20u);
  EXPECT_EQ(a[0]["ok"][0]["firstName"], "Zed 01");
  EXPECT_EQ(a[0]["ok"][19]["firstName"], "Zed 20");
  // Folder C sorts after the standard book's A and B, hence index 2.
  EXPECT_EQ(a[0]["ok"][0]["sourceIndex"], 2);
  // With room for one hit, the card named just "Berg" wins: an exact name scores 1.0, while "Anna
  // Berg" only contains the word and scores 0.7.
  EXPECT_EQ(a[1], Json::parse(R"({"ok":[{"recordId":2,"firstName":"","lastName":"Berg","organization":"ACME",)"
                              R"("phones":["(555) 123-4567"],"emails":[],"socialProfiles":[],"sourceIndex":0}]})"));
  // A negative limit is refused and not wrapped into a huge unsigned number.
  EXPECT_TRUE(a[2].contains("error")) << a[2];

  auto entry = [](const std::string& name, int record, int source) {
    return Json{{"name", name}, {"recordId", record}, {"sourceIndex", source}};
  };
  // 31 is the 6 cards the lookup reads from the standard book plus the 25 Zeds. The Zeds have no
  // phone, email or profile, so they raise only the total.
  Json want = {{"totalContacts", 31},
               {"phoneEntries", 3},
               {"emailEntries", 3},
               {"socialEntries", 2},
               {"byPhone",
                {{"+15551234567", entry("Bob", 1, 1)},
                 {"+18005550199", entry("Carl Anders", 7, 1)},
                 {"+4791234567", entry("ACME Corp", 4, 0)}}},
               {"byEmail",
                {{"anna.berg@example.com", entry("Anna Berg", 1, 0)},
                 {"bob@example.com", entry("Bob", 1, 1)},
                 {"sales@acme.example", entry("ACME Corp", 4, 0)}}},
               {"bySocial", {{"twitter:annab", entry("Anna Berg", 1, 0)}, {"x:acmecorp", entry("ACME Corp", 4, 0)}}}};
  EXPECT_EQ(a[3], Json({{"ok", want}})) << a[3].dump();
}

TEST_F(ContactsCommands, AddSocialProfileWritesTheCard) {
  contacts_testing::make_standard_book(home.home());
  // Only the first of the three writes may succeed. The search at the end proves it by finding
  // exactly one profile on the card.
  auto a = run({R"({"cmd":"add_social_profile","args":{"recordId":7,"sourceIndex":1,"service":"twitter","username":"carl"}})",
                R"({"cmd":"add_social_profile","args":{"recordId":7,"sourceIndex":-1,"service":"twitter","username":"carl"}})",
                R"({"cmd":"add_social_profile","args":{"recordId":7,"sourceIndex":1,"service":"x","username":"carl",)"
                R"("url":"javascript:evil"}})",
                R"({"cmd":"search_contacts","args":{"query":"carl"}})"});
  EXPECT_EQ(a[0], Json({{"ok", "Added twitter profile @carl to contact 7"}}));
  EXPECT_TRUE(a[1].contains("error")) << a[1];
  EXPECT_EQ(a[2], Json({{"error", "Invalid url: a profile address must start with http: or https:"}}));
  // The write was given no url and stores empty text for it; reading the card back turns that into
  // null.
  EXPECT_EQ(a[3]["ok"][0]["socialProfiles"], Json::parse(R"([{"service":"twitter","username":"carl","url":null}])"));
}

}  // namespace
