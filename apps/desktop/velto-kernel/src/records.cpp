/*
 * Converts the kernel's records between JSON input, database rows and JSON output, and builds the
 * schemas that describe them. Each from_json makes a default record, binds its members to field
 * readers made by the into overloads, and lets read_record run them. action_row fills an Action
 * from a row by column position, and the to_json functions write the keys in a fixed order. Field
 * names are spelled separately in schema, reader and writer, so a renamed field must be changed in
 * each. Status names live in arrays indexed by the enum values.
 */
#include "velto_kernel/records.h"

#include <array>

#include <fmt/format.h>

#include "input_reader.h"
#include "velto_kernel/ledger.h"

namespace velto_kernel {

using ::velto::Json;
using ::velto::Result;
using ::velto::Status;
using input::Field;
using input::Presence;

namespace {

// Only announces the default. from_json sets none itself, so the type member's initial value must
// agree with this text.
Json type_with_default() { return Json{{"default", "reply"}, {"type", "string"}}; }
Json opt_text() { return optional_schema(text_schema()); }

// An absent value is written as null, so the key stays in the output.
OrderedJson opt_ordered(const OptText& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// Field readers that keep the value in the record on success.
std::function<Status(const Json&)> into(std::string& out) {
  return [&out](const Json& v) -> Status {
    auto s = input::read_string(v);
    if (!s) return ::velto::fail(s.error());
    out = std::move(*s);
    return {};
  };
}

std::function<Status(const Json&)> into(OptText& out) {
  return [&out](const Json& v) -> Status {
    auto s = input::read_optional_string(v);
    if (!s) return ::velto::fail(s.error());
    out = std::move(*s);
    return {};
  };
}

std::function<Status(const Json&)> into(std::int64_t& out) {
  return [&out](const Json& v) -> Status {
    auto n = input::read_i64(v);
    if (!n) return ::velto::fail(n.error());
    out = *n;
    return {};
  };
}

// The order must equal that of ConversationStatus::Value, since positions are cast to the enum and
// back: "done" at index 1 becomes the value 1.
constexpr std::array<std::string_view, 5> kStatusTexts = {"inbox", "done", "read", "snoozed", "excluded"};

// Exact match only: "Done" gives nullopt.
std::optional<ConversationStatus> status_of(std::string_view text) {
  for (size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return ConversationStatus{static_cast<ConversationStatus::Value>(i)};
  }
  return std::nullopt;
}

// The names are written out here and in ConversationStatus::parse, so a change to kStatusTexts
// must be repeated in both.
std::string unknown_variant(std::string_view text) {
  return fmt::format("unknown variant `{}`, expected one of `inbox`, `done`, `read`, `snoozed`, `excluded`",
                     text);
}

std::function<Status(const Json&)> into(ConversationStatus& out) {
  return [&out](const Json& v) -> Status {
    if (v.is_string()) {
      auto s = status_of(v.get<std::string>());
      if (!s) return ::velto::fail(unknown_variant(v.get<std::string>()));
      out = *s;
      return {};
    }
    if (v.is_object()) {
      // The enum's externally tagged form: {"done": null}.
      if (v.size() != 1) return ::velto::fail("invalid value: map, expected map with a single key");
      auto it = v.begin();
      // The key is judged before the value: {"Done": 5} is an unknown variant, while {"done": 5}
      // fails with "invalid type: integer `5`, expected unit variant".
      auto s = status_of(it.key());
      if (!s) return ::velto::fail(unknown_variant(it.key()));
      if (!it.value().is_null()) {
        return ::velto::fail(fmt::format("invalid type: {}, expected unit variant", input::describe(it.value())));
      }
      out = *s;
      return {};
    }
    return ::velto::fail(fmt::format("invalid type: {}, expected string or map", input::describe(v)));
  };
}

}  // namespace

// ---- Action

Json Action::json_schema(SchemaGenerator&) {
  // Lists the same 17 keys that to_json writes in camel case.
  Json props{{"id", text_schema()},
             {"createdBy", text_schema()},
             {"type", text_schema()},
             {"sourcePlatform", opt_text()},
             {"sourceConversationId", opt_text()},
             {"sourceMessageId", opt_text()},
             {"fromConnectionId", opt_text()},
             {"targetKind", opt_text()},
             {"targetRef", opt_text()},
             {"payload", opt_text()},
             {"status", text_schema()},
             {"result", opt_text()},
             {"error", opt_text()},
             {"createdAt", text_schema()},
             {"updatedAt", text_schema()},
             {"outcomeUnknown", bool_schema()},
             {"isSend", bool_schema()}};
  // The nine nullable keys are left out of the required list although to_json always writes them,
  // as null when empty.
  return object_schema(std::move(props),
                       {"id", "createdBy", "type", "status", "createdAt", "updatedAt", "outcomeUnknown", "isSend"},
                       false);
}

// Reads by position, so the query must select the columns in this order: id, created_by and type
// at 0 to 2, seven optional texts at 3 to 9, then status, result, error, outcome_unknown,
// created_at and updated_at at 10 to 15. The first column that cannot be read fails the row.
Result<Action> action_row(const ::velto::Stmt& row) {
  Action a;
  std::string* texts[] = {&a.id, &a.created_by, &a.type};
  for (int i = 0; i < 3; ++i) {
    auto v = row.get_text(i);
    if (!v) return ::velto::fail(v.error());
    *texts[i] = std::move(*v);
  }
  OptText* opts[] = {&a.source_platform, &a.source_conversation_id, &a.source_message_id,
                     &a.from_connection_id, &a.target_kind, &a.target_ref, &a.payload};
  for (int i = 0; i < 7; ++i) {
    // The optional texts start at column 3, so the payload, at i = 6, is column 9.
    auto v = row.get_opt_text(3 + i);
    if (!v) return ::velto::fail(v.error());
    *opts[i] = std::move(*v);
  }
  auto status = row.get_text(10);
  if (!status) return ::velto::fail(status.error());
  auto known = ActionStatus::parse(*status);
  // A status outside the known seven is an error, not a default, and through list_actions it fails
  // the whole list.
  if (!known) return ::velto::fail("unknown action status: " + *status);
  a.status = *known;
  auto result = row.get_opt_text(11);
  if (!result) return ::velto::fail(result.error());
  a.result = std::move(*result);
  auto error = row.get_opt_text(12);
  if (!error) return ::velto::fail(error.error());
  a.error = std::move(*error);
  auto unknown = row.get_int64(13);
  if (!unknown) return ::velto::fail(unknown.error());
  a.outcome_unknown = *unknown != 0;
  auto created = row.get_text(14);
  if (!created) return ::velto::fail(created.error());
  a.created_at = std::move(*created);
  auto updated = row.get_text(15);
  if (!updated) return ::velto::fail(updated.error());
  a.updated_at = std::move(*updated);
  return a;
}

namespace {

// The two spellings of one key: camel for JSON readers, column as in the table.
struct ActionKey {
  std::string_view camel;
  std::string_view column;
};
// This order is the order of the written keys and must match the values array in to_json.
// outcomeUnknown and isSend are not listed, as they have one spelling.
constexpr std::array<ActionKey, 15> kActionKeys = {{{"id", "id"},
                                                    {"createdBy", "created_by"},
                                                    {"type", "type"},
                                                    {"sourcePlatform", "source_platform"},
                                                    {"sourceConversationId", "source_conversation_id"},
                                                    {"sourceMessageId", "source_message_id"},
                                                    {"fromConnectionId", "from_connection_id"},
                                                    {"targetKind", "target_kind"},
                                                    {"targetRef", "target_ref"},
                                                    {"payload", "payload"},
                                                    {"status", "status"},
                                                    {"result", "result"},
                                                    {"error", "error"},
                                                    {"createdAt", "created_at"},
                                                    {"updatedAt", "updated_at"}}};

}  // namespace

OrderedJson to_json(const Action& a, ActionKeys keys) {
  // Each value must stand at the index of its key in kActionKeys.
  const OrderedJson values[] = {OrderedJson(a.id),
                                OrderedJson(a.created_by),
                                OrderedJson(a.type),
                                opt_ordered(a.source_platform),
                                opt_ordered(a.source_conversation_id),
                                opt_ordered(a.source_message_id),
                                opt_ordered(a.from_connection_id),
                                opt_ordered(a.target_kind),
                                opt_ordered(a.target_ref),
                                opt_ordered(a.payload),
                                OrderedJson(a.status.str()),
                                opt_ordered(a.result),
                                opt_ordered(a.error),
                                OrderedJson(a.created_at),
                                OrderedJson(a.updated_at)};
  // Catches a missing or extra value, but only by count: two swapped entries would still compile
  // and appear under each other's keys.
  static_assert(sizeof values / sizeof values[0] == kActionKeys.size());
  OrderedJson j = OrderedJson::object();
  for (size_t i = 0; i < kActionKeys.size(); ++i) {
    j[std::string(keys == ActionKeys::CamelCase ? kActionKeys[i].camel : kActionKeys[i].column)] = values[i];
  }
  // These two stay in camel case even when the column spelling is asked for.
  j["outcomeUnknown"] = a.outcome_unknown;
  // Worked out from the type at each write and not stored, so it follows the current list of send
  // types.
  j["isSend"] = is_send(a.type);
  return j;
}

// ---- ConversationStatus

CapResult<ConversationStatus> ConversationStatus::parse(std::string_view text) {
  if (auto s = status_of(text)) return *s;
  return cap_fail(CapabilityErrorKind::InvalidInput,
                  fmt::format("invalid status '{}': must be one of inbox, done, read, snoozed, excluded", text));
}

// Indexes without a range check, so value must be one of the five enumerators.
std::string_view ConversationStatus::text() const { return kStatusTexts[static_cast<size_t>(value)]; }

namespace {
// The order must equal that of ActionStatus::Value. These are also the stored texts: update_action
// compares with 'done' in its SQL, so renaming one affects both the query and existing rows.
constexpr std::array<std::string_view, 7> kActionStatusTexts = {"proposed", "approved", "cancelled", "rejected",
                                                                 "executing", "done",     "failed"};
}  // namespace

// Gives nullopt for an unknown text and leaves the message to the caller, as action_row does.
std::optional<ActionStatus> ActionStatus::parse(std::string_view text) {
  for (size_t i = 0; i < kActionStatusTexts.size(); ++i) {
    if (kActionStatusTexts[i] == text) return ActionStatus{static_cast<ActionStatus::Value>(i)};
  }
  return std::nullopt;
}

std::string_view ActionStatus::text() const { return kActionStatusTexts[static_cast<size_t>(value)]; }

Json ConversationStatus::json_schema(SchemaGenerator&) {
  Json names = Json::array();
  // Built from the array, so the published enum follows it in content and order.
  for (auto t : kStatusTexts) names.push_back(std::string(t));
  return Json{{"enum", names}, {"type", "string"}};
}

// ---- ListActions

Json ListActionsInput::json_schema(SchemaGenerator&) {
  // The status is plain text here, not an enum: the reader accepts any string, and list_actions
  // uses it as a filter.
  Json props{{"status", opt_text()}, {"limit", Json{{"default", 50}, {"format", "int64"}, {"type", "integer"}}}};
  return object_schema(std::move(props), {}, true);
}

Result<ListActionsInput> ListActionsInput::from_json(const Json& value) {
  // Declared before the shape because the readers write into it by reference. The same holds in
  // each from_json below.
  ListActionsInput in;
  input::RecordShape shape{"ListActionsInput",
                           {"status", "limit"},
                           {{"status", "", Presence::Optional, into(in.status)},
                            {"limit", "", Presence::Defaulted, into(in.limit)}}};
  if (auto st = input::read_record(value, shape); !st) return ::velto::fail(st.error());
  return in;
}

Json ListActionsOutput::json_schema(SchemaGenerator& gen) {
  // The array refers to Action's schema through the generator, which keeps it among the
  // definitions.
  return Json{{"type", "array"}, {"items", gen.subschema_for<Action>()}};
}

// The output is a bare array, with no object around it; an empty list gives [].
OrderedJson to_json(const ListActionsOutput& output) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& a : output.actions) arr.push_back(to_json(a));
  return arr;
}

// ---- SendMessage

Json SendMessageInput::json_schema(SchemaGenerator&) {
  // Offers only text. The reader also takes payload as an alias for it, which the schema leaves
  // out.
  Json props{{"type", type_with_default()},      {"platform", text_schema()},
             {"conversationId", text_schema()},  {"sourceMessageId", opt_text()},
             {"fromConnectionId", opt_text()},   {"text", text_schema()}};
  return object_schema(std::move(props), {"platform", "conversationId", "text"}, true);
}

Result<SendMessageInput> SendMessageInput::from_json(const Json& value) {
  SendMessageInput in;
  // The accepted list is what a refusal shows, so it names the alias payload too. The fields list
  // decides what is read: text or payload, either one filling in.text.
  input::RecordShape shape{
      "SendMessageInput",
      {"type", "platform", "conversationId", "sourceMessageId", "fromConnectionId", "payload", "text"},
      {{"type", "", Presence::Defaulted, into(in.type)},
       {"platform", "", Presence::Required, into(in.platform)},
       {"conversationId", "", Presence::Required, into(in.conversation_id)},
       {"sourceMessageId", "", Presence::Optional, into(in.source_message_id)},
       {"fromConnectionId", "", Presence::Optional, into(in.from_connection_id)},
       {"text", "payload", Presence::Required, into(in.text)}}};
  if (auto st = input::read_record(value, shape); !st) return ::velto::fail(st.error());
  return in;
}

Json SendMessageOutput::json_schema(SchemaGenerator&) {
  Json props{{"id", text_schema()}, {"status", text_schema()}, {"queued", bool_schema()}, {"note", text_schema()}};
  return object_schema(std::move(props), {"id", "status", "queued", "note"}, false);
}

OrderedJson to_json(const SendMessageOutput& o) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  OrderedJson j = OrderedJson::object();
  j["id"] = o.id;
  j["status"] = o.status;
  j["queued"] = o.queued;
  j["note"] = o.note;
  return j;
}

// ---- ProposeAction

Json ProposeActionInput::json_schema(SchemaGenerator&) {
  Json props{{"type", type_with_default()},     {"sourcePlatform", opt_text()},
             {"sourceConversationId", opt_text()}, {"sourceMessageId", opt_text()},
             {"fromConnectionId", opt_text()},  {"targetRef", opt_text()},
             {"payload", opt_text()}};
  // Nothing is required, since the needed fields depend on the type; type_refusal checks them
  // after reading.
  return object_schema(std::move(props), {}, true);
}

Result<ProposeActionInput> ProposeActionInput::from_json(const Json& value) {
  ProposeActionInput in;
  // Two aliases matter here: {"conversationId":"C1","text":"hi"} sets target_ref to "C1" and
  // payload to "hi", leaves source_conversation_id empty and keeps the default type.
  input::RecordShape shape{"ProposeActionInput",
                           {"type", "sourcePlatform", "sourceConversationId", "sourceMessageId",
                            "fromConnectionId", "conversationId", "targetRef", "payload", "text"},
                           {{"type", "", Presence::Defaulted, into(in.type)},
                            {"sourcePlatform", "", Presence::Optional, into(in.source_platform)},
                            {"sourceConversationId", "", Presence::Optional, into(in.source_conversation_id)},
                            {"sourceMessageId", "", Presence::Optional, into(in.source_message_id)},
                            {"fromConnectionId", "", Presence::Optional, into(in.from_connection_id)},
                            {"targetRef", "conversationId", Presence::Optional, into(in.target_ref)},
                            {"payload", "text", Presence::Optional, into(in.payload)}}};
  if (auto st = input::read_record(value, shape); !st) return ::velto::fail(st.error());
  return in;
}

Json ProposedActionOutput::json_schema(SchemaGenerator&) {
  return object_schema(Json{{"id", text_schema()}, {"status", text_schema()}}, {"id", "status"}, false);
}

OrderedJson to_json(const ProposedActionOutput& o) {
  OrderedJson j = OrderedJson::object();
  j["id"] = o.id;
  j["status"] = o.status;
  return j;
}

// ---- MarkConversation

Json ConversationState::json_schema(SchemaGenerator&) {
  // snoozedUntil is not required, but to_json writes it, as null when there is none.
  return object_schema(Json{{"status", text_schema()}, {"snoozedUntil", opt_text()}}, {"status"}, false);
}

OrderedJson to_json(const ConversationState& s) {
  OrderedJson j = OrderedJson::object();
  j["status"] = s.status;
  j["snoozedUntil"] = opt_ordered(s.snoozed_until);
  return j;
}

Json MarkConversationInput::json_schema(SchemaGenerator& gen) {
  Json props{{"platform", text_schema()},
             {"conversationId", text_schema()},
             {"status", gen.subschema_for<ConversationStatus>()},
             {"snoozedUntil", opt_text()}};
  return object_schema(std::move(props), {"platform", "conversationId", "status"}, true);
}

Result<MarkConversationInput> MarkConversationInput::from_json(const Json& value) {
  MarkConversationInput in;
  // The status goes through the ConversationStatus reader, so {"done": null} is taken as well as
  // "done", though the schema shows only the strings.
  input::RecordShape shape{"MarkConversationInput",
                           {"platform", "conversationId", "status", "snoozedUntil"},
                           {{"platform", "", Presence::Required, into(in.platform)},
                            {"conversationId", "", Presence::Required, into(in.conversation_id)},
                            {"status", "", Presence::Required, into(in.status)},
                            {"snoozedUntil", "", Presence::Optional, into(in.snoozed_until)}}};
  if (auto st = input::read_record(value, shape); !st) return ::velto::fail(st.error());
  return in;
}

Json MarkConversationOutput::json_schema(SchemaGenerator& gen) {
  Json props{{"ok", bool_schema()},
             {"platform", text_schema()},
             {"conversationId", text_schema()},
             {"status", text_schema()},
             {"previous", optional_schema(gen.subschema_for<ConversationState>())}};
  return object_schema(std::move(props), {"ok", "platform", "conversationId", "status"}, false);
}

OrderedJson to_json(const MarkConversationOutput& o) {
  OrderedJson j = OrderedJson::object();
  j["ok"] = o.ok;
  j["platform"] = o.platform;
  j["conversationId"] = o.conversation_id;
  j["status"] = o.status;
  // null tells the caller that no earlier state is reported.
  j["previous"] = o.previous ? to_json(*o.previous) : OrderedJson(nullptr);
  return j;
}

}  // namespace velto_kernel
