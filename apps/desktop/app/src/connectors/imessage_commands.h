// The page's iMessage commands (the switch, the syncs, Full Disk Access), the background
// refresh with its switch test, and the iMessage bridge document. Syncs, the refresh and the
// switch test read and write the store on private connections of their own and never take
// AppState's lock; connect and disconnect hold it only while writing the switch. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connectors/imessage.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors::imessage {

inline constexpr uint32_t kDefaultDays = 30;
inline constexpr uint32_t kDefaultChatLimit = 50;
inline constexpr uint32_t kDefaultMessagesPerChat = 10;

struct PlatformState {
  bool enabled = true;
  std::string last_fetched;  // RFC 3339 as the exchange files write it
  std::vector<Conversation> conversations;
};

// {"platforms": {"imessage": {…, "accounts": [the local account]}}, "_profile": {…}}, keys sorted.
velto::Json imessage_payload_json(const PlatformState& state);

// Reads, names participants through Contacts when it can, ingests; "Synced {} chats ({}
// messages) from iMessage". Absent bounds take 30 days, 50 chats, 10 messages per chat.
velto::Result<std::string> sync_imessage(std::optional<uint32_t> days, std::optional<uint32_t> limit,
                                         std::optional<uint32_t> messages_per_chat);
// Sets the switch and declares the iMessage connection once, then syncs with the defaults.
// Without a Messages database it fails with the reader's not-found text and changes nothing.
velto::Result<std::string> connect_imessage(velto_app::AppState& state);
// Clears the switch; the connection and everything stored stay.
velto::Status disconnect_imessage(velto::Db& db);

// The switch on a private connection: exactly "true"; any failure reads as off.
bool imessage_enabled();
// The background sync with the defaults; failures are logged, nothing is emitted.
void refresh_imessage_to_db();

// {"granted", "checkable"[, "reason"]}: whether the Messages database can be read.
velto::Json full_disk_access_status();
// This system has no privacy settings pane to open; the answer says so.
velto::Result<std::string> open_fda_settings();

}  // namespace connectors::imessage
