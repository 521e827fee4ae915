// The text forms that every writer of people shares: handle ids, person ids, the normal
// forms of e-mail and phone identifiers and the test for a display name that is only an
// id. Also the SipHash-1-3 hasher (both keys zero) behind person ids and fallback message
// ids. Pure functions; no state, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "velto/json.h"

namespace local_state {

// What WhatsApp appends to a phone number to form a personal chat's id.
inline constexpr std::string_view kWhatsAppPersonalChatSuffix = "@s.whatsapp.net";

// SipHash-1-3 with both 64-bit keys zero, fed in pieces; the pieces hash as one message.
class SipHasher13 {
 public:
  SipHasher13& write(std::string_view bytes);
  SipHasher13& write_u8(uint8_t byte);
  SipHasher13& write_u64_le(uint64_t value);
  uint64_t finish() const;

 private:
  void compress(uint64_t block);
  uint64_t v0_ = 0x736f6d6570736575ULL;
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;   // bytes not yet forming a full block, little-endian
  uint64_t length_ = 0; // total bytes written
};

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string hex_u64(uint64_t value);

// The participant's handle id ("platform:key"): its non-empty "id", else its "username"
// (even when empty), else its trimmed lower-case "email"; none when nothing applies.
std::optional<std::string> participant_handle_id(std::string_view platform, const velto::Json& participant);
std::optional<std::string> participant_handle_id(std::string_view platform, const BridgeParticipant& participant);

// "person:" and the hash of the handle id's bytes followed by one 0xFF byte.
std::string new_person_id(std::string_view handle_id);
// "contact:<source index>:<record id>", for a person made from a Contacts card.
std::string contact_person_id(int64_t source_index, int64_t record_id);

// E-mail identifier: trimmed, then full Unicode lower-casing; none when empty.
std::optional<std::string> normalize_email(std::string_view text);
// Phone identifier: a "+" only as the very first character, and the ASCII digits.
std::string normalize_phone(std::string_view text);

// Empty, or only an id: ends in "@lid" or the personal-chat suffix, or only ASCII digits.
bool is_opaque_display_name(std::string_view name);

}  // namespace local_state
