/*
 * Derives string ids for handles and people, and normalizes the emails, phone numbers and display
 * names that identify them. A handle id joins the platform with the best key a participant offers,
 * and a person id is a hash of such a handle id. The hasher is a streaming SipHash-1-3 that ingest
 * also uses for message keys, so its output must stay the same for the same bytes.
 */
#include "local_state/identity.h"

#include <fmt/format.h>

#include "velto/text.h"

namespace local_state {
namespace {

// b must stay between 1 and 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

std::optional<std::string> handle_id_from(std::string_view platform, const std::optional<std::string>& id,
                                          const std::optional<std::string>& username,
                                          const std::optional<std::string>& email) {
  const std::string* key = nullptr;
  // Declared out here because key may point into it until the id is built.
  std::optional<std::string> mail;
  if (id && !id->empty()) {
    key = &*id;
  } else if (username) {
    key = &*username;
  } else if (email && (mail = normalize_email(*email))) {
    key = &*mail;
  }
  if (!key) return std::nullopt;
  std::string out;
  out.reserve(platform.size() + 1 + key->size());
  out.append(platform).append(":").append(*key);
  return out;
}

}  // namespace

void SipHasher13::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

// tail_ collects up to seven pending bytes, lowest first: 0x61 then 0x62 gives 0x6261. The eighth
// byte completes the block.
SipHasher13& SipHasher13::write_u8(uint8_t byte) {
  tail_ |= static_cast<uint64_t>(byte) << (8 * (length_ % 8));
  ++length_;
  if (length_ % 8 == 0) {
    compress(tail_);
    tail_ = 0;
  }
  return *this;
}

SipHasher13& SipHasher13::write(std::string_view bytes) {
  size_t i = 0;
  // fill a partial block byte by byte, then whole blocks at once
  while (i < bytes.size() && length_ % 8 != 0) write_u8(static_cast<uint8_t>(bytes[i++]));
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t m = 0;
    // Reading from the highest byte down builds the same little-endian block as write_u8, so how
    // the input is split between calls does not change the hash.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<uint8_t>(bytes[i + k]);
    compress(m);
    length_ += 8;
  }
  while (i < bytes.size()) write_u8(static_cast<uint8_t>(bytes[i++]));
  return *this;
}

SipHasher13& SipHasher13::write_u64_le(uint64_t value) {
  for (int k = 0; k < 8; ++k) write_u8(static_cast<uint8_t>(value >> (8 * k)));
  return *this;
}

// Works on copies of the state, so a hasher can be finished and then written to further, as ingest
// does when a message key continues its conversation's key.
uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The pending bytes fill at most the low seven, leaving the top byte for the length modulo 256.
  uint64_t b = tail_ | (static_cast<uint64_t>(length_ & 0xFF) << 56);
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string hex_u64(uint64_t value) { return fmt::format("{:x}", value); }

std::optional<std::string> participant_handle_id(std::string_view platform, const velto::Json& participant) {
  return handle_id_from(platform, json_string(participant, "id"), json_string(participant, "username"),
                        json_string(participant, "email"));
}

std::optional<std::string> participant_handle_id(std::string_view platform, const BridgeParticipant& p) {
  return handle_id_from(platform, p.id, p.username, p.email);
}

std::string new_person_id(std::string_view handle_id) {
  SipHasher13 h;
  // The 0xFF byte ends the string and cannot occur in valid UTF-8.
  h.write(handle_id).write_u8(0xFF);
  return "person:" + hex_u64(h.finish());
}

std::string contact_person_id(int64_t source_index, int64_t record_id) {
  return fmt::format("contact:{}:{}", source_index, record_id);
}

std::optional<std::string> normalize_email(std::string_view text) {
  auto t = velto::trim(text);
  if (t.empty()) return std::nullopt;
  return velto::to_lower_unicode(t);
}

// Keeps digits and a plus at index 0: "+1 (555) 01" becomes "+155501".
std::string normalize_phone(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c == '+' && i == 0) || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// True for names that tell a reader nothing: blank, ending in an id suffix, or digits only.
// "12345" is opaque, "+12345" is not.
bool is_opaque_display_name(std::string_view name) {
  auto t = velto::trim(name);
  if (t.empty() || t.ends_with("@lid") || t.ends_with(kWhatsAppPersonalChatSuffix)) return true;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace local_state
