// Keeping the installation in order: emptying the store with the exchange files and logs,
// restarting, reading a file of the base directory for diagnostics, and installing the
// bundled agent server into bin/. Commands run on the main thread; reset_store holds the
// AppState lock only while the tables are emptied.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app {

// Empties every table, deletes the legacy snapshot, the WhatsApp data, both logs and the
// legacy bridge files, queues {"type":"reset"} for every browser profile with a presence
// record, then deletes the records and the plan files (queued commands stay). Answers
// {"legacyFilesRemoved","ok":true,"tablesCleared"}; only a store failure is an error, and
// then nothing on disk is touched.
velto::Result<velto::Json> reset_store(AppState& state);

// The application handle's restart: the process is started again and never answers.
void restart_app(AppHandle& app);

// The largest file read_file reads.
inline constexpr std::size_t kReadFileLimit = std::size_t{8} << 20;

// The text of a file inside the base directory. A path that names a symbolic link, passes
// through one, cannot be resolved or lies outside the base directory is refused; the file
// is opened beneath the base directory with no link followed, so nothing renamed meanwhile
// leads out of it. Only a regular file of one link and at most kReadFileLimit bytes is read
// (a FIFO never blocks), and it must be UTF-8 ("Failed to read {path}: {cause}").
velto::Result<std::string> read_file(const std::string& path);

// Copies velto-mcp from beside the running executable to bin/velto-mcp of the base
// directory, through ".velto-mcp.<pid>.tmp", mode 0755 and a rename. Gives the installed
// path (untouched when its bytes already match), none when there is nothing to install, or
// the failing step's text.
velto::Result<std::optional<std::filesystem::path>> install_bundled_mcp();

// Setup step 2: install_bundled_mcp with its outcome logged; start-up goes on in every case.
void install_bundled_mcp_logged();

}  // namespace velto_app
