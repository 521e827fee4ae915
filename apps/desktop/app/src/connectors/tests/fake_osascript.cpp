// A stand-in for osascript: appends {"pid", "argv"} as one JSON line to the file named by
// FAKE_OSASCRIPT_LOG, then answers as the file named by FAKE_OSASCRIPT_ANSWER says: a first
// line "<exit status> <milliseconds to sleep first>", the rest its standard error byte for
// byte; a negative status -n ends it by signal n instead. Without an answer it exits 0 at once.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  nlohmann::json line = {{"pid", ::getpid()}, {"argv", nlohmann::json::array()}};
  for (int i = 1; i < argc; ++i) line["argv"].push_back(argv[i]);
  if (const char* log = std::getenv("FAKE_OSASCRIPT_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << line.dump() << "\n";
  }
  int status = 0, sleep_ms = 0;
  std::string err;
  if (const char* path = std::getenv("FAKE_OSASCRIPT_ANSWER")) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (std::getline(in, first)) std::istringstream(first) >> status >> sleep_ms;
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  std::cerr << err << std::flush;
  if (status < 0) ::raise(-status);
  return status;
}
