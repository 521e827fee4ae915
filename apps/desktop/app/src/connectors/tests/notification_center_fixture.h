// A Notification Center database made by the test, with the true schema, at the reader's path
// under the test's HOME; property lists written with libplist. Not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "connectors/notifications.h"
#include "velto/db.h"

namespace notification_testing {

// One entry of the "req" dictionary: a string, or a number where a string belongs.
using ReqValue = std::variant<std::string, double>;
using Req = std::vector<std::pair<std::string, ReqValue>>;

enum class PlistForm { binary, xml };

inline std::string plist_bytes(plist_t root, PlistForm form) {
  char* bytes = nullptr;
  uint32_t n = 0;
  if (form == PlistForm::binary) plist_to_bin(root, &bytes, &n);
  else plist_to_xml(root, &bytes, &n);
  std::string out(bytes, n);
  std::free(bytes);
  plist_free(root);
  return out;
}

// {"req": {...}} with the given entries; other top-level keys beside it are ignored.
inline std::string notification_plist(const Req& req, PlistForm form = PlistForm::binary) {
  plist_t root = plist_new_dict();
  plist_t r = plist_new_dict();
  for (const auto& [key, value] : req) {
    if (const auto* s = std::get_if<std::string>(&value)) plist_dict_set_item(r, key.c_str(), plist_new_string(s->c_str()));
    else plist_dict_set_item(r, key.c_str(), plist_new_real(std::get<double>(value)));
  }
  plist_dict_set_item(root, "app", plist_new_string("ignored"));
  plist_dict_set_item(root, "req", r);
  return plist_bytes(root, form);
}

// A dictionary without "req".
inline std::string plist_without_req() {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "titl", plist_new_string("not inside req"));
  return plist_bytes(root, PlistForm::binary);
}

struct Record {
  std::string identifier;
  std::optional<std::string> uuid;  // blob bytes
  std::optional<std::string> data;  // blob bytes
  double delivered = 0;
};

class NotificationCenter {
 public:
  NotificationCenter() : path_(connectors::notif_db_path()) {}
  const std::filesystem::path& path() const { return path_; }

  // A fresh database with the two tables (an existing one is replaced).
  void create() {
    std::filesystem::remove(path_);
    std::filesystem::create_directories(path_.parent_path());
    auto db = velto::Db::open(path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE app (app_id INTEGER PRIMARY KEY, identifier TEXT);"
                         "CREATE TABLE record (rec_id INTEGER PRIMARY KEY, app_id INTEGER, uuid BLOB, data BLOB,"
                         " delivered_date REAL);"));
  }

  void add(const Record& r) {
    auto db = velto::Db::open(path_.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db) << db.error();
    auto app = db->prepare("INSERT INTO app (identifier) SELECT ?1 WHERE NOT EXISTS "
                           "(SELECT 1 FROM app WHERE identifier IS ?1)");
    ASSERT_TRUE(app);
    app->bind(1, r.identifier);
    ASSERT_TRUE(app->run()) << db->errmsg();
    auto st = db->prepare("INSERT INTO record (app_id, uuid, data, delivered_date) "
                          "VALUES ((SELECT app_id FROM app WHERE identifier IS ?1), ?2, ?3, ?4)");
    ASSERT_TRUE(st);
    st->bind(1, r.identifier);
    bind_blob(*st, 2, r.uuid);
    bind_blob(*st, 3, r.data);
    st->bind(4, r.delivered);
    ASSERT_TRUE(st->run()) << db->errmsg();
  }

  // Runs SQL on the database (for the odd shapes a test needs).
  void exec(const std::string& sql) {
    auto db = velto::Db::open(path_.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql)) << db->errmsg() << " in " << sql;
  }

 private:
  static void bind_blob(velto::Stmt& st, int index, const std::optional<std::string>& bytes) {
    if (!bytes) st.bind(index, nullptr);
    else sqlite3_bind_blob(st.handle(), index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
  }
  std::filesystem::path path_;
};

}  // namespace notification_testing
