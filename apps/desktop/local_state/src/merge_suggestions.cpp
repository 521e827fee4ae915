#include "local_state/merge_suggestions.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "local_state/people_queries.h"
#include "local_state/suggestions.h"
#include "velto/json.h"
#include "velto/text.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// Lower case as the root locale has it; a word of ASCII alone needs no conversion to UTF-16,
// which costs more than the rest of the key.
void append_lower(std::string& out, std::string_view word) {
  for (char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += velto::to_lower_unicode(word);
      return;
    }
  }
  const size_t at = out.size();
  out += word;
  for (size_t i = at; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

std::string lower_word(std::string_view word) {
  std::string out;
  append_lower(out, word);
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

// The first and last word of the name that hold an alphabetic character.
std::optional<std::pair<std::string_view, std::string_view>> name_words(std::string_view name) {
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
  return std::pair{*first, *last};
}

// The name's key as one text: the first word's length ahead of both words, so that no two
// keys run together. False when the name has none.
bool group_key(std::string_view name, std::string& out) {
  const auto words = name_words(name);
  if (!words) return false;
  out.assign(sizeof(uint32_t), '\0');
  append_lower(out, words->first);
  const auto first_size = static_cast<uint32_t>(out.size() - sizeof(uint32_t));
  std::memcpy(out.data(), &first_size, sizeof first_size);
  append_lower(out, words->second);
  return true;
}

// Calls each(a, b) for every candidate pair in reading order until it answers false. The
// people are grouped by key, so each one meets only those that share its key.
velto::Status for_each_pair(velto::Db& db, const std::function<Result<bool>(const std::string&, const std::string&)>& each) {
  // Names of spaces alone are passed over here rather than trimmed by the statement, which
  // would copy every name once more; a name that is not text is passed over either way.
  auto st = db.prepare("SELECT id, display_name FROM people WHERE display_name IS NOT NULL ORDER BY rowid");
  if (!st) return fail("prepare merge suggest: " + st.error());
  // Only the people with a key are kept, with their group: the key is looked up while its
  // row is read, in one reused buffer, so that a row costs no allocation but its id.
  std::vector<std::string> ids;
  std::vector<uint32_t> group;
  std::vector<uint32_t> group_size;
  std::unordered_map<std::string, uint32_t> group_of;
  std::string key;
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) {
      if (first) return fail("merge suggest: " + row.error());
      break;  // a row that cannot be read ends the reading; those read still count
    }
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
    const std::string_view name = st->text_view(1);
    if (name.find_first_not_of(' ') == std::string_view::npos) continue;
    if (!group_key(name, key)) continue;
    auto it = group_of.find(key);
    if (it == group_of.end()) {
      it = group_of.emplace(key, static_cast<uint32_t>(group_size.size())).first;
      group_size.push_back(0);
    }
    ++group_size[it->second];
    group.push_back(it->second);
    ids.emplace_back(st->text_view(0));
  }
  // The groups laid end to end, each keeping its members in reading order.
  std::vector<uint32_t> start(group_size.size() + 1, 0);
  for (size_t g = 0; g < group_size.size(); ++g) start[g + 1] = start[g] + group_size[g];
  std::vector<uint32_t> members(ids.size()), place(ids.size());
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < ids.size(); ++i) {
      place[i] = next[group[i]];
      members[next[group[i]]++] = i;
    }
  }
  for (uint32_t i = 0; i < ids.size(); ++i) {
    for (uint32_t k = place[i] + 1; k < start[group[i] + 1]; ++k) {
      auto more = each(ids[i], ids[members[k]]);
      if (!more) return fail(more.error());
      if (!*more) return {};
    }
  }
  return {};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> same_name_key(std::string_view name) {
  const auto words = name_words(name);
  if (!words) return std::nullopt;
  return std::pair{lower_word(words->first), lower_word(words->second)};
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
  // With no stored suggestion that passes a pair over, only those this sync adds can: they
  // are remembered here instead of asked for pair by pair. Outside a transaction another
  // writer may add one meanwhile, so each pair is asked for.
  bool stored = true;
  if (db.in_transaction()) {
    auto any = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM suggestions WHERE type='merge_person' AND status IN "
        "('pending','rejected','suppressed'))");
    if (!any) return fail("merge suggest exists: " + any.error());
    auto row = any->step();
    if (!row) return fail("merge suggest exists: " + row.error());
    stored = *row && any->int64(0) != 0;
  }
  std::unordered_set<std::string> added_keys;
  auto finish = [&](velto::Status r) -> Result<int64_t> {
    if (batch) {
      if (auto c = batch->commit(); !c) return fail("merge suggest: " + c.error());
    }
    if (!r) return fail(r.error());
    return added;
  };

  auto r = for_each_pair(db, [&](const std::string& a, const std::string& b) -> Result<bool> {
    std::string pair_key = merge_pair_key(a, b);
    if (stored) {
      exists->reset();
      exists->bind(1, pair_key);
      auto row = exists->step();
      if (!row) return fail("merge suggest exists: " + row.error());
      if (*row && exists->int64(0) != 0) return true;  // already proposed or turned down: not counted
    } else if (added_keys.contains(pair_key)) {
      return true;  // ids holding "|" can share a key
    }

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
    if (!stored) added_keys.insert(std::move(pair_key));
    return ++added < max;
  });
  return finish(r);
}

}  // namespace local_state
