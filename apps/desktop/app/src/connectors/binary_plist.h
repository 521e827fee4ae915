// A binary property list ("bplist00") read in place over its bytes: the object table is
// checked whole first (every object reached from the top decodes, nothing nests too deep or
// unfolds too far), and then read as Python's plistlib reads it. Walks with its own stack,
// never recursing. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto/result.h"

namespace connectors {

// Containers (arrays, dictionaries) nested deeper than this are refused.
inline constexpr size_t kMaxPlistDepth = 512;
// The tree from the top object, shared references unfolded, may hold at most this many
// containers per object of the table, plus kPlistContainerSlack. Other objects count
// nothing, so sharing a string or a number never refuses a list.
inline constexpr uint64_t kPlistContainersPerObject = 16;
inline constexpr uint64_t kPlistContainerSlack = 1024;

// The trailer's fields: where the offset table lies and how wide its entries and the
// references are.
struct PlistTable {
  std::string_view bytes;
  unsigned offset_size = 0;
  unsigned ref_size = 0;
  uint64_t objects = 0;
  uint64_t top = 0;
  uint64_t table_at = 0;  // objects lie in [8, table_at)
};

class BinaryPlist {
 public:
  using Object = uint64_t;  // an object's number in the table

  // Success when `bytes` are a binary property list with a whole trailer and offset table,
  // every object reached from the top object lying before the offset table and decoding
  // (ASCII strings hold only ASCII, UTF-16 ones whole surrogate pairs, dates lie within years
  // 1 to 9999, UIDs below 2^64, dictionary keys are no containers, no sets), every reference
  // naming an object of the table, no container inside itself, at most kMaxPlistDepth
  // containers deep and within the container budget above. The walk stops at the first
  // fault; its text names it ("nested deeper than 512", "reference 9 out of range", ...).
  // The result reads from `bytes`, which must outlive it. Memory: a bit per byte and a few
  // words per container of the list.
  static velto::Result<BinaryPlist> read(std::string_view bytes);

  Object top() const { return table_.top; }
  bool is_dict(Object object) const;
  // The value of the dictionary's entry whose key is the string `key` (of several, the
  // last); none when `dict` is no dictionary or holds no such key.
  std::optional<Object> dict_value(Object dict, std::string_view key) const;
  // A string's text in UTF-8, an inner NUL kept in either form; none for other objects.
  std::optional<std::string> string_value(Object object) const;

 private:
  explicit BinaryPlist(const PlistTable& table) : table_(table) {}

  PlistTable table_;
};

// Whether the bytes start as a binary property list does.
bool is_binary_plist(std::string_view bytes);

}  // namespace connectors
