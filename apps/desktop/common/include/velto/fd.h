// Whole reads and writes on a file descriptor. The descriptor is used as it is (blocking); what a
// closed pipe does to the process (SIGPIPE) stays the caller's choice. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Writes every byte, retrying a write that a signal interrupted; false on any other failure,
// with errno left as that write set it.
bool write_all(int fd, std::string_view data);

// Reads what is left of the descriptor, retrying a read that a signal interrupted; none on
// any other failure, with errno left as that read set it.
std::optional<std::string> read_all(int fd);

}  // namespace velto
