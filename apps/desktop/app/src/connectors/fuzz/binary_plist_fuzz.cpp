// The binary property list check, then libplist over what it lets through: a list the check
// accepts must parse and free without the parser's recursion running away.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connectors/binary_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!connectors::check_binary_plist(bytes)) return 0;
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  plist_free(parsed);
  return 0;
}
