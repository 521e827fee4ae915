#include "local_state/merge_suggestions.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <unordered_map>

#include "local_state/people_queries.h"
#include "local_state/suggestions.h"
#include "velto/json.h"
#include "velto/text.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// A text column as it lies in the row, valid until the next step.
std::string_view text_view(const velto::Stmt& r, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(r.handle(), i));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(r.handle(), i))) : std::string_view();
}

struct Named {
  std::string id;
  std::optional<std::pair<std::string, std::string>> key;
};

struct PairHash {
  size_t operator()(const std::pair<std::string, std::string>& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};

// Calls each(a, b) for every candidate pair in reading order until it answers false. The
// people are grouped by key, so each one meets only those that share its key.
velto::Status for_each_pair(velto::Db& db, const std::function<Result<bool>(const std::string&, const std::string&)>& each) {
  // Names of spaces alone are passed over here rather than trimmed by the statement, which
  // would copy every name once more; a name that is not text is passed over either way.
  auto st = db.prepare("SELECT id, display_name FROM people WHERE display_name IS NOT NULL");
  if (!st) return fail("prepare merge suggest: " + st.error());
  std::vector<Named> people;
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) {
      if (first) return fail("merge suggest: " + row.error());
      break;  // a row that cannot be read ends the reading; those read still count
    }
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
    const std::string_view name = text_view(*st, 1);
    if (name.find_first_not_of(' ') == std::string_view::npos) continue;
    people.push_back(Named{std::string(text_view(*st, 0)), same_name_key(name)});
  }
  // Each person's group is found once; the groups keep their members in reading order.
  std::unordered_map<std::pair<std::string, std::string>, uint32_t, PairHash> group_of;
  group_of.reserve(people.size());
  std::vector<std::vector<uint32_t>> groups;
  constexpr uint32_t kNoGroup = UINT32_MAX;
  std::vector<uint32_t> group(people.size(), kNoGroup), place(people.size());
  for (size_t i = 0; i < people.size(); ++i) {
    if (!people[i].key) continue;
    auto [it, added] = group_of.try_emplace(std::move(*people[i].key), static_cast<uint32_t>(groups.size()));
    if (added) groups.emplace_back();
    group[i] = it->second;
    place[i] = static_cast<uint32_t>(groups[it->second].size());
    groups[it->second].push_back(static_cast<uint32_t>(i));
  }
  for (size_t i = 0; i < people.size(); ++i) {
    if (group[i] == kNoGroup) continue;
    const auto& members = groups[group[i]];
    for (size_t k = place[i] + 1; k < members.size(); ++k) {
      auto more = each(people[i].id, people[members[k]].id);
      if (!more) return fail(more.error());
      if (!*more) return {};
    }
  }
  return {};
}

// Lower case as the root locale has it; a word of ASCII alone needs no conversion to UTF-16,
// which costs more than the rest of the key.
std::string lower_word(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return velto::to_lower_unicode(word);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// White space and letters as ICU has them, ASCII answered without its tables.
bool is_space(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c);
}

bool is_letter(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(c);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> same_name_key(std::string_view name) {
  std::optional<std::string_view> first, last;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t n = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    int32_t start = i;
    U8_NEXT(s, i, n, c);
    if (is_space(c)) continue;
    // a word: up to the next white space
    bool alphabetic = is_letter(c);
    int32_t end = i;
    while (i < n) {
      int32_t at = i;
      U8_NEXT(s, i, n, c);
      if (is_space(c)) {
        end = at;
        break;
      }
      end = i;
      alphabetic = alphabetic || is_letter(c);
    }
    if (!alphabetic) continue;
    const std::string_view word = name.substr(start, end - start);
    if (!first) first = word;
    last = word;
  }
  if (!first) return std::nullopt;
  return std::pair{lower_word(*first), lower_word(*last)};
}

std::string merge_pair_key(const std::string& a, const std::string& b) {
  return a < b ? a + "|" + b : b + "|" + a;
}

Result<std::vector<std::pair<std::string, std::string>>> suggest_person_merges(velto::Db& db, int64_t max) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (max <= 0) return pairs;
  auto r = for_each_pair(db, [&](const std::string& a, const std::string& b) -> Result<bool> {
    pairs.emplace_back(a, b);
    return static_cast<int64_t>(pairs.size()) < max;
  });
  if (!r) return fail(r.error());
  return pairs;
}

Result<int64_t> sync_person_merge_suggestions(velto::Db& db, int64_t max) {
  int64_t added = 0;
  if (max <= 0) return added;
  auto exists = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM suggestions WHERE type='merge_person' AND subject_ref=?1 AND status IN "
      "('pending','rejected','suppressed'))");
  if (!exists) return fail("merge suggest exists: " + exists.error());
  auto reader = PersonReader::open(db);
  if (!reader) return fail(reader.error());
  auto writer = SuggestionWriter::open(db);
  if (!writer) return fail(writer.error());
  // One commit for the whole sync rather than one per suggestion; what was added before a
  // failure is committed all the same.
  std::optional<velto::Transaction> batch;
  if (!db.in_transaction()) {
    if (auto t = velto::Transaction::begin(db, "BEGIN IMMEDIATE")) batch.emplace(std::move(*t));
  }
  auto finish = [&](velto::Status r) -> Result<int64_t> {
    if (batch) {
      if (auto c = batch->commit(); !c) return fail("merge suggest: " + c.error());
    }
    if (!r) return fail(r.error());
    return added;
  };

  auto r = for_each_pair(db, [&](const std::string& a, const std::string& b) -> Result<bool> {
    const std::string pair_key = merge_pair_key(a, b);
    exists->reset();
    exists->bind(1, pair_key);
    auto row = exists->step();
    if (!row) return fail("merge suggest exists: " + row.error());
    if (*row && exists->int64(0) != 0) return true;  // already proposed or turned down: not counted

    auto pa = reader->read(a, false);
    if (!pa) return fail(pa.error());
    auto pb = reader->read(b, false);
    if (!pb) return fail(pb.error());
    const auto& A = *pa;
    const auto& B = *pb;
    const bool b_linked = B && B->contact_record_id;
    const bool a_linked = A && A->contact_record_id;
    const bool b_survives = b_linked && !a_linked;

    velto::OrderedJson proposed = velto::OrderedJson::object();
    proposed["aName"] = A ? velto::json_or_null<velto::OrderedJson>(A->display_name) : nullptr;
    proposed["bName"] = B ? velto::json_or_null<velto::OrderedJson>(B->display_name) : nullptr;
    proposed["fromId"] = b_survives ? a : b;
    proposed["intoId"] = b_survives ? b : a;
    std::string name;
    if (A && A->display_name) name = *A->display_name;
    else if (B && B->display_name) name = *B->display_name;
    const std::string platforms = A ? A->platforms.value_or("") : "";

    auto s = writer->add(NewSuggestion{.type = "merge_person",
                                       .subject_kind = "person",
                                       .subject_ref = pair_key,
                                       .proposed_json = velto::json_text(proposed),
                                       .rationale = "Same name (" + name + ") across " + platforms,
                                       .confidence = 0.7,
                                       .source = "quarn"});
    if (!s) return fail(s.error());
    return ++added < max;
  });
  return finish(r);
}

}  // namespace local_state
