// velto-mcp: the agent server. Speaks MCP over standard input and output, one JSON-RPC
// message per line; takes no arguments.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "server.h"
#include "velto/fd.h"

namespace {

// Standard output belongs to the loop alone; answers go out whole, unbuffered by stdio.
bool write_line(std::string_view line) { return velto::write_all(STDOUT_FILENO, line); }

}  // namespace

int main() {
  // A client that closed its end ends the server through a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  velto_mcp::serve(std::cin, write_line, std::cerr);
  return 0;
}
