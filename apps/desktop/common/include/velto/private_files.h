// Folders and files that hold the user's messages are the user's alone, whatever the umask:
// folders are made 0700 and files 0600. Thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace velto {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Makes `dir` and every missing folder above it with mode 0700; folders that exist keep
// their mode. The error is the first mkdir's that failed for another cause than existing.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace velto
