// A Notification Center database made by the test, with the true schema, at the reader's path
// under the test's HOME; property lists written with libplist, or byte by byte for what
// libplist cannot write (a NUL inside a string, an empty UTF-16 string). Not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Binary property lists written byte by byte, for shapes no writer makes: `objects` are the
// encoded objects in table order, references and offsets `width` bytes wide (big-endian).
inline std::string be_bytes(uint64_t v, unsigned width) {
  std::string out(width, '\0');
  for (unsigned i = width; i-- > 0; v >>= 8) out[i] = static_cast<char>(v & 0xFF);
  return out;
}

// The marker of an object of `kind` (high nibble) holding `count`, a count of 15 or more
// following as an integer object.
inline std::string counted_marker(unsigned kind, uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + '\x13' + be_bytes(count, 8);
}

inline std::string array_object(const std::vector<uint64_t>& refs, unsigned width) {
  std::string out = counted_marker(0xA, refs.size());
  for (uint64_t r : refs) out += be_bytes(r, width);
  return out;
}

// The objects, their offset table `offset_width` bytes wide and the trailer, which gives the
// references as `ref_width` bytes wide.
inline std::string bplist_with_widths(const std::vector<std::string>& objects, unsigned ref_width,
                                      unsigned offset_width, uint64_t top = 0) {
  std::string out = "bplist00";
  std::string offsets;
  for (const auto& o : objects) {
    offsets += be_bytes(out.size(), offset_width);
    out += o;
  }
  const uint64_t table_at = out.size();
  out += offsets;
  out += std::string(6, '\0');
  out += static_cast<char>(offset_width);
  out += static_cast<char>(ref_width);
  out += be_bytes(objects.size(), 8) + be_bytes(top, 8) + be_bytes(table_at, 8);
  return out;
}

inline std::string bplist_of(const std::vector<std::string>& objects, unsigned width, uint64_t top = 0) {
  return bplist_with_widths(objects, width, width, top);
}

// `depth` arrays, each holding the next; the last is empty.
inline std::string nested_arrays(size_t depth) {
  const unsigned width = depth > 0xFFFF / 8 ? 4 : 2;
  std::vector<std::string> objects;
  objects.reserve(depth);
  for (size_t i = 0; i + 1 < depth; ++i) objects.push_back(array_object({i + 1}, width));
  objects.push_back(array_object({}, width));
  return bplist_of(objects, width);
}

// `levels` arrays, each holding the next twice: 2^levels leaves from levels + 1 objects.
inline std::string doubling_arrays(size_t levels) {
  std::vector<std::string> objects;
  for (size_t i = 0; i < levels; ++i) objects.push_back(array_object({i + 1, i + 1}, 1));
  objects.push_back("\x09");  // true
  return bplist_of(objects, 1);
}

// A value of a property list written byte by byte: a string in the form given (a writer
// uses ASCII when it can and UTF-16 otherwise), a UID of the width given, an array or a
// dictionary (items: key, value, key, value, ...).
struct PlistValue {
  enum class Kind { ascii, utf16, uid, array, dict } kind;
  std::string bytes;  // a string's contents, a UID's big-endian bytes
  std::vector<PlistValue> items;
};

inline PlistValue ascii(std::string_view s) { return {PlistValue::Kind::ascii, std::string(s), {}}; }
inline PlistValue utf16(std::u16string_view s) {
  std::string be;
  for (char16_t u : s) be += be_bytes(u, 2);
  return {PlistValue::Kind::utf16, be, {}};
}
inline PlistValue uid(uint64_t v, unsigned width) { return {PlistValue::Kind::uid, be_bytes(v, width), {}}; }
inline PlistValue array(std::vector<PlistValue> items) { return {PlistValue::Kind::array, {}, std::move(items)}; }
inline PlistValue dict(const std::vector<std::pair<std::string, PlistValue>>& entries) {
  PlistValue d{PlistValue::Kind::dict, {}, {}};
  for (const auto& [key, value] : entries) {
    d.items.push_back(ascii(key));
    d.items.push_back(value);
  }
  return d;
}

// The narrowest of 1, 2, 4 and 8 bytes for `v`, as writers size counts, references (by the
// number of objects) and offsets (by where the offset table starts).
inline unsigned narrowest_width(uint64_t v) {
  if (v < uint64_t{1} << 8) return 1;
  if (v < uint64_t{1} << 16) return 2;
  return v < uint64_t{1} << 32 ? 4 : 8;
}

// A writer's marker: a count of 15 or more follows as the narrowest integer object.
inline std::string written_marker(unsigned kind, uint64_t count) {
  if (count < 15) return counted_marker(kind, count);
  const unsigned width = narrowest_width(count);
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + static_cast<char>(0x10 | std::countr_zero(width)) +
         be_bytes(count, width);
}

// The binary form as plistlib and Apple's writer lay it out: objects numbered as first met
// from the top (a container, then its keys, then its values), each equal leaf written once
// however often it is referenced (both share equal strings), then the offset table and the
// trailer; every count and width the narrowest that holds it.
inline std::string binary_plist(const PlistValue& top) {
  struct Flat {
    const PlistValue* value;
    std::vector<uint64_t> refs;
  };
  std::vector<Flat> flat;
  std::map<std::pair<PlistValue::Kind, std::string>, uint64_t> leaves;
  auto number = [&](auto& self, const PlistValue& v) -> uint64_t {
    const bool container = v.kind == PlistValue::Kind::array || v.kind == PlistValue::Kind::dict;
    if (!container) {
      auto [it, fresh] = leaves.try_emplace({v.kind, v.bytes}, flat.size());
      if (fresh) flat.push_back({&v, {}});
      return it->second;
    }
    const uint64_t n = flat.size();
    flat.push_back({&v, {}});
    std::vector<uint64_t> refs;
    const size_t step = v.kind == PlistValue::Kind::dict ? 2 : 1;
    for (size_t first = 0; first < step; ++first)  // a dictionary's keys, then its values
      for (size_t i = first; i < v.items.size(); i += step) refs.push_back(self(self, v.items[i]));
    flat[n].refs = std::move(refs);
    return n;
  };
  number(number, top);
  const unsigned ref_width = narrowest_width(flat.size());
  std::vector<std::string> objects;
  uint64_t end = 8;
  for (const auto& f : flat) {
    const PlistValue& v = *f.value;
    std::string o;
    switch (v.kind) {
      case PlistValue::Kind::ascii: o = written_marker(0x5, v.bytes.size()) + v.bytes; break;
      case PlistValue::Kind::utf16: o = written_marker(0x6, v.bytes.size() / 2) + v.bytes; break;
      case PlistValue::Kind::uid: o = std::string(1, static_cast<char>(0x80 | (v.bytes.size() - 1))) + v.bytes; break;
      case PlistValue::Kind::array:
      case PlistValue::Kind::dict:
        // A dictionary counts its entries: half its references.
        o = v.kind == PlistValue::Kind::array ? written_marker(0xA, f.refs.size())
                                              : written_marker(0xD, f.refs.size() / 2);
        for (uint64_t r : f.refs) o += be_bytes(r, ref_width);
        break;
    }
    end += o.size();
    objects.push_back(std::move(o));
  }
  return bplist_with_widths(objects, ref_width, narrowest_width(end));
}

// A record's list in the binary form: {"app": the identifier, "req": {...}} and more entries
// beside them, keys in the order given (writers sort them).
inline std::string binary_record(const std::vector<std::pair<std::string, PlistValue>>& req,
                                 const std::vector<std::pair<std::string, PlistValue>>& more = {}) {
  std::vector<std::pair<std::string, PlistValue>> top = {{"app", ascii("com.apple.mail")}, {"req", dict(req)}};
  top.insert(top.end(), more.begin(), more.end());
  return binary_plist(dict(top));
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
