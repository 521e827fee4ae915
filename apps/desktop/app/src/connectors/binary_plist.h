// A check of a binary property list's object table on the raw bytes, for parsers that
// recurse without a limit (libplist): how deep the tree nests and how far shared references
// make it grow. Walks with its own stack, never recursing. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto/result.h"

namespace connectors {

// Containers (arrays, sets, dictionaries) nested deeper than this are refused.
inline constexpr size_t kMaxPlistDepth = 512;
// The tree from the top object may hold at most this many nodes per object of the table,
// plus kPlistNodeSlack: an object referenced many times counts every time.
inline constexpr uint64_t kPlistNodesPerObject = 16;
inline constexpr uint64_t kPlistNodeSlack = 1024;

// Success when `bytes` are a binary property list ("bplist00") with a whole trailer and offset
// table, every object reached from the top object lying before the offset table, every
// reference naming an object of the table, no container inside itself, at most
// kMaxPlistDepth containers deep and at most kPlistNodesPerObject x objects + kPlistNodeSlack
// nodes when unfolded. The walk stops at the first fault; its text names it ("nested deeper
// than 512", "reference 9 out of range", ...). Only containers are read; the other objects'
// contents are left to the parser. Memory: one bit per object and one frame per level.
velto::Status check_binary_plist(std::string_view bytes);

// Whether the bytes start as a binary property list does.
bool is_binary_plist(std::string_view bytes);

}  // namespace connectors
