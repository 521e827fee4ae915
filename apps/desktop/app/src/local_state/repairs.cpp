/*
 * Leaves the connection untouched and gives back a default Status.
 */
#include "local_state/repairs.h"

namespace local_state {

velto::Status run_opening_repairs(velto::Db& db) { return {}; }

}  // namespace local_state
