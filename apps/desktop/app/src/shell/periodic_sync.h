// The periodic sync pass: sync requests to every online browser profile for the web
// platforms it serves, then iMessage, recent mail and the calendar window of each connected
// Google account, then "events-updated" to the page. Runs on the periodic-sync thread; only
// the profile query takes the AppState lock, everything else uses connections of its own.
#pragma once

#include <string>

#include "shell/app_state.h"

namespace velto_app {

// Every failure inside is logged or skipped; without a registered AppState it does nothing.
void periodic_sync(AppHandle& app);

// The mail fetch: the last 3 days, at most 50 threads, known message ids skipped.
inline constexpr int kSyncMailDays = 3;
inline constexpr int kSyncMailThreads = 50;
// The calendar fetch: 7 days back to 60 days ahead, at most 250 events an account.
inline constexpr int kSyncCalendarDaysBack = 7;
inline constexpr int kSyncCalendarDaysAhead = 60;
inline constexpr int kSyncCalendarMaxEvents = 250;

// One calendar account's part of the pass. What goes here, with the calendar connector:
// fetch_events over calendar_window (kSyncCalendarDaysBack/Ahead, at most
// kSyncCalendarMaxEvents), warning "calendar refresh failed for {address}: {error}" and
// returning on failure; the events as a JSON array (a failure skips silently); then a
// connection of its own and ingest_calendar_events, warning "calendar ingest failed for
// {address}: {error}".
void sync_calendar_account(const std::string& address);

}  // namespace velto_app
