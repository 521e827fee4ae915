/*
 * Sends one message by turning a conversation id into a chat guid and giving guid and text to an
 * AppleScript run by osascript. The id is parsed, the guid is looked up in the Messages database,
 * the script runs, and its ending is sorted into success, failure or unknown outcome. The unknown
 * outcome is kept apart because the message may already have gone out, so that a repeat could send
 * it twice.
 */
#include "connectors/imessage_send.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "connectors/imessage.h"
#include "velto/outcome.h"
#include "velto/process.h"
#include "velto/text.h"

namespace connectors::imessage {

using velto::fail;

// Item 1 is the guid and item 2 the text, the order in which send_imessage lists them after the
// script. As arguments, quotes or line breaks in a message need no escaping.
const char* const kSendScript =
    "on run argv\n"
    "  set chatGuid to item 1 of argv\n"
    "  set msgText to item 2 of argv\n"
    "  tell application \"Messages\"\n"
    "    send msgText to chat id chatGuid\n"
    "  end tell\n"
    "end run";

namespace {

constexpr std::string_view kAutomationText =
    "Velto isn't allowed to control Messages. Grant it under System Settings → Privacy & Security → Automation, "
    "then try again.";

// An optional "+" or "-", then ASCII digits only, within 64 bits.
std::optional<int64_t> parse_rowid(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  // "+42" gives 42 and "-7" gives -7, while "", "+" and "12a" give nothing. "+-5" is refused here
  // too: one sign is gone, and the second is not a digit.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes only a minus
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still exceed 64 bits: 9223372036854775808 ends here as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

velto::Result<std::string> chat_guid(int64_t rowid) {
  auto db = open_chat_db(chat_db_path());
  if (!db) return fail(db.error());
  auto no_chat = [&](std::string_view cause) { return fail(fmt::format("No iMessage chat for id {}: {}", rowid, cause)); };
  auto st = db->prepare("SELECT guid FROM chat WHERE ROWID = ?1");
  if (!st) return no_chat(st.error());
  st->bind(1, rowid);
  auto row = st->step();
  if (!row) return no_chat(row.error());
  // The query ran but matched nothing, so the id is well formed and names no chat.
  if (!*row) return no_chat(velto::kNoRows);
  auto guid = st->get_text(0);
  if (!guid) return no_chat(guid.error());
  return guid;
}

// Whole seconds are shown as such: 60000 ms reads "60s", 1500 ms reads "1500ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace

velto::KindResult<void> send_imessage(const std::string& conversation_id, const std::string& text,
                                      std::chrono::milliseconds timeout) {
  const auto rowid = parse_rowid(conversation_id);
  if (!rowid) return fail(std::string("iMessage conversation id is not a chat ROWID"));
  auto guid = chat_guid(*rowid);  // the connection is closed here, before the script runs
  if (!guid) return fail(guid.error());

  auto run = velto::run_process({.program = "osascript", .args = {"-e", kSendScript, *guid, text}, .timeout = timeout});
  if (!run) return fail("Failed to run osascript: " + run.error());
  // Messages may have sent it before osascript was stopped or went.
  if (run->timed_out)
    return velto::fail_outcome_unknown("iMessage send failed: osascript timed out after " + limit_text(timeout));
  if (run->signal != 0)
    return velto::fail_outcome_unknown(fmt::format("iMessage send failed: osascript ended by signal {}", run->signal));
  // Reached only when the script neither timed out nor died by a signal, so the exit code is its
  // own answer.
  if (run->exit_code == 0) return {};
  const std::string err = velto::lossy_utf8(run->err);
  // Either mark is enough; the number also catches a refusal that is worded differently.
  if (err.find("Not authorized") != std::string::npos || err.find("-1743") != std::string::npos)
    return fail(std::string(kAutomationText));
  return fail("iMessage send failed: " + std::string(velto::trim(err)));
}

}  // namespace connectors::imessage
