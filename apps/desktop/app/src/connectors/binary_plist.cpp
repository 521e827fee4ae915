#include "connectors/binary_plist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "velto/text.h"

namespace connectors {

using velto::fail;

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

// The kinds of the marker's high nibble.
constexpr unsigned kSimple = 0x0, kInt = 0x1, kReal = 0x2, kDate = 0x3, kData = 0x4, kAscii = 0x5, kUtf16 = 0x6,
                   kUid = 0x8, kArray = 0xA, kDict = 0xD;

// Seconds from 2001-01-01 to 0001-01-01 and to 10000-01-01: a date outside them has no
// calendar day in the reader that this one reads like.
constexpr double kFirstDate = -63'113'904'000.0;
constexpr double kDateEnd = 252'423'993'600.0;

uint64_t read_be(std::string_view bytes, uint64_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// An object's marker and where its contents lie: `count` elements, entries, bytes or UTF-16
// units from `at`, after the count that follows a marker whose own count is 15.
struct Header {
  unsigned char marker = 0;
  uint64_t count = 0;
  uint64_t at = 0;

  unsigned kind() const { return marker >> 4; }
  bool container() const { return kind() == kArray || kind() == kDict; }
  // A dictionary's keys, then its values.
  uint64_t refs() const { return kind() == kDict ? 2 * count : count; }
};

velto::Result<PlistTable> read_trailer(std::string_view bytes) {
  if (!is_binary_plist(bytes)) return fail("not a binary property list");
  if (bytes.size() < kMagic.size() + 1 + 1 + kTrailerSize) return fail("truncated trailer");
  const uint64_t t = bytes.size() - kTrailerSize;
  PlistTable table{bytes,
                   static_cast<unsigned char>(bytes[t + 6]),
                   static_cast<unsigned char>(bytes[t + 7]),
                   read_be(bytes, t + 8, 8),
                   read_be(bytes, t + 16, 8),
                   read_be(bytes, t + 24, 8)};
  if (table.offset_size < 1 || table.offset_size > 8) return fail(fmt::format("offset size {}", table.offset_size));
  if (table.ref_size < 1 || table.ref_size > 8) return fail(fmt::format("reference size {}", table.ref_size));
  if (table.objects == 0) return fail("no objects");
  if (table.top >= table.objects) return fail(fmt::format("top object {} out of range", table.top));
  if (table.table_at <= kMagic.size() || table.table_at > t ||
      table.objects > (t - table.table_at) / table.offset_size)
    return fail("offset table out of range");
  return table;
}

velto::Result<uint64_t> object_offset(const PlistTable& table, uint64_t object) {
  if (object >= table.objects) return fail(fmt::format("reference {} out of range", object));
  const uint64_t at = read_be(table.bytes, table.table_at + object * table.offset_size, table.offset_size);
  if (at < kMagic.size() || at >= table.table_at) return fail(fmt::format("object {} offset out of range", object));
  return at;
}

// The object at `at`, its contents lying before the offset table.
velto::Result<Header> read_header(const PlistTable& table, uint64_t at) {
  Header h{static_cast<unsigned char>(table.bytes[at]), 0, at + 1};
  const unsigned low = h.marker & 0xF;
  auto unknown = [&] { return fail(fmt::format("unknown marker 0x{:02X}", h.marker)); };
  auto sized = [&](uint64_t bytes) -> velto::Result<Header> {
    if (bytes > table.table_at - h.at) return fail("contents run past the object table");
    h.count = bytes;
    return h;
  };
  switch (h.kind()) {
    case kSimple:  // null, false, true, fill
      if (h.marker != 0x00 && h.marker != 0x08 && h.marker != 0x09 && h.marker != 0x0F) return unknown();
      return h;
    case kInt: return sized(uint64_t{1} << low);
    case kReal:
      if (low != 2 && low != 3) return unknown();
      return sized(uint64_t{1} << low);
    case kDate:
      if (low != 3) return unknown();
      return sized(8);
    case kUid: return sized(1 + low);
    case kData:
    case kAscii:
    case kUtf16:
    case kArray:
    case kDict: break;
    default: return unknown();  // sets among them: no reader of these lists takes one
  }
  h.count = low;
  if (low == 0xF) {
    // The count follows as an integer object of 1, 2, 4 or 8 bytes.
    if (h.at >= table.table_at) return fail("truncated count");
    const auto int_marker = static_cast<unsigned char>(table.bytes[h.at]);
    if ((int_marker >> 4) != kInt || (int_marker & 0xF) > 3) return fail("bad count");
    const unsigned width = 1u << (int_marker & 0xF);
    if (table.table_at - h.at - 1 < width) return fail("truncated count");
    h.count = read_be(table.bytes, h.at + 1, width);
    h.at += 1 + width;
  }
  const uint64_t room = table.table_at - h.at;
  switch (h.kind()) {
    case kData:
    case kAscii:
      if (h.count > room) return fail("contents run past the object table");
      break;
    case kUtf16:
      if (h.count > room / 2) return fail("contents run past the object table");
      break;
    default:
      if (h.count > room / table.ref_size / (h.kind() == kDict ? 2 : 1))
        return fail("container runs past the object table");
  }
  return h;
}

// Big-endian UTF-16 as UTF-8 into `out` (when given); false on a surrogate without its pair.
bool utf16_to_utf8(std::string_view be, std::string* out) {
  for (size_t i = 0; i < be.size(); i += 2) {
    uint32_t cp = read_be(be, i, 2);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= be.size()) return false;
      const uint32_t low = read_be(be, i + 2, 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (out) velto::append_utf8(*out, cp);
  }
  return true;
}

// What a reader refuses in an object that is no container.
velto::Status check_leaf(const PlistTable& table, const Header& h) {
  const std::string_view contents = table.bytes.substr(h.at, h.kind() == kUtf16 ? 2 * h.count : h.count);
  switch (h.kind()) {
    case kDate: {
      const double seconds = std::bit_cast<double>(read_be(contents, 0, 8));
      if (!(seconds >= kFirstDate && seconds < kDateEnd)) return fail("date out of range");
      return {};
    }
    case kAscii:
      if (std::ranges::any_of(contents, [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return fail("ASCII string holds a byte above 0x7F");
      return {};
    case kUtf16:
      if (!utf16_to_utf8(contents, nullptr)) return fail("UTF-16 string holds a lone surrogate");
      return {};
    case kUid:
      if (std::ranges::any_of(contents.substr(0, contents.size() - std::min<size_t>(contents.size(), 8)),
                              [](char c) { return c != 0; }))
        return fail("UID of 2^64 or more");
      return {};
    default: return {};
  }
}

// The header of an object reached by the walk, or none.
std::optional<Header> header_of(const PlistTable& table, uint64_t object) {
  auto at = object_offset(table, object);
  if (!at) return std::nullopt;
  auto h = read_header(table, *at);
  if (!h) return std::nullopt;
  return *h;
}

// A string's text in UTF-8; none for other objects.
std::optional<std::string> text_of(const PlistTable& table, const Header& h) {
  if (h.kind() == kAscii) return std::string(table.bytes.substr(h.at, h.count));
  if (h.kind() != kUtf16) return std::nullopt;
  std::string out;
  if (!utf16_to_utf8(table.bytes.substr(h.at, 2 * h.count), &out)) return std::nullopt;
  return out;
}

}  // namespace

bool is_binary_plist(std::string_view bytes) { return bytes.starts_with(kMagic); }

velto::Result<BinaryPlist> BinaryPlist::read(std::string_view bytes) {
  auto table = read_trailer(bytes);
  if (!table) return fail(table.error());

  // Facts are kept per offset, not per object: several objects may name one offset, and each
  // is read the same, so nothing is walked twice. A container's height counts the containers
  // on its longest way down, itself included; its units, the containers of its unfolded tree.
  struct Facts {
    uint64_t units = 0;
    size_t height = 0;
    bool done = false;  // false: on the path being walked
  };
  struct Frame {
    uint64_t offset;
    Header header;
    uint64_t next = 0;
    uint64_t units = 1;
    size_t below = 0;
  };
  std::unordered_map<uint64_t, Facts> containers;
  std::vector<bool> leaf_checked(table->table_at);
  std::vector<Frame> path;
  // objects is at most the blob's size, so this cannot overflow.
  const uint64_t budget = kPlistContainersPerObject * table->objects + kPlistContainerSlack;

  auto add_to_parent = [&](const Facts& child) -> velto::Status {
    if (path.empty()) return {};
    Frame& parent = path.back();
    parent.units += child.units;
    parent.below = std::max(parent.below, child.height);
    if (parent.units > budget) return fail(fmt::format("unfolds into more than {} containers", budget));
    return {};
  };
  auto visit = [&](uint64_t object, bool as_key) -> velto::Status {
    auto at = object_offset(*table, object);
    if (!at) return fail(at.error());
    auto h = read_header(*table, *at);
    if (!h) return fail(fmt::format("object {}: {}", object, h.error()));
    if (!h->container()) {
      if (leaf_checked[*at]) return {};
      if (auto r = check_leaf(*table, *h); !r) return fail(fmt::format("object {}: {}", object, r.error()));
      leaf_checked[*at] = true;
      return {};
    }
    if (as_key) return fail(fmt::format("object {}: a container as a dictionary key", object));
    auto [known, fresh] = containers.try_emplace(*at);
    if (!fresh) {
      if (!known->second.done) return fail(fmt::format("object {} holds itself", object));
      if (path.size() + known->second.height > kMaxPlistDepth)
        return fail(fmt::format("nested deeper than {}", kMaxPlistDepth));
      return add_to_parent(known->second);
    }
    if (path.size() == kMaxPlistDepth) return fail(fmt::format("nested deeper than {}", kMaxPlistDepth));
    path.push_back({*at, *h});
    return {};
  };

  if (auto r = visit(table->top, false); !r) return fail(r.error());
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.next == f.header.refs()) {
      const Facts facts{f.units, f.below + 1, true};
      containers[f.offset] = facts;
      path.pop_back();
      if (auto r = add_to_parent(facts); !r) return fail(r.error());
      continue;
    }
    const uint64_t ref = read_be(bytes, f.header.at + f.next * table->ref_size, table->ref_size);
    const bool key = f.header.kind() == kDict && f.next < f.header.count;
    ++f.next;
    if (auto r = visit(ref, key); !r) return fail(r.error());
  }
  return BinaryPlist(*table);
}

bool BinaryPlist::is_dict(Object object) const {
  auto h = header_of(table_, object);
  return h && h->kind() == kDict;
}

std::optional<std::string> BinaryPlist::string_value(Object object) const {
  auto h = header_of(table_, object);
  if (!h) return std::nullopt;
  return text_of(table_, *h);
}

std::optional<BinaryPlist::Object> BinaryPlist::dict_value(Object dict, std::string_view key) const {
  auto h = header_of(table_, dict);
  if (!h || h->kind() != kDict) return std::nullopt;
  std::optional<Object> found;
  for (uint64_t i = 0; i < h->count; ++i) {
    const uint64_t k = read_be(table_.bytes, h->at + i * table_.ref_size, table_.ref_size);
    // Each UTF-16 unit is one to three bytes of UTF-8: a longer string cannot be the key.
    auto kh = header_of(table_, k);
    if (!kh || (kh->kind() != kAscii && kh->kind() != kUtf16) || kh->count > key.size()) continue;
    if (text_of(table_, *kh) == key)
      found = read_be(table_.bytes, h->at + (h->count + i) * table_.ref_size, table_.ref_size);
  }
  return found;
}

}  // namespace connectors
