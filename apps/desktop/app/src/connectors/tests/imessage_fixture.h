// A Messages database made by a test under its HOME: the seven tables with the columns the
// reader and the transport rely on, times in Messages nanoseconds, blobs as hex, message
// bodies in the typed-stream form Messages writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "sqlite_file.h"

namespace imessage_testing {

namespace fs = std::filesystem;

inline fs::path chat_db(const fs::path& home) { return home / "Library" / "Messages" / "chat.db"; }

inline constexpr const char* kSchema = R"SQL(
  CREATE TABLE IF NOT EXISTS handle (ROWID INTEGER PRIMARY KEY, id TEXT);
  CREATE TABLE IF NOT EXISTS chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT);
  CREATE TABLE IF NOT EXISTS chat_handle_join (chat_id INTEGER, handle_id INTEGER);
  CREATE TABLE IF NOT EXISTS chat_message_join (chat_id INTEGER, message_id INTEGER);
  CREATE TABLE IF NOT EXISTS message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id INTEGER DEFAULT 0,
                        date INTEGER, date_read INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0,
                        attributedBody BLOB, associated_message_type INTEGER DEFAULT 0,
                        associated_message_guid TEXT, thread_originator_guid TEXT,
                        cache_has_attachments INTEGER DEFAULT 0);
  CREATE TABLE IF NOT EXISTS message_attachment_join (message_id INTEGER, attachment_id INTEGER);
  CREATE TABLE IF NOT EXISTS attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, uti TEXT,
                           is_sticker INTEGER DEFAULT 0, transfer_name TEXT);
)SQL";

// The column macOS 15 added to `message` for a custom tapback's emoji; older databases lack it.
inline constexpr const char* kEmojiColumn =
    "ALTER TABLE message ADD COLUMN associated_message_emoji TEXT DEFAULT NULL;";

// Messages time `seconds` ago.
inline int64_t nanos_ago(int64_t seconds) {
  const int64_t now =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
  return (now - seconds - 978'307'200) * 1'000'000'000;
}

// An SQL blob literal of the bytes.
inline std::string blob(std::string_view bytes) {
  std::string out = "X'";
  for (unsigned char b : bytes) out += fmt::format("{:02X}", b);
  return out + "'";
}

// An integer of Apple's typed stream, as Messages writes a string's length: one byte up
// to 127, else 0x81 and 16 bits, else 0x82 and 32 bits, little-endian.
inline std::string typedstream_int(uint32_t n) {
  std::string out;
  const auto le = [&](int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  };
  if (n <= 0x7F) {
    le(1);
  } else if (n <= 0x7FFF) {
    out += '\x81';
    le(2);
  } else {
    out += '\x82';
    le(4);
  }
  return out;
}

// An attributedBody blob as Messages writes it: the "streamtyped" header, the classes
// NSAttributedString and NSString, the UTF-8 string after "+" and its length, then the
// attribute run over its UTF-16 length.
inline std::string attributed_body(std::string_view text) {
  using namespace std::string_literals;
  uint32_t utf16 = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++utf16;
    if (c >= 0xF0) ++utf16;  // a surrogate pair
  }
  return "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00"
         "\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+"s +
         typedstream_int(static_cast<uint32_t>(text.size())) + std::string(text) + "\x86\x84\x02iI\x01"s +
         typedstream_int(utf16) +
         "\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01\x92\x84\x96\x96\x1d__kIMMessagePartAttributeName"
         "\x86\x92\x84\x84\x84\x08NSNumber\x00\x84\x84\x07NSValue\x00\x94\x84\x01*\x84\x99\x99\x00\x86\x86\x86"s;
}

// Creates <home>/Library/Messages/chat.db with the schema, or opens it, and adds the rows of `sql`.
inline fs::path make_chat_db(const fs::path& home, const std::string& sql) {
  const fs::path path = chat_db(home);
  connector_testing::write_sqlite_file(path, std::string(kSchema) + sql);
  return path;
}

}  // namespace imessage_testing
