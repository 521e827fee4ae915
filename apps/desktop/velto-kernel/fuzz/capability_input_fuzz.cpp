// Agent input as the kernel meets it: the bytes read as JSON, then handed to the reader of
// every capability's input and to every capability through the registry, over one store
// made once per process; each run's writes are rolled back, so runs do not see each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input_reader.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto_kernel/capability.h"
#include "velto_kernel/records.h"
#include "velto_testing/fuzz_home.h"

namespace vk = velto_kernel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto::Db& db = velto_testing::fuzz_home("capability-fuzz", local_state::open_store).db;
  static const vk::CapabilityRegistry registry = vk::CapabilityRegistry::velto();
  auto value = velto::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;

  (void)vk::ListActionsInput::from_json(*value);
  (void)vk::SendMessageInput::from_json(*value);
  (void)vk::ProposeActionInput::from_json(*value);
  (void)vk::MarkConversationInput::from_json(*value);
  (void)vk::input::read_string(*value);
  (void)vk::input::read_optional_string(*value);
  (void)vk::input::read_i64(*value);
  (void)vk::input::describe(*value);

  auto tx = velto::Transaction::begin(db);
  if (!tx) std::abort();
  const vk::CapabilityContext ctx{db, "fuzz"};
  for (const auto& spec : registry.specs()) (void)registry.execute(spec.name, ctx, *value);
  return 0;  // the transaction rolls back
}
