// Legacy bridge files: bridge documents left as inbox/velto-*.json under the base directory
// by older versions. Each is ingested into the store and then deleted, in name order. Runs
// on the caller's connection; the caller serialises its use.
#pragma once

#include <string>
#include <string_view>

#include "velto/db.h"
#include "velto/result.h"

namespace commands {

// The answer when there was nothing to ingest; the snapshot built ahead is kept only then.
inline constexpr std::string_view kNoLegacyFiles = "No legacy bridge files found";

// kNoLegacyFiles, or "Ingested N legacy bridge files into SQLite (C
// conversations, M messages)". A file that cannot be read or parsed is renamed to
// "<name>.bad" and the run goes on; a file the store refuses ends the run, and it and the
// files after it stay for the next one. Any failure answers the first failure's text.
velto::Result<std::string> ingest_legacy_bridge_files(velto::Db& db);

}  // namespace commands
