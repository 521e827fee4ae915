// A stand-in for xdg-open and the browsers in tests: appends one line, its name and its
// arguments, to the file named by VELTO_FAKE_LOG, and exits 0.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("VELTO_FAKE_LOG");
  if (!log) return 1;
  std::string line = argv[0];
  line = line.substr(line.rfind('/') + 1);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  FILE* f = std::fopen(log, "a");
  if (!f) return 1;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return 0;
}
