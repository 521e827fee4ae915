#include "commands/executor.h"

#include <string>
#include <vector>

#include "commands/carry_out.h"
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
    if (!found || !found->has_status(ActionStatus::Approved)) return;
    const Action& a = *found;
    const ActionKind kind = action_kind(a.type);
    if (kind != ActionKind::Follow && kind != ActionKind::Send && kind != ActionKind::Calendar) return;

    // What keeps it from its claim is written into its row as the hold says.
    if (auto checked = check_before_claim(db, a, {.whatsapp_set_up = wa_ != nullptr, .sends_held = sends_held_});
        !checked) {
      const NotClaimed& why = checked.error();
      switch (why.hold) {
        case Hold::Unsendable:
          // Left approved, with the reason, for the user.
          if (a.error != why.text) {
            (void)velto_kernel::update_action(db, id, {.error = why.text, .only_from = ActionStatus::Approved}, "");
          }
          return;
        case Hold::Spaced:
          // Spacing only delays: this and the pass's other sends go at a later pass.
          sends_held_ = true;
          return;
        case Hold::Refused:
          (void)move_action(db, id, ActionStatus::Approved, ActionStatus::Failed, std::nullopt, why.text);
          return;
        case Hold::Incomplete:
        case Hold::Unchecked:
          // Left approved for whoever completes it, or for a later pass.
          return;
      }
      return;
    }

    // Failures are written into the row; a claim lost to another writer is theirs.
    (void)carry_out_action(state_, wa_, std::move(*lock), a, ActionStatus::Approved, true);
  }

 private:
  velto_app::AppState& state_;
  velto_app::WhatsAppState* wa_;
  bool sends_held_ = false;
};

}  // namespace

void execute_approved_actions(velto_app::AppHandle& app) {
  velto_app::AppState* state = app.states().app_state();
  if (!state || !autosend_on(*state)) return;
  Pass pass(*state, app.states().whatsapp_state());
  for (const auto& id : approved_ids(*state)) pass.carry_out(id);
}

}  // namespace commands
