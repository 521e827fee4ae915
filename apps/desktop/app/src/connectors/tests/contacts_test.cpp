// The Contacts reader and the social-profile write over AddressBook sources made by the
// test under its own HOME.
#include "connectors/contacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "addressbook_fixture.h"
#include "connectors/contacts_commands.h"
#include "velto_testing/testing.h"

namespace {

using connectors::contacts::Contact;
using connectors::contacts::ResolvedContact;
using contacts_testing::make_source;
using contacts_testing::make_standard_book;
using contacts_testing::sources_dir;

// The rules overlap, so their order decides. Everything but ASCII digits is dropped first, then
// the digit count picks the country prefix: "22334455" has eight digits and gets +47, while
// "12345678" starts with 1 and only gets a "+". Input without digits gives a bare "+", which
// callers must not use as a key.
TEST(ContactsText, NormalizePhone) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"912 34 567", "+4791234567"},           // 8 digits from 9: Norway
      {"+22 33 44 55", "+4722334455"},         // the 8-digit rule before the "+" rule
      {"12345678", "+12345678"},               // 8 digits from 1
      {"(555) 123-4567", "+15551234567"},      // 10 digits
      {"+44 20 7946 0958", "+442079460958"},   // written with "+"
      {"1-800-555-0199", "+18005550199"},      // 11 digits from 1
      {"", "+"},
      {"anna@x.com", "+"},
      {"٣٤٥", "+"},  // only ASCII digits count
  };
  for (const auto& c : cases) EXPECT_EQ(connectors::contacts::normalize_phone(c.in), c.want) << c.in;
}

// Case and outer spaces are ignored. A whole match gives 1.0, a match at the start 0.85 and one
// further in 0.7. Otherwise the query's words are looked up one by one, and the values here fit
// 0.3 + 0.3 × the share found: "berg anna" 2 of 2 gives 0.6, "anna x" 1 of 2 gives 0.45, "berg
// berg x" 2 of 3 gives 0.5. Nothing found is 0.0, not 0.3.
TEST(ContactsText, NameScore) {
  struct Case {
    std::string name, query;
    double want;
  };
  const std::vector<Case> cases = {
      {"Anna Berg", "anna berg", 1.0}, {"Anna Berg", "  ANNA ", 0.85}, {"Anna Berg", "berg", 0.7},
      {"Anna Berg", "berg anna", 0.6}, {"Anna Berg", "anna x", 0.45},  {"Anna Berg", "zz", 0.0},
      {"Anna Berg", "   ", 0.0},       {"Ärla Öst", "ÄRLA", 0.85},       {"Anna Berg", "berg berg x", 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(connectors::contacts::name_score(c.name, c.query), c.want) << c.name << " / " << c.query;
}

// Absent and empty fields differ at the end of the fallback chain. An organization that is present
// but empty is shown as it is, giving "", while an absent one leads to "Unknown". Fields left out
// of the initializers below are absent.
TEST(ContactsText, ContactDisplay) {
  struct Case {
    Contact card;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.first_name = "Anna", .last_name = "Berg"}, "Anna Berg"},
      {{.first_name = "Anna", .last_name = ""}, "Anna"},
      {{.first_name = "", .last_name = "Berg", .organization = "ACME"}, "Berg"},
      {{.first_name = "", .organization = "ACME"}, "ACME"},
      {{.first_name = "", .last_name = "", .organization = ""}, ""},
      {{.first_name = ""}, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(connectors::contacts::contact_display(c.card), c.want) << c.want;
}

// Every test starts from a newly made standard book with two sources, folder A at index 0 and
// folder B at index 1, so a test may change the databases freely.
class AddressBook : public ::testing::Test {
 protected:
  void SetUp() override { make_standard_book(home_.home()); }
  static std::vector<std::string> displays(const std::vector<Contact>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(connectors::contacts::contact_display(c));
    return out;
  }
  // The flags leave out SQLITE_OPEN_CREATE, so a mistyped folder fails here instead of producing
  // an empty database. The explicit move is needed because the database sits inside the result
  // object and would not be moved out by a plain return.
  velto::Db open_book(const std::string& folder) {
    auto db = velto::Db::open((sources_dir(home_.home()) / folder / "AddressBook-v22.abcddb").string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }
  // Uses a connection of its own for each call, so it sees only what other connections have
  // committed. The query must yield a row, and its first column is the answer. The statement is
  // declared after the database and is therefore destroyed before it.
  int64_t count(const std::string& folder, const std::string& sql) {
    auto db = open_book(folder);
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << st.error();
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return st->int64(0);
  }
  velto_testing::TestHome home_;
};

TEST_F(AddressBook, SourcesAreSortedAndAFolderWithoutTheFileTakesNoIndex) {
  auto sources = connectors::contacts::addressbook_sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0], sources_dir(home_.home()) / "A" / "AddressBook-v22.abcddb");
  EXPECT_EQ(sources[1], sources_dir(home_.home()) / "B" / "AddressBook-v22.abcddb");

  // HOME is read at each call and not remembered: once it points to a folder without sources, the
  // same process finds none.
  velto_testing::ScopedEnv elsewhere("HOME", home_.root().string());
  EXPECT_TRUE(connectors::contacts::addressbook_sources().empty());
}

// Record ids start over in each source, so a card is known only by record and source together:
// record 1 is Anna in source 0 and Bob in source 1.
TEST_F(AddressBook, ListingReadsEveryNamedCardSourceBySource) {
  auto all = connectors::contacts::list_all_contacts();
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(displays(*all),
            (std::vector<std::string>{"Anna Berg", "Berg", "Solo", "ACME Corp", "Bob", "Unknown", "Carl Anders"}));
  // The whole record of Anna: the NULL-service profile and the unknown owner's rows are gone.
  EXPECT_EQ(velto::json_text(connectors::contacts::contact_json((*all)[0])),
            R"({"recordId":1,"firstName":"Anna","lastName":"Berg","organization":null,"phones":["912 34 567"],)"
            R"("emails":["Anna.Berg@Example.com"],"socialProfiles":[{"service":"Twitter","username":"AnnaB","url":null}],)"
            R"("sourceIndex":0})");
  const Contact& acme = (*all)[3];
  // The listing gives phones as they are written, even "n/a". Normalizing and dropping useless
  // numbers is left to the lookup.
  EXPECT_EQ(acme.phones, (std::vector<std::string>{"n/a", "91234567"}));
  ASSERT_EQ(acme.social_profiles.size(), 1u);  // the empty username is not a profile
  EXPECT_EQ(acme.social_profiles[0].username, "acmecorp");
  EXPECT_EQ((*all)[4].source_index, 1u);
  // Empty text in the column stays apart from NULL, a difference that contact_display relies on.
  EXPECT_EQ((*all)[4].last_name, std::optional<std::string>(""));

  struct Get {
    int64_t record;
    uint64_t source;
    std::optional<std::string> want;
  };
  // A miss is a success without a contact, not an error. Record 7 exists, but in source 1, so
  // asking source 0 for it finds nothing, and source 2 is past the last one.
  for (const auto& g : std::vector<Get>{{1, 1, "Bob"}, {3, 0, "Solo"}, {1, 0, "Anna Berg"}, {5, 0, {}}, {7, 0, {}}, {1, 2, {}}}) {
    auto c = connectors::contacts::get_contact(g.record, g.source);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->has_value(), g.want.has_value()) << g.record << "/" << g.source;
    if (*c && g.want) {
      EXPECT_EQ(connectors::contacts::contact_display(**c), *g.want);
    }
  }
}

TEST_F(AddressBook, SearchRanksByScoreAndListsByNameWithoutAQuery) {
  struct Case {
    std::string query;
    uint64_t limit;
    std::vector<std::string> want;
  };
  // The scores explain the order. For "an", "Anna Berg" starts with it (0.85) and "Carl Anders"
  // contains it (0.7). For "acme anna", Anna and ACME Corp each match one word of two (0.45). The
  // card "Berg" belongs to ACME yet is not found, as only the displayed name is scored. A blank
  // query skips scoring and sorts by name, and the limit still applies.
  const std::vector<Case> cases = {
      {"berg", 20, {"Berg", "Anna Berg"}},
      {"  BERG ", 1, {"Berg"}},
      {"an", 20, {"Anna Berg", "Carl Anders"}},
      {"acme anna", 20, {"Anna Berg", "ACME Corp"}},  // equal scores keep the listing order
      {"zz", 20, {}},
      {"", 3, {"ACME Corp", "Anna Berg", "Berg"}},
      {" \t", 20, {"ACME Corp", "Anna Berg", "Berg", "Bob", "Carl Anders", "Solo", "Unknown"}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    auto found = connectors::contacts::search_contacts(c.query, c.limit);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(displays(*found), c.want) << "'" << c.query << "' limit " << c.limit;
  }
}

TEST_F(AddressBook, LookupKeepsTheLaterEntryAndNoShortPhoneKeys) {
  auto lookup = connectors::contacts::build_contact_lookup();
  ASSERT_TRUE(lookup) << lookup.error();
  EXPECT_EQ(lookup->total_contacts, 6u);  // Solo and the nameless card are not read
  const ResolvedContact anna{"Anna Berg", 1, 0}, acme{"ACME Corp", 4, 0}, bob{"Bob", 1, 1}, carl{"Carl Anders", 7, 1};
  // Two keys are contested. Anna's "912 34 567" and ACME's "91234567" both normalize to
  // +4791234567, and ACME is read later. Record 2 in A and Bob in B share +15551234567, and B
  // comes after A. ACME's "n/a" shrinks to "+" and makes no key.
  EXPECT_EQ(lookup->by_phone, (std::map<std::string, ResolvedContact>{
                                  {"+15551234567", bob}, {"+18005550199", carl}, {"+4791234567", acme}}));
  // Keys are lower-cased, so a handle has to be lowered the same way before it is looked up. The
  // same holds for service and username in by_social.
  EXPECT_EQ(lookup->by_email, (std::map<std::string, ResolvedContact>{
                                  {"anna.berg@example.com", anna}, {"bob@example.com", bob}, {"sales@acme.example", acme}}));
  EXPECT_EQ(lookup->by_social,
            (std::map<std::string, ResolvedContact>{{"twitter:annab", anna}, {"x:acmecorp", acme}}));
}

// One lookup serves all the rows, as resolving reads only these maps and not the databases.
TEST_F(AddressBook, HandlesResolveThroughOneLookup) {
  auto lookup = connectors::contacts::build_contact_lookup();
  ASSERT_TRUE(lookup) << lookup.error();
  const ResolvedContact anna{"Anna Berg", 1, 0}, acme{"ACME Corp", 4, 0}, bob{"Bob", 1, 1};

  struct Resolve {
    std::string handle;
    std::optional<ResolvedContact> want;
  };
  // "+47 91 23 45 67" has ten digits, but the leading "+" counts before the ten-digit rule, so it
  // becomes +4791234567 and not a +1 number. "bob" is neither an address nor a number: names are
  // not matched here.
  const std::vector<Resolve> resolves = {
      {"555.123.4567", bob},     {"+47 91 23 45 67", acme}, {"91234567", acme},      {"BOB@example.com", bob},
      {"anna@x.com", {}},        {"12", {}},                {"bob", {}},             {"+1 212 555 0100", {}},
      {"anna.berg@example.com", anna},
  };
  for (const auto& r : resolves) EXPECT_EQ(connectors::contacts::resolve_handle(*lookup, r.handle), r.want) << r.handle;

  struct Match {
    local_state::HandleRow handle;
    std::optional<ResolvedContact> want;
  };
  using H = local_state::HandleRow;
  // The user id is tried first, then the other fields. Usernames lose every leading "@" and their
  // case. Addresses lose only their case, which is why the one with a leading space misses. A
  // linkedin username finds nothing although twitter has the same one, because the service is part
  // of the key.
  const std::vector<Match> matches = {
      {H{.platform = "imessage", .platform_user_id = "BOB@EXAMPLE.COM"}, bob},
      {H{.platform = "imessage", .platform_user_id = "+1 555 123 4567"}, bob},
      // An address never reads as a phone number, so its miss falls through to the phone.
      {H{.platform = "slack", .platform_user_id = "anna@x.com", .phone = "(555) 123-4567"}, bob},
      {H{.platform = "slack", .platform_user_id = "anna@x.com"}, {}},
      {H{.platform = "gmail", .email = "Anna.Berg@EXAMPLE.com"}, anna},
      {H{.platform = "gmail", .email = " anna.berg@example.com"}, {}},
      {H{.platform = "whatsapp", .phone = "12"}, {}},
      {H{.platform = "x", .username = "@@AnnaB"}, anna},     // twitter first
      {H{.platform = "x", .username = "AcmeCorp"}, acme},    // then x
      {H{.platform = "twitter", .username = "@annab"}, anna},
      {H{.platform = "linkedin", .username = "annab"}, {}},
      {H{.platform = "twitter", .platform_user_id = "bob@example.com", .username = "annab"}, bob},  // first rule wins
  };
  for (size_t i = 0; i < matches.size(); ++i)
    EXPECT_EQ(connectors::contacts::match_handle_to_contact(*lookup, matches[i].handle), matches[i].want) << "row " << i;
}

TEST(AddressBookMissing, EveryReadSaysSoAndAnUnreadableBookFails) {
  velto_testing::TestHome home;
  const std::string none = "No AddressBook databases found";
  EXPECT_EQ(connectors::contacts::list_all_contacts().error(), none);
  EXPECT_EQ(connectors::contacts::get_contact(1, 0).error(), none);
  EXPECT_EQ(connectors::contacts::search_contacts("anna", 5).error(), none);
  EXPECT_EQ(connectors::contacts::build_contact_lookup().error(), none);
  // The write reports the index because it looks up one source, while the reads above report that
  // there are none at all.
  EXPECT_EQ(connectors::contacts::add_social_profile({.record_id = 1, .source_index = 0, .service = "x", .username = "a"}).error(),
            "Invalid source_index: 0");

  // Denied access: a folder in place of the database.
  const auto blocked = sources_dir(home.home()) / "A" / "AddressBook-v22.abcddb";
  // A folder under the database's name cannot be opened by any user, so the failure does not hang
  // on file permissions. It still counts as a source, hence an open error and not the "none found"
  // text.
  std::filesystem::create_directories(blocked);
  for (const auto& error : {connectors::contacts::list_all_contacts().error(), connectors::contacts::build_contact_lookup().error()})
    EXPECT_TRUE(error.starts_with("Failed to open " + blocked.string() + ": ")) << error;
}

TEST_F(AddressBook, AddSocialProfileWritesOneRowAndAdvancesTheCounter) {
  // Without an explicit url this also covers the default, checked in column 7 below.
  auto added = connectors::contacts::add_social_profile({.record_id = 2, .source_index = 0, .service = "twitter", .username = "berg"});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, "Added twitter profile @berg to contact 2");
  auto db = open_book("A");
  // The standard book's keys in A end at 5 or below, so this picks out the new row alone.
  auto st = db.prepare("SELECT Z_PK, Z_ENT, Z_OPT, ZOWNER, ZORDERINGINDEX, ZSERVICENAME, ZUSERNAME, ZURLSTRING, ZUNIQUEID "
                       "FROM ZABCDSOCIALPROFILE WHERE Z_PK > 5");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 41);  // from the counter, not from the table's largest key
  // The entity number differs between books, 31 in A and 22 in B below, so it has to come from the
  // book's own Z_PRIMARYKEY table.
  EXPECT_EQ(st->int64(1), 31);
  EXPECT_EQ(st->int64(2), 1);
  EXPECT_EQ(st->int64(3), 2);
  EXPECT_EQ(st->int64(4), 0);
  EXPECT_EQ(st->text(5), "twitter");
  EXPECT_EQ(st->text(6), "berg");
  // The type is checked besides the text, to tell empty text from NULL.
  EXPECT_EQ(st->column_type(7), SQLITE_TEXT);
  EXPECT_EQ(st->text(7), "");
  EXPECT_TRUE(std::regex_match(st->text(8), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << st->text(8);
  EXPECT_FALSE(*st->step());
  // The counter has to move together with the row, or the next insert would be given key 41 again.
  EXPECT_EQ(count("A", "SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = 31"), 41);
  // The counter of another entity stays where it was.
  EXPECT_EQ(count("A", "SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = 19"), 5);

  // In B the counter is behind the table: the table's key wins; the url is kept.
  auto b = open_book("B");
  // This connection has no transaction open once the insert is done, so it does not block the
  // write that follows.
  ASSERT_TRUE(b.exec("INSERT INTO ZABCDSOCIALPROFILE (Z_PK, ZOWNER, ZSERVICENAME, ZUSERNAME) VALUES (9, 1, 's', 'u')"));
  auto again = connectors::contacts::add_social_profile(
      {.record_id = 1, .source_index = 1, .service = "x", .username = "bob", .url = "https://x.example/bob"});
  ASSERT_TRUE(again) << again.error();
  // The largest key in the table is 9, so the new row gets 10, and the counter is raised to 10
  // below.
  EXPECT_EQ(count("B", "SELECT COUNT(*) FROM ZABCDSOCIALPROFILE WHERE Z_PK = 10 AND Z_ENT = 22 AND "
                       "ZURLSTRING = 'https://x.example/bob'"),
            1);
  EXPECT_EQ(count("B", "SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = 22"), 10);
}

TEST_F(AddressBook, AddSocialProfileWritesNothingOnFailure) {
  // Packs the row count and the counter into one number, so a single comparison covers both. It
  // works while the counter stays below 1000; dividing by 1000 gives the row count back.
  auto rows = [&] {
    return count("A", "SELECT COUNT(*) FROM ZABCDSOCIALPROFILE") * 1000 +
           count("A", "SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = 31");
  };
  const int64_t before = rows();
  const connectors::contacts::AddSocialProfileParams ok{.record_id = 1, .source_index = 0, .service = "x", .username = "anna"};

  auto out_of_range = ok;
  // Two sources have indexes 0 and 1, so 2 is the first one out of range.
  out_of_range.source_index = 2;
  EXPECT_EQ(connectors::contacts::add_social_profile(out_of_range).error(), "Invalid source_index: 2");
  auto unknown = ok;
  unknown.record_id = 42;
  EXPECT_EQ(connectors::contacts::add_social_profile(unknown).error(), "Contact 42 not found");
  EXPECT_EQ(rows(), before);

  {
    // Another writer holds the book past our wait.
    auto other = open_book("A");
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. The short wait
    // passed below keeps the test from sitting through the default one.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    auto busy = connectors::contacts::add_social_profile(ok, std::chrono::milliseconds(50));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Failed to insert social profile: database is locked");
    ASSERT_TRUE(other.exec("ROLLBACK"));
  }
  EXPECT_EQ(rows(), before);

  // The new key and entity number come from this row, so without it the insert must not happen.
  // rows() cannot be used afterwards, since its counter query would find no row; only the row
  // count is compared.
  ASSERT_TRUE(open_book("A").exec("DELETE FROM Z_PRIMARYKEY WHERE Z_ENT = 31"));
  EXPECT_EQ(connectors::contacts::add_social_profile(ok).error(),
            "Failed to insert social profile: ZABCDSOCIALPROFILE has no row in Z_PRIMARYKEY");
  EXPECT_EQ(count("A", "SELECT COUNT(*) FROM ZABCDSOCIALPROFILE"), before / 1000);
}

TEST_F(AddressBook, AddSocialProfileRefusesUnsafeValuesBeforeOpeningTheBook) {
  // A source that is no database: had it been opened, the answer would be its failure.
  velto_testing::write_file(sources_dir(home_.home()) / "C" / "AddressBook-v22.abcddb", "not a database");
  // Maps each file's path to its bytes, so the comparison notices a changed database as well as
  // any file added or removed beside it.
  auto files = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sources_dir(home_.home())))
      if (e.is_regular_file()) out[e.path().string()] = velto_testing::read_file(e.path());
    return out;
  };
  const auto before = files();

  const connectors::contacts::AddSocialProfileParams base{.record_id = 1, .source_index = 0, .service = "twitter", .username = "new.anna"};
  // Changes a copy, so no case carries over the values of the one before.
  const auto with = [&](auto change) {
    auto p = base;
    change(p);
    return p;
  };
  const auto url = [&](std::string u) { return with([&](auto& p) { p.url = u; }); };
  // Built by length, because a "\0" literal would end at its first byte and give an empty string.
  const std::string nul(1, '\0');
  const std::string scheme = "Invalid url: a profile address must start with http: or https:";
  struct Case {
    std::string name;
    connectors::contacts::AddSocialProfileParams params;
    std::string error;
  };
  // The url with the NUL has a valid scheme and the NUL names come with no url, so each of them
  // can fail only by the NUL check. Spaces are not trimmed before the scheme is compared.
  const std::vector<Case> cases = {
      {"javascript", url("javascript:alert(1)"), scheme},
      {"javascript in capitals", url("JavaScript:alert(1)"), scheme},
      {"file", url("file:///etc/passwd"), scheme},
      {"ftp", url("ftp://x.example/anna"), scheme},
      {"no scheme", url("x.example/anna"), scheme},
      {"space before the scheme", url(" https://x.example/anna"), scheme},
      {"NUL in the url", url("https://x.example/" + nul + "anna"), "Invalid url: it holds a NUL byte"},
      {"NUL in the username", with([&](auto& p) { p.username = "anna" + nul + "b"; }),
       "Invalid username: it holds a NUL byte"},
      {"NUL in the service", with([&](auto& p) { p.service = nul + "twitter"; }), "Invalid service: it holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 is a working book and 2 is the file in C that is no database. The same error from
    // both shows that the values are checked before either is opened.
    for (uint64_t source : {0, 2}) {
      auto params = c.params;
      params.source_index = source;
      auto added = connectors::contacts::add_social_profile(params);
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error(), c.error);
    }
  }
  EXPECT_EQ(files(), before);

  // Either web scheme in any case is written; an empty url stands for none.
  for (const std::string u : {"https://x.example/anna", "HTTP://x.example/anna", ""}) {
    auto added = connectors::contacts::add_social_profile(url(u));
    EXPECT_TRUE(added) << u << ": " << added.error();
  }
  // Three rows with the same owner, service and username: a repeated profile is added again, and
  // the url is kept as typed, capitals included.
  EXPECT_EQ(count("A", "SELECT COUNT(*) FROM ZABCDSOCIALPROFILE WHERE ZOWNER = 1 AND ZUSERNAME = 'new.anna' AND "
                       "ZURLSTRING IN ('https://x.example/anna', 'HTTP://x.example/anna', '')"),
            3);
}

// The id depends on the seed alone: the same seed repeats it and different seeds part. The fixed
// places are the 4 that opens the third group and one of 8, 9, A or B that opens the fourth.
TEST(SocialProfileUniqueId, IsAnUpperCaseVersion4LayoutForAnySeed) {
  const std::regex layout("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  // Zero and the largest 64-bit value are the ends of the range, where mixing of the seed is most
  // likely to go wrong.
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{1'700'000'000'000'000'000}, ~uint64_t{0}}) {
    auto id = connectors::contacts::social_profile_unique_id(seed);
    EXPECT_TRUE(std::regex_match(id, layout)) << id;
    EXPECT_EQ(id, connectors::contacts::social_profile_unique_id(seed));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
