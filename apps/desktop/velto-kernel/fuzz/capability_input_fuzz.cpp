// Agent input as the kernel meets it: the bytes read as JSON, then handed to the reader of
// every capability's input and to every capability through the registry, over one store
// made once per process; each run's writes are rolled back, so runs do not see each other.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "input_reader.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto_kernel/capability.h"
#include "velto_kernel/records.h"

namespace {

namespace fs = std::filesystem;
namespace vk = velto_kernel;

struct Store {
  fs::path dir;
  velto::Db db;
  vk::CapabilityRegistry registry = vk::CapabilityRegistry::velto();
};

Store& store() {
  static Store* s = [] {
    // Under TMPDIR, which scripts/fuzz points into its own folder.
    std::string dir = (fs::temp_directory_path() / "velto-capability-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    auto db = local_state::open_store(fs::path(dir) / "velto.db");
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error().c_str());
      std::abort();
    }
    auto* made = new Store{dir, std::move(*db)};
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(store().dir, ignored);
    });
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store& s = store();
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

  auto tx = velto::Transaction::begin(s.db);
  if (!tx) std::abort();
  const vk::CapabilityContext ctx{s.db, "fuzz"};
  for (const auto& spec : s.registry.specs()) (void)s.registry.execute(spec.name, ctx, *value);
  return 0;  // the transaction rolls back
}
