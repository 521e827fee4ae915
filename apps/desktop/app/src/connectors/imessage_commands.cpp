/*
 * Moves conversations from the Messages database into the app's local store and keeps the setting
 * that switches this on or off. A sync goes in a fixed order: fetch the conversations, put contact
 * names on them, open a store connection, then wrap them in the bridge document and ingest it.
 * sync_imessage hands a failure to its caller, refresh_imessage_to_db does the same work but logs
 * instead, and connect_imessage writes the setting first and then ends in sync_imessage.
 */
#include "connectors/imessage_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "connectors/contacts.h"
#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "local_state/settings.h"
#include "velto/log.h"

namespace connectors::imessage {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// connect_imessage writes "true" here and disconnect_imessage "false"; imessage_enabled compares
// with exactly "true", so the three must change together.
constexpr std::string_view kEnabledKey = "imessage_enabled";
constexpr std::string_view kLogTarget = "app_lib";

// Contacts names the participants it knows, and so a group's senders; without Contacts the
// handle ids stay.
void resolve_names(std::vector<Conversation>& conversations) {
  // No lookup is not an error: the names stay as they were fetched and the sync goes on.
  auto lookup = contacts::build_contact_lookup();
  if (!lookup) return;
  for (auto& c : conversations) {
    for (auto& p : c.participants)
      if (auto found = contacts::resolve_handle(*lookup, p.id)) p.name = found->name;
    // Has to follow the participant loop, because senders get their names from the participants
    // just resolved.
    name_senders(c);
  }
}

Json platform_json(const PlatformState& state) {
  // Starts as an array so that a state without conversations gives [] rather than null.
  velto::OrderedJson conversations = velto::OrderedJson::array();
  for (const auto& c : state.conversations) conversations.push_back(to_json(c));
  return Json{{"enabled", state.enabled}, {"lastFetched", state.last_fetched}, {"conversations", conversations}};
}

Result<velto::Db> private_store() { return local_state::init(); }

velto::Status ingest(velto::Db& db, const std::vector<Conversation>& conversations) {
  // `enabled` is not set here, so the document carries its default, true. `lastFetched` is the
  // moment of ingest, not of the read from Messages.
  auto done = local_state::ingest_velto_json(
      db, imessage_payload_json({.last_fetched = bridge_files::now_timestamp(), .conversations = conversations}));
  if (!done) return fail(done.error());
  // The page, the Connections tile and the Inbox count the conversations by connection.
  local_state::assign_local_conversations(db, "imessage");
  return {};
}

}  // namespace

Json imessage_payload_json(const PlatformState& state) {
  Json platform = platform_json(state);
  // The user id "local" is the one connect_imessage declares for the connection; keep both the
  // same.
  platform["accounts"] = Json::array(
      {{{"id", "imessage:local"}, {"platform", "imessage"}, {"displayName", "iMessage"}, {"platformUserId", "local"}}});
  return Json{{"platforms", {{"imessage", std::move(platform)}}}, {"_profile", {{"id", "imessage"}, {"name", "imessage"}}}};
}

Result<std::string> sync_imessage(std::optional<uint32_t> days, std::optional<uint32_t> limit,
                                  std::optional<uint32_t> messages_per_chat) {
  // Only an absent bound takes its default; an explicit 0 is passed on as 0.
  auto conversations = fetch_imessage_conversations(days.value_or(kDefaultDays), limit.value_or(kDefaultChatLimit),
                                                    messages_per_chat.value_or(kDefaultMessagesPerChat));
  if (!conversations) return fail(conversations.error());
  resolve_names(*conversations);
  size_t messages = 0;
  for (const auto& c : *conversations) messages += c.messages.size();

  // The store is opened after the fetch has succeeded, so a failed read leaves it untouched.
  auto db = private_store();
  if (!db) return fail(db.error());
  if (auto r = ingest(*db, *conversations); !r) return fail(r.error());
  // Counts what was fetched, not what was new to the store: two chats with 3 and 4 messages give
  // "Synced 2 chats (7 messages) from iMessage".
  return fmt::format("Synced {} chats ({} messages) from iMessage", conversations->size(), messages);
}

Result<std::string> connect_imessage(velto_app::AppState& state) {
  // Without any Messages database there is nothing to connect, now or after a grant; an
  // unreadable one keeps the switch, so that reading starts once access is given.
  if (auto present = existing_chat_db(); !present) return fail(present.error());
  {
    // The enclosing braces release the lock before the sync, which would otherwise hold up other
    // users of this connection while it reads Messages.
    auto db = state.db.lock();
    if (!db) return fail(velto_app::lock_error(db.error()));
    if (auto r = local_state::set_setting(**db, kEnabledKey, "true"); !r) return fail(r.error());
    if (auto r = local_state::ensure_declared(**db, "imessage", "local", "iMessage"); !r) return fail(r.error());
  }
  // A failure here is returned, but the setting and the declared connection are already written
  // and stay.
  return sync_imessage(kDefaultDays, kDefaultChatLimit, kDefaultMessagesPerChat);
}

velto::Status disconnect_imessage(velto::Db& db) { return local_state::set_setting(db, kEnabledKey, "false"); }

bool imessage_enabled() {
  auto db = private_store();
  if (!db) return false;
  auto value = local_state::get_setting(*db, kEnabledKey);
  return value && *value == "true";
}

// Does not look at the setting itself; a caller that must respect it asks imessage_enabled first.
void refresh_imessage_to_db() {
  auto conversations = fetch_imessage_conversations(kDefaultDays, kDefaultChatLimit, kDefaultMessagesPerChat);
  if (!conversations) {
    velto::log::warn(kLogTarget, "iMessage refresh failed: {}", conversations.error());
    return;
  }
  resolve_names(*conversations);
  auto db = private_store();
  if (!db) return;
  if (auto r = ingest(*db, *conversations); !r) velto::log::warn(kLogTarget, "iMessage ingest failed: {}", r.error());
}

Json full_disk_access_status() {
  const auto path = chat_db_path();
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec)
    return {{"granted", false}, {"checkable", false}, {"reason", "no chat.db"}};
  // Existence says nothing about permission, so the file is opened and one byte is read. An empty
  // file reads 0 bytes and still counts as granted, since only a negative result is an error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char byte = 0;
    // errno is copied at once because the close that follows may change it.
    if (::read(fd, &byte, 1) < 0) error = errno;
    ::close(fd);
  }
  if (error) return {{"granted", false}, {"checkable", true}, {"reason", std::strerror(error)}};
  return {{"granted", true}, {"checkable", true}};
}

Result<std::string> open_fda_settings() {
  return fail(std::string("Failed to open settings: Full Disk Access settings exist only on macOS"));
}

}  // namespace connectors::imessage
