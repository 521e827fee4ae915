/*
 * Finds the handler for a command name, decodes JSON arguments into C++ types and builds the JSON
 * texts of answers and errors. The constructor fills the handler map, and dispatch and answer only
 * read it. Each kind under args turns one JSON value into a typed value or a cause text, and
 * arg_error wraps such a cause with the key and the command. text_answer has a fast path for
 * strings, in which the counting pass and the writing pass must agree on which bytes are escaped,
 * or the computed size is wrong.
 */
#include "shell/dispatch.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velto/json_describe.h"
#include "velto/text.h"

namespace velto_app {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// The value is put in as it stands, so it must already be JSON text: 5 gives {"ok":5}. The error
// envelope below takes plain text instead and escapes it through the JSON writer.
std::string ok_envelope(std::string_view value_json) { return fmt::format("{{\"ok\":{}}}", value_json); }
std::string error_envelope(std::string_view text) { return velto::json_text(velto::Json{{"error", text}}); }

namespace {

// Writes text with a backslash before every '"' and '\\' from p on; gives the end. Whole
// blocks of 16 bytes are stored at once, so up to 15 bytes past the end are written over.
char* write_quotes_escaped(char* p, std::string_view text) {
  const char* s = text.data();
  const char* const end = s + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - s >= 16) {
    // The block is stored before it is tested. With no quote or backslash in it the copy is
    // already done; otherwise the bytes before the first one are in place and the rest is written
    // over.
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (!found) {
      s += 16;
      p += 16;
      continue;
    }
    // The lowest set bit is the first byte to escape. For a block beginning ab"c the index is 2: a
    // and b stay, a backslash and the quote go to positions 2 and 3, and reading resumes at c.
    const int at = __builtin_ctz(static_cast<unsigned>(found));
    p += at;
    *p++ = '\\';
    *p++ = s[at];
    s += at + 1;
  }
#endif
  // Handles the last bytes, fewer than 16, and the whole text when SSE2 is not there.
  for (; s < end; ++s) {
    if (*s == '"' || *s == '\\') *p++ = '\\';
    *p++ = *s;
  }
  return p;
}

// Decides the path in text_answer: escapes gives the exact output size, control rules the fast
// path out, and wide calls for a UTF-8 check first.
struct TextKinds {
  size_t escapes = 0;    // '"' and '\\'
  bool control = false;  // a byte below 0x20
  bool wide = false;     // a byte of a multi-byte character
};

TextKinds kinds_of(std::string_view text) {
  TextKinds k;
  const char* s = text.data();
  const char* const end = s + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  int control = 0, wide = 0;
  for (; end - s >= 16; s += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    k.escapes += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(found)));
    // The mask collects the top bit of each byte. Byte 0xC3 is negative as a signed value and
    // would pass as below 0x20, so the next line takes such bytes out of the control mask.
    const int high = _mm_movemask_epi8(block);  // signed: a wide byte is below 0x20 too
    control |= _mm_movemask_epi8(_mm_cmplt_epi8(block, space)) & ~high;
    wide |= high;
  }
  // These assignments must come before the tail loop, which only adds to the flags.
  k.control = control != 0;
  k.wide = wide != 0;
#endif
  for (; s < end; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    k.escapes += (c == '"') | (c == '\\');
    k.control |= c < 0x20;
    k.wide |= c >= 0x80;
  }
  return k;
}

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// A large answer is written into fresh memory: faulted in a huge page at a time where the
// system allows it, rather than 4 KiB at a time.
void advise_huge_pages(char* p, size_t n) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  // Rounds inwards, so only whole huge pages inside the buffer are named and neighbouring memory
  // is left alone. A buffer of 6 MiB starting at 3 MiB is advised from 4 to 8 MiB. The result is
  // ignored because this is only a hint.
  const uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1), last = (at + n) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

std::string text_answer(std::string_view text) {
  // A text of valid UTF-8 without control characters (the snapshot, itself JSON text) needs
  // only '"' and '\\' escaped: one counting pass, then one copy into a buffer of its final
  // size. Anything else takes the general escape, which gives the same bytes.
  const TextKinds kinds = kinds_of(text);
  // The UTF-8 check runs only when a byte of 0x80 or above was seen, since plain ASCII is valid
  // already.
  if (kinds.control || (kinds.wide && !velto::is_valid_utf8(text))) return velto::json_string_text(text, kEnvelopeFrame);
  // The 2 stands for the surrounding quotes. The three bytes a"b have one escape, so the answer
  // takes 3 + 1 + 2 = 6 bytes.
  const size_t size = text.size() + kinds.escapes + 2;
  constexpr size_t kBlockSlack = 16;
  static_assert(kBlockSlack >= kEnvelopeFrame);
  std::string out;
  // resize_and_overwrite spares filling the buffer with zeros first. The slack takes in the block
  // stores and is cut off by the returned size, but it stays as capacity, so up to kEnvelopeFrame
  // bytes can be added later without a new allocation.
  out.resize_and_overwrite(size + kBlockSlack, [&](char* p, size_t) {
    // Has to come before the first write, because pages already touched have been faulted in. From
    // 4 MiB on, at least one whole huge page lies inside the buffer, however it is aligned.
    if (size >= kHugePage * 2) advise_huge_pages(p, size);
    *p = '"';
    char* last = write_quotes_escaped(p + 1, text);
    *last = '"';
    assert(static_cast<size_t>(last + 1 - p) == size);
    return size;
  });
  return out;
}

Dispatcher::Dispatcher(std::vector<Command> table) {
  // emplace keeps the entry that is already there, so of two rows with the same name the first one
  // counts.
  for (auto& c : table) handlers_.emplace(c.name, std::move(c.handler));
}

std::optional<Answer> Dispatcher::dispatch(const Invocation& invocation, AppHandle& app) const {
  // Exact, case-sensitive, byte-for-byte: "Get_setting" or "get_setting " match nothing.
  auto it = handlers_.find(invocation.name);
  // No value means an unknown name, which differs from a handler that ran and failed. answer turns
  // it into the "not found" error.
  if (it == handlers_.end()) return std::nullopt;
  Call call{invocation, app};
  return it->second(call);
}

Answer Dispatcher::answer(const Invocation& invocation, AppHandle& app) const {
  auto a = dispatch(invocation, app);
  if (!a) return velto::fail(not_found_text(invocation.name));
  return std::move(*a);
}

namespace dispatch_detail {
Answer failed_inside(std::string_view command, std::string_view what) {
  return velto::fail(fmt::format("Command {} failed: {}", command, what));
}
Answer serialization_error(std::string_view what) { return velto::fail(fmt::format("Serialization error: {}", what)); }
}  // namespace dispatch_detail

namespace args {

using velto::Json;

std::string arg_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string unmanaged_state_error(std::string_view key, std::string_view command) {
  return fmt::format("state not registered for key `{}` of command `{}`", key, command);
}

// The pointer leads into body, so it holds only while body lives unchanged. A key whose value is
// null still gives a pointer; nullptr means that the key is absent or that body is no object.
const Json* find_key(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

namespace {
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", velto::describe(v), expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", velto::describe(v), expected);
}
}  // namespace

velto::Result<std::string> TextKind::decode(const Json& v) {
  if (!v.is_string()) return velto::fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

velto::Result<int64_t> IntegerKind::decode(const Json& v) {
  // Unsigned must be tested first, because is_number_integer is true for unsigned numbers too.
  // Numbers above 9223372036854775807 would turn negative in the cast, so they are refused as a
  // wrong value.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return velto::fail(invalid_value(v, "i64"));
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return velto::fail(invalid_type(v, "i64"));
}

velto::Result<uint64_t> UnsignedKind::decode(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // An integer that reaches this line is stored as signed; from parsed JSON that means a negative
  // one. So -1 is called an invalid value, while 1.5 or a string is an invalid type.
  if (v.is_number_integer()) return velto::fail(invalid_value(v, "u64"));
  return velto::fail(invalid_type(v, "u64"));
}

velto::Result<uint32_t> SmallUnsignedKind::decode(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // 4294967295 is the last number accepted; 4294967296 would become 0 in the cast.
    if (u > std::numeric_limits<uint32_t>::max()) return velto::fail(invalid_value(v, "u32"));
    return static_cast<uint32_t>(u);
  }
  if (v.is_number_integer()) return velto::fail(invalid_value(v, "u32"));
  return velto::fail(invalid_type(v, "u32"));
}

velto::Result<double> NumberKind::decode(const Json& v) {
  // Integers are accepted as well and converted; above 2 to the power of 53 they may be rounded.
  if (!v.is_number()) return velto::fail(invalid_type(v, "f64"));
  return v.get<double>();
}

velto::Result<bool> BooleanKind::decode(const Json& v) {
  if (!v.is_boolean()) return velto::fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

velto::Result<std::vector<std::string>> TextListKind::decode(const Json& v) {
  if (!v.is_array()) return velto::fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One wrong element fails the whole list, and the error describes that element, not the list.
    // An empty array gives an empty list.
    if (!e.is_string()) return velto::fail(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace args
}  // namespace velto_app
