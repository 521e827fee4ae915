// What tests of outside programs ask of /proc: whether a process has ended, whether one of
// its threads sleeps, and whether any process of a fake (found by an entry of its
// environment) is still running. Read-only.
#pragma once

#include <chrono>
#include <string>

namespace velto_testing {

// Gone, or ended and waiting to be reaped by whoever took it over.
bool process_ended(int pid);

// Whether one of the process's threads is in a sleep call, polled for up to `limit`.
// SQLite's lock wait sleeps between its retries, so a program blocked on a held store is
// seen there; a program that gave up or never tried is not.
bool thread_sleeping(int pid, std::chrono::milliseconds limit);

// Whether no running process other than this one has `entry` ("NAME=value") in its
// environment, waited for up to `wait`: a killed process takes a moment to go.
bool no_process_with_env(const std::string& entry, std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace velto_testing
