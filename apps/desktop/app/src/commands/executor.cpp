#include "commands/executor.h"

#include <limits>
#include <string>
#include <vector>

#include "commands/transports.h"
#include "local_state/actions.h"
#include "local_state/settings.h"
#include "velto_kernel/conversation.h"
#include "velto_kernel/ledger.h"

namespace commands {

using local_state::Action;

namespace {

bool autosend_on(velto_app::AppState& state) {
  auto db = state.db.lock();
  if (!db) return false;
  auto value = local_state::get_setting(**db, velto_kernel::kAutosendSetting);
  return value && *value == "true";
}

std::vector<std::string> approved_ids(velto_app::AppState& state) {
  auto db = state.db.lock();
  if (!db) return {};
  return local_state::approved_executable_ids(**db);
}

class Pass {
 public:
  Pass(velto_app::AppState& state, velto_app::WhatsAppState* wa) : state_(state), wa_(wa) {}

  void carry_out(const std::string& id) {
    auto lock = state_.db.lock();
    if (!lock) return;
    velto::Db& db = **lock;
    auto found = local_state::get_action(db, id);
    if (!found || found->status != "approved") return;
    const Action& a = *found;
    const ActionKind kind = action_kind(a.type);

    if (kind == ActionKind::Follow || kind == ActionKind::Send || kind == ActionKind::Calendar) {
      // A text the transport would cut short: left approved, with the reason, for the user.
      if (auto refusal = velto_kernel::unsendable_text(a)) {
        if (a.error != refusal) {
          (void)velto_kernel::update_action(db, id, {.error = *refusal, .only_from = "approved"}, "");
        }
        return;
      }
    }

    if (kind == ActionKind::Follow) {
      // Incomplete: left approved for whoever completes it.
      if (!a.source_platform || !follow_username(a)) return;
      if (*a.source_platform != "instagram") {
        (void)move_action(db, id, "approved", "failed", std::nullopt, "follow is only supported for instagram");
        return;
      }
    } else if (kind == ActionKind::Send) {
      if (!has_send_fields(a) || sends_held_) return;
      if (*a.source_platform == "whatsapp" && !wa_) return;
      // Spacing only delays: this and the pass's other sends go at a later pass.
      if (auto spaced = velto_kernel::check_send_spacing(db); !spaced) {
        if (spaced.error().kind == velto_kernel::CapabilityErrorKind::PolicyBlocked) sends_held_ = true;
        return;
      }
      if (auto allowed = velto_kernel::check_same_text(db, *a.target_ref, *a.payload); !allowed) {
        const auto& refusal = allowed.error();
        if (refusal.kind == velto_kernel::CapabilityErrorKind::PolicyBlocked) {
          (void)move_action(db, id, "approved", "failed", std::nullopt, refusal.message);
        }
        return;
      }
    } else if (kind != ActionKind::Calendar) {
      return;
    }

    auto claimed = claim_action(db, id, "approved", "executing");
    if (!claimed || !*claimed) return;
    const Action& c = **claimed;
    if (kind == ActionKind::Follow) {
      (void)settle_action(db, c, "approved", extension_follow(db, c, *follow_username(c)), true);
      return;
    }
    if (kind == ActionKind::Send && !sends_through_program(*c.source_platform)) {
      (void)settle_action(db, c, "approved", extension_send(db, c), true);
      return;
    }

    { auto released = std::move(*lock); }
    const Transported done =
        kind == ActionKind::Calendar ? calendar_transport(state_, c) : send_through_platform(state_, wa_, c);
    auto again = state_.db.lock();
    if (!again) return;
    (void)settle_action(**again, c, "approved", done, true);
  }

 private:
  velto_app::AppState& state_;
  velto_app::WhatsAppState* wa_;
  bool sends_held_ = false;
};

}  // namespace

velto::Result<size_t> settle_interrupted_sends(velto::Db& db) {
  auto executing = local_state::list_actions(db, std::string("executing"), std::numeric_limits<int64_t>::max());
  if (!executing) return velto::fail(executing.error());
  size_t settled = 0;
  for (const auto& a : *executing) {
    const ActionKind kind = action_kind(a.type);
    const bool through_program = kind == ActionKind::Calendar ||
                                 (kind == ActionKind::Send && a.source_platform && sends_through_program(*a.source_platform));
    if (!through_program) continue;
    auto moved = move_action(db, a.id, "executing", "failed", std::nullopt, kInterruptedSend);
    if (!moved) return velto::fail(moved.error());
    if (*moved) ++settled;
  }
  return settled;
}

void execute_approved_actions(velto_app::AppHandle& app) {
  velto_app::AppState* state = app.states().app_state();
  if (!state || !autosend_on(*state)) return;
  Pass pass(*state, app.states().whatsapp_state());
  for (const auto& id : approved_ids(*state)) pass.carry_out(id);
}

}  // namespace commands
