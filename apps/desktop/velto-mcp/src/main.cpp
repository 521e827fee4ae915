// velto-mcp: the agent server. Speaks MCP over standard input and output, one JSON-RPC
// message per line; takes no arguments.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

#include "server.h"

namespace {

// Standard output belongs to the loop alone; answers go out whole, unbuffered by stdio.
bool write_line(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  // A client that closed its end ends the server through a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  velto_mcp::serve(std::cin, write_line, std::cerr);
  return 0;
}
