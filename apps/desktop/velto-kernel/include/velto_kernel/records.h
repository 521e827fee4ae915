// The kernel's records: the ledger row as the kernel reads it, the input and output records
// of the four capabilities with their JSON forms, the strict input readers and the JSON
// Schemas the capabilities publish. Pure values and functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/result.h"
#include "velto_kernel/error.h"
#include "velto_kernel/schema.h"

namespace velto_kernel {

using OptText = std::optional<std::string>;

// The states of an action in the ledger; the text is the stored value.
struct ActionStatus {
  enum Value : std::uint8_t { Proposed, Approved, Cancelled, Rejected, Executing, Done, Failed };
  Value value = Proposed;

  constexpr ActionStatus(Value v = Proposed) : value(v) {}  // NOLINT: a value is its status
  // Exactly one of the seven lower-case texts, no trimming; none for any other.
  static std::optional<ActionStatus> parse(std::string_view text);
  std::string_view text() const;
  std::string str() const { return std::string(text()); }
  bool operator==(const ActionStatus&) const = default;
};

// One row of `actions`, camelCase in JSON; payload stays the stored text, never parsed.
// outcome_unknown: the carrier recorded the failure of a send that may have gone out all the
// same (velto::ErrorKind::OutcomeUnknown), written with every error and cleared with it.
struct Action {
  std::string id;
  std::string created_by;
  std::string type;
  OptText source_platform;
  OptText source_conversation_id;
  OptText source_message_id;
  OptText from_connection_id;
  OptText target_kind;
  OptText target_ref;
  OptText payload;
  ActionStatus status;
  OptText result;
  OptText error;
  bool outcome_unknown = false;
  std::string created_at;
  std::string updated_at;

  bool has_status(ActionStatus s) const { return status == s; }

  static constexpr std::string_view kSchemaName = "Action";
  static constexpr bool kReferenced = true;
  static Json json_schema(SchemaGenerator& gen);
  bool operator==(const Action&) const = default;
};

// The 16 columns that action_row reads, in its order.
inline constexpr std::string_view kActionColumns =
    "id,created_by,type,source_platform,source_conversation_id,source_message_id,"
    "from_connection_id,target_kind,target_ref,payload,status,result,error,outcome_unknown,created_at,updated_at";

// Reads a row of the 16 columns above; a NULL in a required column or a non-text value fails
// with the store's text, a status that is none of the seven with "unknown action status: "
// and the stored text.
velto::Result<Action> action_row(const velto::Stmt& row);
// The keys of an action's JSON: camelCase for agents, the column names where a record
// mirrors the row one to one (the desktop's).
enum class ActionKeys : std::uint8_t { CamelCase, ColumnNames };
// Field order, every key written (absent values as null), then two derived flags under the
// same keys for both: "outcomeUnknown" and "isSend" (the type is one of kSendTypes).
OrderedJson to_json(const Action& action, ActionKeys keys = ActionKeys::CamelCase);

// The triage states; the text is both the JSON form and the stored value.
struct ConversationStatus {
  enum Value : std::uint8_t { Inbox, Done, Read, Snoozed, Excluded };
  Value value = Inbox;

  // Exactly one of the five lower-case texts, no trimming.
  static CapResult<ConversationStatus> parse(std::string_view text);
  std::string_view text() const;

  static constexpr std::string_view kSchemaName = "ConversationStatus";
  static constexpr bool kReferenced = true;
  static Json json_schema(SchemaGenerator& gen);
  bool operator==(const ConversationStatus&) const = default;
};

struct ListActionsInput {
  OptText status;
  std::int64_t limit = 50;

  static constexpr std::string_view kSchemaName = "ListActionsInput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
  // The reader's message on failure (callers add their context).
  static velto::Result<ListActionsInput> from_json(const Json& value);
};

struct ListActionsOutput {
  std::vector<Action> actions;

  static constexpr std::string_view kSchemaName = "Array_of_Action";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
};
// The bare array of the actions.
OrderedJson to_json(const ListActionsOutput& output);

struct SendMessageInput {
  std::string type = "reply";
  std::string platform;
  std::string conversation_id;
  OptText source_message_id;
  OptText from_connection_id;
  std::string text;  // also accepted as "payload"

  static constexpr std::string_view kSchemaName = "SendMessageInput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
  static velto::Result<SendMessageInput> from_json(const Json& value);
};

struct SendMessageOutput {
  std::string id;
  std::string status;
  bool queued = false;
  std::string note;

  static constexpr std::string_view kSchemaName = "SendMessageOutput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
};
OrderedJson to_json(const SendMessageOutput& output);

struct ProposeActionInput {
  std::string type = "reply";
  OptText source_platform;
  OptText source_conversation_id;
  OptText source_message_id;
  OptText from_connection_id;
  OptText target_ref;  // also accepted as "conversationId"
  OptText payload;     // also accepted as "text"

  static constexpr std::string_view kSchemaName = "ProposeActionInput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
  static velto::Result<ProposeActionInput> from_json(const Json& value);
};

struct ProposedActionOutput {
  std::string id;
  std::string status;

  static constexpr std::string_view kSchemaName = "ProposedActionOutput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
};
OrderedJson to_json(const ProposedActionOutput& output);

// A stored triage state as read back: status exactly as stored.
struct ConversationState {
  std::string status;
  OptText snoozed_until;

  static constexpr std::string_view kSchemaName = "ConversationState";
  static constexpr bool kReferenced = true;
  static Json json_schema(SchemaGenerator& gen);
  bool operator==(const ConversationState&) const = default;
};
OrderedJson to_json(const ConversationState& state);

struct MarkConversationInput {
  std::string platform;
  std::string conversation_id;
  ConversationStatus status;
  OptText snoozed_until;

  static constexpr std::string_view kSchemaName = "MarkConversationInput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
  static velto::Result<MarkConversationInput> from_json(const Json& value);
};

struct MarkConversationOutput {
  bool ok = true;
  std::string platform;
  std::string conversation_id;
  std::string status;
  std::optional<ConversationState> previous;

  static constexpr std::string_view kSchemaName = "MarkConversationOutput";
  static constexpr bool kReferenced = false;
  static Json json_schema(SchemaGenerator& gen);
};
OrderedJson to_json(const MarkConversationOutput& output);

}  // namespace velto_kernel
