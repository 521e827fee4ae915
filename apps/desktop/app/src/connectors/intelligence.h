// The on-device intelligence program `velto-intelligence`: where it is looked for, the
// records it takes and answers, and one-shot runs (one process per action, the input on
// standard input, the answer on standard output), bounded by a time limit. Stateless:
// the lookup is made afresh on every call, and runs on different threads are independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.h"
#include "velto/result.h"

namespace connectors::intelligence {

namespace fs = std::filesystem;
using OptText = std::optional<std::string>;

struct MessageInput {
  OptText sender;
  std::string text;
  OptText timestamp;
};

struct ConversationInput {
  std::string platform;
  std::string conversation_id;
  std::string name;
  std::optional<bool> is_dm;
  std::optional<int64_t> unread_count;
  OptText last_message;
  std::optional<std::vector<MessageInput>> messages;
  OptText last_activity_at;
};

struct DraftInput {
  ConversationInput conversation;
  OptText context;
  OptText instruction;
  OptText tone;
  OptText signature;
};

struct DraftOutput {
  std::string conversation_id;
  std::string platform;
  std::string reply;
};

struct TriageInput {
  std::vector<ConversationInput> conversations;
  OptText context;
};

struct TriageOutput {
  std::string conversation_id;
  std::string platform;
  std::string priority;
  std::string summary;
  std::string suggested_action;
};

struct BriefingOutput {
  std::string headline;
  int64_t attention_count = 0;
  std::vector<std::string> action_items;
  std::vector<TriageOutput> triaged;
};

struct PersonToMatch {
  std::string name;
  OptText platform;
  OptText handle;
  OptText context;
};

struct ContactCandidate {
  int64_t id = 0;  // the 0-based position in the candidate list
  std::string name;
  std::vector<std::string> emails;  // left out when empty
  OptText organization;
  std::vector<std::string> socials;  // "service:username"; left out when empty
};

struct MatchPersonInput {
  PersonToMatch person;
  std::vector<ContactCandidate> candidates;
};

struct MatchPersonOutput {
  int64_t candidate_id = 0;
  int64_t confidence = 0;
  std::string reason;  // "" when the program gave none
};

// The JSON forms: members in the program's documented order, absent members left out.
velto::OrderedJson to_json(const MessageInput& m);
velto::OrderedJson to_json(const ConversationInput& c);
velto::OrderedJson to_json(const DraftInput& d);
velto::OrderedJson to_json(const TriageInput& t);
velto::OrderedJson to_json(const MatchPersonInput& m);
velto::OrderedJson to_json(const DraftOutput& d);
velto::OrderedJson to_json(const BriefingOutput& b);

inline constexpr std::string_view kProgramName = "velto-intelligence";

// How long a one-shot run may take before it is killed.
inline constexpr std::chrono::seconds kDraftLimit{60};
inline constexpr std::chrono::seconds kMatchLimit{60};
inline constexpr std::chrono::seconds kTriageLimit{120};

// The first of these that exists: the development location (skipped when empty), the
// program beside the running executable (skipped when that folder is unknown), and
// base/bin/velto-intelligence, which is returned even when it does not exist.
fs::path find_program(const fs::path& development, const std::optional<fs::path>& executable_dir,
                      const fs::path& base);
// find_program with the location the build was configured with, the running executable's
// folder and the base directory.
fs::path binary_path();
bool is_available();

// "velto-intelligence binary not found at {path}. Run: …"
std::string not_found_text(const fs::path& path);

// Runs the program once with the action as its one argument and the input on standard
// input; its standard output, or the error text.
velto::Result<std::string> run_action(std::string_view action, const std::string& input,
                                      std::chrono::milliseconds limit);

velto::Result<MatchPersonOutput> match_person(const MatchPersonInput& input,
                                              std::chrono::milliseconds limit = kMatchLimit);
velto::Result<DraftOutput> draft(const DraftInput& input, std::chrono::milliseconds limit = kDraftLimit);
velto::Result<BriefingOutput> triage(const TriageInput& input, std::chrono::milliseconds limit = kTriageLimit);

// Command: {"available": is_available()}.
velto::Json intelligence_status();

}  // namespace connectors::intelligence
