# Fails when a source file under ROOT (*.cpp, *.h; tests/, bench/ and fuzz/ folders and the
# folders in EXCLUDE left out) names one of the store's tables in SQL text: a string literal
# in which FROM, JOIN, INTO, UPDATE or TABLE is followed by the table's name as a whole word.
# Those statements belong to the store (and the kernel's to the kernel), behind named
# functions. Names of other databases' tables (a chat.db's `message`, `handle`, `chat`)
# differ as whole words and pass. Each finding names its file, line and table.
#
#   cmake -DROOT=<folder> [-DEXCLUDE=<folder,…>] [-DPENDING_BASE=<folder>] -P check_store_sql.cmake

cmake_minimum_required(VERSION 3.20)

# Files whose statements are still being moved into the store, relative to PENDING_BASE
# (the repository). Temporary: it empties as they move, and then stays empty.
set(pending
  apps/desktop/app/src/commands/executor.cpp
  apps/desktop/app/src/commands/inbox.cpp
  apps/desktop/app/src/commands/inbox_commands.cpp
  apps/desktop/app/src/commands/later.cpp
  apps/desktop/app/src/commands/people.cpp
  apps/desktop/app/src/connectors/calendar_commands.cpp
  apps/desktop/app/src/connectors/email_send.cpp
  apps/desktop/app/src/native_messaging/action_routing.cpp
  apps/desktop/app/src/native_messaging/extension_requests.cpp
  apps/desktop/app/src/native_messaging/profiles.cpp
  apps/desktop/app/src/shell/debug_bundle.cpp
  apps/desktop/app/src/shell/periodic_sync.cpp
  apps/desktop/velto-mcp/src/tools/extension_requests.cpp
)

set(store_tables
  actions channel_prefs connection_sources connections conversation_participants conversation_repairs
  conversation_status conversations endpoints event_attendees events message_raw messages notifications
  people person_handles person_identifiers person_repairs settings slack_activity slack_later suggestions)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
if(NOT PENDING_BASE)
  set(PENDING_BASE "${ROOT}")
endif()
set(excluded_dirs)
string(REPLACE "," ";" EXCLUDE "${EXCLUDE}")
foreach(dir IN LISTS EXCLUDE)
  get_filename_component(dir "${dir}" ABSOLUTE)
  list(APPEND excluded_dirs "${dir}")
endforeach()

list(JOIN store_tables "|" table_alternatives)
set(word "A-Za-z0-9_")
set(keyword "(^|[^${word}])(FROM|JOIN|INTO|UPDATE|TABLE)[ \t]+(IF NOT EXISTS[ \t]+)?")
set(table "(${table_alternatives})([^${word}]|$)")
# A statement's keyword ending one literal and its table opening the next ("… FROM " "messages").
set(keyword_at_end "(^|[^${word}])(FROM|JOIN|INTO|UPDATE|TABLE)[ \t]*(IF NOT EXISTS[ \t]*)?$")
set(table_at_start "^[ \t]*${table}")

# The text of the string literals of one line, joined by a space; an ordinary literal ends on
# its line, a raw literal may run over several (raw_end is then its closing, else empty).
function(line_literals line raw_end_in out_text out_raw_end)
  set(text "")
  set(rest "${line}")
  set(raw_end "${raw_end_in}")
  while(TRUE)
    if(NOT raw_end STREQUAL "")
      string(FIND "${rest}" "${raw_end}" close)
      if(close EQUAL -1)
        string(APPEND text " ${rest}")
        break()
      endif()
      string(SUBSTRING "${rest}" 0 ${close} inside)
      string(APPEND text " ${inside}")
      string(LENGTH "${raw_end}" n)
      math(EXPR close "${close} + ${n}")
      string(SUBSTRING "${rest}" ${close} -1 rest)
      set(raw_end "")
    endif()
    # Character literals first, so a '"' opens nothing.
    string(REGEX REPLACE "'([^'\\\\]|\\\\.)'" "" rest "${rest}")
    string(REGEX MATCH "(R\"([^(\" ]*)\\(|\"([^\"\\\\]|\\\\.)*\")" found "${rest}")
    if(found STREQUAL "")
      break()
    endif()
    set(delimiter "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${found}" at)
    string(LENGTH "${found}" n)
    math(EXPR after "${at} + ${n}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    if(found MATCHES "^R\"")
      set(raw_end ")${delimiter}\"")
    else()
      string(LENGTH "${found}" n)
      math(EXPR n "${n} - 2")
      string(SUBSTRING "${found}" 1 ${n} inside)
      string(APPEND text " ${inside}")
    endif()
  endwhile()
  set(${out_text} "${text}" PARENT_SCOPE)
  set(${out_raw_end} "${raw_end}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false "${ROOT}/*.cpp" "${ROOT}/*.h")
list(SORT sources)
set(findings "")
set(scanned 0)
foreach(file IN LISTS sources)
  file(RELATIVE_PATH relative "${ROOT}" "${file}")
  if(relative MATCHES "(^|/)(tests|bench|fuzz)/")
    continue()
  endif()
  set(skip FALSE)
  foreach(dir IN LISTS excluded_dirs)
    if(file MATCHES "^${dir}/")
      set(skip TRUE)
    endif()
  endforeach()
  file(RELATIVE_PATH from_base "${PENDING_BASE}" "${file}")
  if(skip OR from_base IN_LIST pending)
    continue()
  endif()
  math(EXPR scanned "${scanned} + 1")
  file(READ "${file}" content)
  # Most files hold no keyword at all; only the others are read line by line.
  if(NOT content MATCHES "(FROM|JOIN|INTO|UPDATE|TABLE)")
    continue()
  endif()
  # One list element per line: ";" and brackets would split or join elements, so they are
  # stood in for by marks that name nothing.
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  set(raw_end "")
  set(previous "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    line_literals("${line}" "${raw_end}" text raw_end)
    set(named "")
    if(text MATCHES "${keyword}${table}")
      set(named "${CMAKE_MATCH_4}")
    elseif(previous MATCHES "${keyword_at_end}" AND text MATCHES "${table_at_start}")
      set(named "${CMAKE_MATCH_1}")
    endif()
    if(NOT named STREQUAL "")
      string(APPEND findings "\n  ${from_base}:${number}: table ${named}")
    endif()
    string(STRIP "${text}" previous)
  endforeach()
endforeach()

if(NOT findings STREQUAL "")
  message(FATAL_ERROR "SQL on the store's tables outside the store (move it behind a local_state function):"
                      "${findings}")
endif()
if(scanned EQUAL 0)
  message(FATAL_ERROR "no source file found under ${ROOT}")
endif()
message(STATUS "${scanned} source files under ${ROOT} name no store table in SQL text")
