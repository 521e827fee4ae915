#include "connectors/binary_plist.h"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace connectors {

using velto::fail;

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

uint64_t read_be(std::string_view bytes, uint64_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

struct Table {
  std::string_view bytes;
  unsigned offset_size = 0;
  unsigned ref_size = 0;
  uint64_t objects = 0;
  uint64_t top = 0;
  uint64_t table_at = 0;  // objects lie in [8, table_at)
};

// A container's references: `count` of ref_size bytes from `at`; none for other objects.
struct Refs {
  bool container = false;
  uint64_t at = 0;
  uint64_t count = 0;
};

velto::Result<Table> read_trailer(std::string_view bytes) {
  if (!is_binary_plist(bytes)) return fail("not a binary property list");
  if (bytes.size() < kMagic.size() + 1 + 1 + kTrailerSize) return fail("truncated trailer");
  const uint64_t t = bytes.size() - kTrailerSize;
  Table table{bytes,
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

velto::Result<uint64_t> object_offset(const Table& table, uint64_t object) {
  const uint64_t at = read_be(table.bytes, table.table_at + object * table.offset_size, table.offset_size);
  if (at < kMagic.size() || at >= table.table_at) return fail(fmt::format("object {} offset out of range", object));
  return at;
}

// The references of the object at `at`.
velto::Result<Refs> container_refs(const Table& table, uint64_t at) {
  const auto marker = static_cast<unsigned char>(table.bytes[at]);
  const unsigned kind = marker >> 4;
  if (kind != 0xA && kind != 0xC && kind != 0xD) return Refs{};
  uint64_t count = marker & 0xF;
  uint64_t p = at + 1;
  if (count == 0xF) {
    // The count follows as an integer object of 1, 2, 4 or 8 bytes.
    if (p >= table.table_at) return fail("truncated count");
    const auto int_marker = static_cast<unsigned char>(table.bytes[p]);
    if ((int_marker >> 4) != 0x1 || (int_marker & 0xF) > 3) return fail("bad count");
    const unsigned width = 1u << (int_marker & 0xF);
    if (table.table_at - p - 1 < width) return fail("truncated count");
    count = read_be(table.bytes, p + 1, width);
    p += 1 + width;
  }
  const uint64_t per_entry = kind == 0xD ? 2 : 1;  // a dictionary's keys, then its values
  const uint64_t room = (table.table_at - p) / table.ref_size;
  if (count > room / per_entry) return fail("container runs past the object table");
  return Refs{true, p, count * per_entry};
}

}  // namespace

bool is_binary_plist(std::string_view bytes) { return bytes.starts_with(kMagic); }

velto::Status check_binary_plist(std::string_view bytes) {
  auto table = read_trailer(bytes);
  if (!table) return fail(table.error());

  struct Frame {
    uint64_t object;
    Refs refs;
    uint64_t next = 0;
  };
  std::vector<Frame> path;
  std::vector<bool> on_path(table->objects);
  // objects is at most the blob's size, so this cannot overflow.
  const uint64_t budget = kPlistNodesPerObject * table->objects + kPlistNodeSlack;
  uint64_t nodes = 0;

  auto visit = [&](uint64_t object) -> velto::Status {
    if (++nodes > budget) return fail(fmt::format("unfolds into more than {} nodes", budget));
    auto at = object_offset(*table, object);
    if (!at) return fail(at.error());
    auto refs = container_refs(*table, *at);
    if (!refs) return fail(fmt::format("object {}: {}", object, refs.error()));
    if (!refs->container) return {};
    if (on_path[object]) return fail(fmt::format("object {} holds itself", object));
    if (path.size() == kMaxPlistDepth) return fail(fmt::format("nested deeper than {}", kMaxPlistDepth));
    on_path[object] = true;
    path.push_back({object, *refs});
    return {};
  };

  if (auto r = visit(table->top); !r) return r;
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.next == f.refs.count) {
      on_path[f.object] = false;
      path.pop_back();
      continue;
    }
    const uint64_t ref = read_be(bytes, f.refs.at + f.next * table->ref_size, table->ref_size);
    ++f.next;
    if (ref >= table->objects) return fail(fmt::format("reference {} out of range", ref));
    if (auto r = visit(ref); !r) return r;
  }
  return {};
}

}  // namespace connectors
