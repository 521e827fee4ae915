// The binary property list reader over any bytes: whatever it accepts must read as a record
// is read (the top dictionary, its "req" and the strings in it) without a fault, and nothing
// it is given may run its walk away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connectors/binary_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto plist = connectors::BinaryPlist::read(bytes);
  if (!plist) return 0;
  (void)plist->string_value(plist->top());
  auto req = plist->dict_value(plist->top(), "req");
  if (!req || !plist->is_dict(*req)) return 0;
  for (std::string_view key : {"titl", "subt", "body"})
    if (auto value = plist->dict_value(*req, key)) (void)plist->string_value(*value);
  return 0;
}
