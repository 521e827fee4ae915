/*
 * Answers the page's people requests by calling the store and the Contacts reader and shaping what
 * they return into JSON or a message. Functions given a velto::Db work on the connection their
 * caller supplies, while those given the AppState read Contacts first and then take the lock
 * themselves. suggest_person_matches offers cards as a record id with a source index, and
 * link_contact takes such a pair back to tie a handle to the card. preview_contact_seed and
 * apply_contact_seed match handles to cards through the same lookup call, so the first counts what
 * the second would move.
 */
#include "commands/people.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "connectors/contacts.h"
#include "connectors/contacts_commands.h"
#include "local_state/merge_suggestions.h"
#include "local_state/people_curation.h"
#include "local_state/people_queries.h"
#include "local_state/suggestions.h"
#include "velto/text.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::Result;
using velto::Status;

namespace {

// A person's summary as the page reads it, null when there is no such person.
Result<Json> summary_or_null(velto::Db& db, const std::string& person_id) {
  // Two layers: the outer result fails on a store error, the inner optional is empty when nobody
  // has the id. Callers can thus stop on the first and decide for themselves about the second.
  auto person = local_state::person_summary(db, person_id);
  if (!person) return fail(person.error());
  if (!*person) return Json(nullptr);
  return local_state::to_json(**person);
}

// Search order of the cards found for one person: by name, else by handle; a Contacts
// failure counts as no card.
std::vector<connectors::contacts::Contact> match_search(const std::string& name, const std::optional<std::string>& handle) {
  // The two searches are never mixed: one card found by name is enough to leave the handle unused.
  auto found = connectors::contacts::search_contacts(velto::trim(name), kMatchSearchLimit);
  if (found && !found->empty()) return std::move(*found);
  // A handle of blanks alone is not searched for; the answer is then an empty list.
  if (handle && !velto::trim(*handle).empty()) {
    auto by_handle = connectors::contacts::search_contacts(velto::trim(*handle), kMatchSearchLimit);
    if (by_handle) return std::move(*by_handle);
  }
  return {};
}

// The position in the card list serves as the candidate's id, so the program's answer can be used
// as an index into that same list.
connectors::intelligence::ContactCandidate candidate_of(const connectors::contacts::Contact& c, int64_t position) {
  connectors::intelligence::ContactCandidate out{.id = position, .name = connectors::contacts::contact_display(c), .emails = c.emails,
                                     .organization = c.organization};
  for (const auto& s : c.social_profiles) out.socials.push_back(s.service + ":" + s.username);
  return out;
}

// The program's pick, when it makes one that names a candidate.
std::optional<connectors::intelligence::MatchPersonOutput> program_pick(const connectors::intelligence::MatchPersonInput& input,
                                                            std::chrono::milliseconds limit) {
  auto out = connectors::intelligence::match_person(input, limit);
  if (!out) return std::nullopt;
  const auto n = static_cast<int64_t>(input.candidates.size());
  // Callers index the card list with this id unchecked, so the range test must stay: with 3
  // candidates, 0 to 2 pass, while -1 and 3 count as no pick.
  if (out->candidate_id < 0 || out->candidate_id >= n) return std::nullopt;
  return *out;
}

// Both ways of finding a card share this shape; source tells the page whether the program ("ai")
// or the plain search ("search") ranked it.
Json match_suggestion(const connectors::contacts::Contact& c, int64_t confidence, const std::string& reason,
                      const char* source) {
  return Json{{"recordId", c.record_id},
              {"sourceIndex", c.source_index},
              {"name", connectors::contacts::contact_display(c)},
              {"emails", c.emails},
              {"organization", velto::json_or_null(c.organization)},
              {"confidence", confidence},
              {"reason", reason},
              {"source", source}};
}

using CardKey = std::pair<int64_t, uint64_t>;  // (record id, source index)

}  // namespace

Result<std::string> link_contact(velto_app::AppState& state, const std::string& platform,
                                 const std::string& participant_id, const std::optional<std::string>& participant_name,
                                 const std::optional<std::string>& participant_username, int64_t record_id,
                                 int64_t source_index, const std::optional<bool>& write_back) {
  // No card has a negative source index.
  if (source_index < 0) return fail("Contact not found");
  // Must follow the sign check, since the cast would turn -1 into a huge index.
  const auto source = static_cast<uint64_t>(source_index);
  auto card = connectors::contacts::get_contact(record_id, source);
  if (!card) return fail(card.error());
  if (!*card) return fail("Contact not found");
  // The display name is taken from the card just read, not from the caller, and serves both as the
  // name given to the store and in the message.
  const std::string display = connectors::contacts::contact_display(**card);
  {
    // The block exists to release the lock before the write-back, so the store is not held up
    // while Contacts is written. A link that fails returns from here, leaving the card untouched.
    auto db = state.db.lock();
    if (!db) return fail(velto_app::lock_error(db.error()));
    auto linked = local_state::link_handle_to_contact(**db, platform, participant_id, display, record_id, source_index,
                                                      (*card)->emails, (*card)->phones);
    if (!linked) return fail(linked.error());
  }
  std::string message = fmt::format("Linked {} → {}", participant_name.value_or(participant_id), display);
  if (write_back.value_or(false)) {
    // An empty username counts as absent, so the profile falls back to the participant id.
    const std::string username =
        participant_username && !participant_username->empty() ? *participant_username : participant_id;
    auto added = connectors::contacts::add_social_profile({record_id, source, platform, username, std::nullopt});
    if (added) message += " · added handle to Contacts";
    else message += fmt::format(" · write-back skipped: {}", added.error());
  }
  return message;
}

Status merge_people(velto::Db& db, const std::string& from_id, const std::string& into_id) {
  return local_state::merge_people(db, from_id, into_id);
}

Status set_person_designation(velto::Db& db, const std::string& person_id,
                              const std::optional<std::string>& designation) {
  return local_state::set_person_designation(db, person_id, designation);
}

Result<Json> db_get_person(velto::Db& db, const std::string& person_id) {
  auto handles = local_state::get_person_handles(db, person_id);
  if (!handles) return fail(handles.error());
  // Starting from an array makes a person without handles answer [] instead of null.
  Json out = Json::array();
  for (const auto& h : *handles) out.push_back(local_state::to_json(h));
  return out;
}

Result<velto::JsonText> db_list_people(velto::Db& db, const std::optional<int64_t>& limit,
                                       const std::optional<std::string>& filter) {
  auto people = local_state::list_people(db, filter.value_or("primary"), limit.value_or(kDefaultPeopleLimit));
  if (!people) return fail(people.error());
  // Both reads finish before the first byte is written, so an error never leaves half an object in
  // the text.
  auto counts = local_state::people_counts(db);
  if (!counts) return fail(counts.error());
  velto::JsonText out;
  velto::JsonWriter w(out.text);
  w.begin_object();
  // Keys must be written in alphabetical order by hand, as a sorted Json object would give them; a
  // new key has to go in its sorted place.
  w.key("namedTotal").integer(counts->named);
  w.key("people");
  people->write_json(w);
  w.key("total").integer(counts->total);
  w.end_object();
  return out;
}

Result<Json> db_person_for_conversation(velto::Db& db, const std::string& platform,
                                        const std::string& conversation_id) {
  auto person = local_state::person_for_conversation(db, platform, conversation_id);
  if (!person) return fail(person.error());
  if (!*person) return Json(nullptr);
  return local_state::to_json(**person);
}

Result<Json> db_person_messages(velto::Db& db, const std::string& person_id,
                                const std::optional<int64_t>& limit) {
  auto thread = local_state::person_messages(db, person_id, limit.value_or(kDefaultPersonMessageLimit));
  if (!thread) return fail(thread.error());
  return local_state::to_json(*thread);
}

Json suggest_person_matches(const std::string& name, const std::optional<std::string>& platform,
                            const std::optional<std::string>& handle, const std::optional<std::string>& context,
                            std::chrono::milliseconds limit) {
  const auto cards = match_search(name, handle);
  // Asked before the empty check because the page is told about availability even when no card was
  // found.
  const bool available = connectors::intelligence::is_available();
  Json suggestions = Json::array();
  if (cards.empty()) return Json{{"suggestions", std::move(suggestions)}, {"aiAvailable", available}};

  std::optional<connectors::intelligence::MatchPersonOutput> pick;
  if (available) {
    connectors::intelligence::MatchPersonInput input{.person = {name, platform, handle, context}};
    // The ids follow the order of cards, which therefore must not be reordered between here and
    // the use of the pick.
    for (size_t i = 0; i < cards.size(); ++i) input.candidates.push_back(candidate_of(cards[i], static_cast<int64_t>(i)));
    pick = program_pick(input, limit);
  }

  // Indexes are arranged instead of the cards: the pick comes first and the others keep their
  // search order. With four cards and pick 2 the order is 2, 0, 1, 3; without a pick it is 0, 1,
  // 2, 3.
  std::vector<size_t> order;
  if (pick) order.push_back(static_cast<size_t>(pick->candidate_id));
  for (size_t i = 0; i < cards.size(); ++i)
    if (!pick || static_cast<int64_t>(i) != pick->candidate_id) order.push_back(i);

  for (size_t k = 0; k < order.size(); ++k) {
    const auto& card = cards[order[k]];
    if (pick && k == 0) {
      suggestions.push_back(match_suggestion(card, pick->confidence, pick->reason, "ai"));
    } else {
      // The score falls by 12 a place and stops at 15: places 0 to 4 give 65, 53, 41, 29 and 17,
      // and place 5 would give 5 but gets 15. A pick uses up place 0, so the best of the remaining
      // cards then starts at 53.
      const int64_t score = std::max<int64_t>(65 - 12 * static_cast<int64_t>(k), 15);
      suggestions.push_back(match_suggestion(card, score, "name search match", "search"));
    }
  }
  return Json{{"suggestions", std::move(suggestions)}, {"aiAvailable", available}};
}

Result<Json> suggest_person_merges(velto::Db& db) {
  auto pairs = local_state::suggest_person_merges(db, kMergePairLimit);
  if (!pairs) return fail(pairs.error());
  Json out = Json::array();
  for (const auto& [a, b] : *pairs) {
    auto pa = summary_or_null(db, a);
    if (!pa) return fail(pa.error());
    auto pb = summary_or_null(db, b);
    if (!pb) return fail(pb.error());
    // A pair with a person gone is dropped here, whereas list_merge_suggestions keeps it with a
    // null side.
    if (pa->is_null() || pb->is_null()) continue;
    out.push_back(Json{{"a", std::move(*pa)}, {"b", std::move(*pb)}});
  }
  return Json{{"suggestions", std::move(out)}};
}

Result<Json> list_merge_suggestions(velto::Db& db) {
  // Runs first so that pairs found just now are already in the pending list read next; this makes
  // the listing a command that writes.
  if (auto r = local_state::sync_person_merge_suggestions(db, kMergePairLimit); !r) return fail(r.error());
  auto pending = local_state::list_suggestions(db, std::string("pending"));
  if (!pending) return fail(pending.error());
  Json out = Json::array();
  for (const auto& s : *pending) {
    // The queue holds other types too, and a merge without a proposal names nobody to show.
    if (s.type != "merge_person" || !s.proposed_json) continue;
    // Text that does not parse becomes null and is skipped by the object check, so one bad row
    // does not fail the whole list.
    const Json proposed = velto::parse_json(*s.proposed_json).value_or(Json());
    if (!proposed.is_object()) continue;
    auto from = proposed.find("fromId");
    auto into = proposed.find("intoId");
    // The end checks come before the type checks because an iterator at the end must not be
    // dereferenced.
    if (from == proposed.end() || into == proposed.end() || !from->is_string() || !into->is_string()) continue;
    auto a = summary_or_null(db, from->get<std::string>());
    if (!a) return fail(a.error());
    auto b = summary_or_null(db, into->get<std::string>());
    if (!b) return fail(b.error());
    out.push_back(Json{{"id", s.id}, {"a", std::move(*a)}, {"b", std::move(*b)},
                       {"rationale", velto::json_or_null(s.rationale)}});
  }
  return Json{{"suggestions", std::move(out)}};
}

Result<Json> preview_contact_seed(velto_app::AppState& state) {
  // Built before the lock is taken, since reading the address books needs nothing from the store.
  auto lookup = connectors::contacts::build_contact_lookup();
  if (!lookup) return fail(lookup.error());
  std::vector<local_state::HandleRow> handles;
  {
    // The rows are moved out of this block so that the matching below runs with the lock released.
    auto db = state.db.lock();
    if (!db) return fail(velto_app::lock_error(db.error()));
    auto all = local_state::list_all_handles(**db);
    if (!all) return fail(all.error());
    handles = std::move(*all);
  }
  int64_t matched = 0;
  // A set, so several handles on one card count as one person: three matches on two cards give
  // matchedHandles 3 and distinctPeople 2. The pair is source index first, the reverse of CardKey.
  std::set<std::pair<uint64_t, int64_t>> cards;
  Json samples = Json::array();
  for (const auto& h : handles) {
    auto card = connectors::contacts::match_handle_to_contact(*lookup, h);
    if (!card) continue;
    ++matched;
    cards.emplace(card->source_index, card->record_id);
    // Only the samples are capped; the loop goes on so that the counts cover every handle.
    if (samples.size() < kSeedSampleLimit)
      samples.push_back(Json{{"handle", h.id}, {"platform", h.platform}, {"contact", card->name}});
  }
  return Json{{"totalHandles", handles.size()},
              {"matchedHandles", matched},
              {"distinctPeople", cards.size()},
              {"contactsLoaded", lookup->total_contacts},
              {"samples", std::move(samples)}};
}

Result<Json> apply_contact_seed(velto_app::AppState& state) {
  auto lookup = connectors::contacts::build_contact_lookup();
  if (!lookup) return fail(lookup.error());
  // A match carries the card's name and ids, while the emails and phones are taken from the full
  // cards loaded here.
  auto all_cards = connectors::contacts::list_all_contacts();
  if (!all_cards) return fail(all_cards.error());
  // The map points into all_cards, which must stay alive and unchanged until the loop ends.
  std::map<CardKey, const connectors::contacts::Contact*> by_key;
  for (const auto& c : *all_cards) by_key.emplace(CardKey{c.record_id, c.source_index}, &c);

  // Held to the end of the function, so the handles read next cannot change under the same lock
  // before they are moved.
  auto db = state.db.lock();
  if (!db) return fail(velto_app::lock_error(db.error()));
  auto handles = local_state::list_all_handles(**db);
  if (!handles) return fail(handles.error());
  int64_t applied = 0;
  // Stands in when a matched card is not in the separately loaded list: the handle is still moved,
  // with no emails or phones. Being static, it outlives the references bound to it.
  static const std::vector<std::string> kNone;
  for (const auto& h : *handles) {
    auto card = connectors::contacts::match_handle_to_contact(*lookup, h);
    if (!card) continue;
    auto it = by_key.find(CardKey{card->record_id, card->source_index});
    const auto& emails = it == by_key.end() ? kNone : it->second->emails;
    const auto& phones = it == by_key.end() ? kNone : it->second->phones;
    if (auto r = local_state::repoint_handle_to_contact(**db, h.id, card->name, card->record_id,
                                                         static_cast<int64_t>(card->source_index), emails, phones);
        !r)
      return fail(r.error());
    ++applied;
  }
  // Has to follow the loop, because moving handles is what can leave people with none. A failure
  // here is returned although the moves were made.
  auto orphans = local_state::delete_orphan_people(**db);
  if (!orphans) return fail(orphans.error());
  // An unreadable count reports none rather than failing work already done.
  auto totals = local_state::people_counts(**db);
  const int64_t people_now = totals ? totals->total : 0;
  return Json{{"applied", applied}, {"orphansRemoved", *orphans}, {"peopleNow", people_now}};
}

}  // namespace commands
