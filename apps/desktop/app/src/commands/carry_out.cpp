#include "commands/carry_out.h"

#include <cassert>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "paths.h"
#include "velto/file_lock.h"
#include "velto/folder.h"
#include "velto/log.h"
#include "velto_kernel/conversation.h"
#include "velto_kernel/ledger.h"

namespace commands {

using local_state::Action;
using velto::fail;
using velto::Result;

namespace {

constexpr const char* kTarget = "sends";

std::filesystem::path sends_path() { return velto_app::velto_home() / "sends"; }

// Ids are drawn by the ledger ("act_" and hex digits); anything else names no lock file.
std::optional<std::string> lock_name(const std::string& id) {
  if (id.empty() || id.size() > 100) return std::nullopt;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return std::nullopt;
  }
  return id + ".lock";
}

// The carrier's mark on one send: held from before the claim until the outcome is written,
// then removed.
struct Carrier {
  std::optional<velto::Folder> folder;
  velto::FileLock lock;
  Carrier() = default;
  Carrier(velto::Folder f, velto::FileLock l) : folder(std::move(f)), lock(std::move(l)) {}
  Carrier(Carrier&& other) noexcept : folder(std::move(other.folder)), lock(std::move(other.lock)) {
    other.folder.reset();
  }
  Carrier& operator=(Carrier&&) = delete;
  ~Carrier() {
    if (folder) lock.remove(*folder);
  }
};

std::string not_sent(std::string_view cause) { return fmt::format("Not sent: cannot take the send's mark: {}", cause); }

// The lock of the action's send, held or busy (another process carries it out). A lock that
// cannot be had is the failure's text: without its mark a start elsewhere would take the
// send for one cut short, and it could go out twice.
Result<Carrier> carrier_for(const std::string& id) {
  auto name = lock_name(id);
  if (!name) return fail(not_sent(fmt::format("{} names no file", id)));
  auto folder = velto::open_folder(sends_path(), true);
  if (!folder) return fail(not_sent(folder.error().text));
  auto lock = velto::FileLock::try_lock(*folder, *name, true);
  if (!lock) return fail(not_sent(lock.error()));
  return Carrier(std::move(*folder), std::move(*lock));
}

Result<Action> lost(velto::Db& db, const std::string& id) {
  auto now = local_state::get_action(db, id);
  if (!now) return fail(now.error());
  return fail(undecidable("approved", *now));
}

}  // namespace

std::expected<void, NotClaimed> check_before_claim(velto::Db& db, const Action& a, const ClaimConditions& c) {
  auto hold = [](Hold h, std::string text) { return std::unexpected(NotClaimed{std::move(text), h}); };
  const ActionKind kind = action_kind(a.type);
  if (kind != ActionKind::Plain) {
    if (auto cut = velto_kernel::unsendable_text(a)) return hold(Hold::Unsendable, std::move(*cut));
  }
  switch (kind) {
    case ActionKind::Later:
      if (!(a.target_ref || a.source_conversation_id) || !a.source_message_id) {
        return hold(Hold::Incomplete, "Later action missing channel/ts");
      }
      return {};
    case ActionKind::Follow:
      if (!a.source_platform || !follow_username(a)) return hold(Hold::Incomplete, "Action missing platform/target to follow");
      if (*a.source_platform != "instagram") return hold(Hold::Refused, "follow is only supported for instagram");
      return {};
    case ActionKind::Send: {
      if (!has_send_fields(a)) return hold(Hold::Incomplete, "Action missing platform/target/payload to send");
      const auto policy_or = [&](Hold blocked, velto_kernel::CapabilityError e) {
        return hold(e.kind == velto_kernel::CapabilityErrorKind::PolicyBlocked ? blocked : Hold::Unchecked,
                    std::move(e.message));
      };
      if (c.sends_held) return hold(Hold::Spaced, "Too soon since the last send — slow down.");
      if (*a.source_platform == "whatsapp" && !c.whatsapp_set_up) return hold(Hold::Incomplete, "WhatsApp is not set up");
      // Spacing only delays; a repeated text never goes.
      if (auto spaced = velto_kernel::check_send_spacing(db); !spaced) return policy_or(Hold::Spaced, spaced.error());
      if (auto same = velto_kernel::check_same_text(db, *a.target_ref, *a.payload); !same) {
        return policy_or(Hold::Refused, same.error());
      }
      return {};
    }
    case ActionKind::Calendar:
    case ActionKind::Plain:
      return {};
  }
  return {};
}

std::string undecidable(std::string_view decision, const Action& a) {
  return fmt::format("Only proposed or failed actions can be {} ({} is {})", decision, a.id, a.status.text());
}

Result<Action> carry_out_action(velto_app::AppState& state, velto_app::WhatsAppState* wa,
                                velto_app::Guarded<velto::Db>::Lock lock, const Action& action, ActionStatus from,
                                bool record_send_errors) {
  velto::Db& db = *lock;
  const ActionKind kind = action_kind(action.type);
  assert(kind == ActionKind::Send || kind == ActionKind::Calendar || kind == ActionKind::Follow);

  // Declared first, so the mark goes only after the outcome is written.
  Result<Carrier> carrier = runs_outside_program(action) ? carrier_for(action.id) : Carrier();
  if (!carrier) {
    // Nothing ran: answered with the action left as it was, or recorded by the executor.
    if (record_send_errors) {
      auto moved = move_action(db, action.id, from, ActionStatus::Failed, std::nullopt, carrier.error());
      if (!moved) return fail(moved.error());
    }
    return fail(carrier.error());
  }
  if (carrier->lock.state() == velto::FileLock::State::busy) return lost(db, action.id);
  auto claimed = claim_action(db, action.id, from, ActionStatus::Executing);
  if (!claimed) return fail(claimed.error());
  if (!*claimed) return lost(db, action.id);
  const Action& a = **claimed;

  if (kind == ActionKind::Follow) {
    return settle_action(db, a, from, extension_follow(db, a, *follow_username(a)), record_send_errors);
  }
  if (kind == ActionKind::Send && !sends_through_program(*a.source_platform)) {
    return settle_action(db, a, from, extension_send(db, a), record_send_errors);
  }

  // What the program needs is read under the store lock; the wait on it is without the lock,
  // which is taken again only to write the outcome.
  auto route = resolve_program_route(db, wa, a);
  if (!route) return settle_action(db, a, from, std::unexpected(std::move(route.error())), record_send_errors);
  { auto released = std::move(lock); }
  const Transported done = carry_program_route(*route, a);
  auto again = state.db.lock();
  if (!again) return fail(velto_app::lock_error(again.error()));
  return settle_action(**again, a, from, done, record_send_errors);
}

Result<size_t> settle_interrupted_sends(velto::Db& db) {
  auto executing =
      local_state::list_actions(db, ActionStatus::Executing, std::numeric_limits<int64_t>::max());
  if (!executing) return fail(executing.error());
  // No sends/ at all: no carrier marked anything. Anything else that opens no folder leaves
  // every carrier unknown.
  std::optional<velto::Folder> folder;
  std::optional<std::string> refused;
  if (auto opened = velto::open_folder(sends_path(), false)) folder = std::move(*opened);
  else if (opened.error().kind != velto::FolderRefusal::missing) refused = opened.error().text;
  size_t settled = 0;
  for (const auto& a : *executing) {
    if (!runs_outside_program(a)) continue;
    // An id that names no file has no mark: its carrier was an older build.
    const auto name = lock_name(a.id);
    std::optional<std::string> unknown = name ? refused : std::nullopt;
    velto::FileLock carrier;
    if (name && folder) {
      auto lock = velto::FileLock::try_lock(*folder, *name, false);
      if (lock) carrier = std::move(*lock);
      else unknown = lock.error();
    }
    if (unknown) {
      velto::log::warn(kTarget, "{} left executing: its carrier cannot be checked: {}", a.id, *unknown);
      continue;
    }
    if (carrier.state() == velto::FileLock::State::busy) {
      velto::log::info(kTarget, "{} is being sent by another Velto process", a.id);
      continue;
    }
    auto moved =
        move_action(db, a.id, ActionStatus::Executing, ActionStatus::Failed, std::nullopt, kInterruptedSend, true);
    if (!moved) return fail(moved.error());
    if (*moved) ++settled;
    if (folder) carrier.remove(*folder);
  }
  // Marks left by carriers that ended before their claim.
  if (folder) {
    for (const auto& name : velto::folder_names(*folder)) {
      if (!name.ends_with(".lock")) continue;
      auto lock = velto::FileLock::try_lock(*folder, name, false);
      if (lock && lock->held()) lock->remove(*folder);
    }
  }
  return settled;
}

}  // namespace commands
