#include "commands/legacy_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "local_state/ingest.h"
#include "paths.h"
#include "velto/home.h"
#include "velto/json.h"
#include "velto/log.h"

namespace commands {

namespace fs = std::filesystem;
using velto::fail;
using velto::Result;

namespace {

// What the pattern velto-*.json matches in one folder, in ascending name order. Entries that
// cannot be read are passed over.
std::vector<fs::path> legacy_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // A folder or other entry of that name is no bridge file and is left where it is.
    if (!it->is_regular_file(kind)) continue;
    if (name.size() >= 11 && name.starts_with("velto-") && name.ends_with(".json")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::string("read failed"));
  return text;
}

// The file's bridge document, or the failure worded as the run answers it.
Result<velto::Json> read_document(const fs::path& file) {
  auto text = read_whole(file);
  if (!text) return fail(fmt::format("Failed to read {}: {}", file.string(), text.error()));
  auto document = velto::parse_json(*text);
  if (!document) return fail(fmt::format("Failed to parse {}: {}", file.string(), document.error()));
  return document;
}

void set_aside(const fs::path& file, const std::string& why) {
  fs::path bad = file;
  bad += ".bad";
  std::error_code ec;
  fs::rename(file, bad, ec);
  if (ec)
    velto::log::warn("legacy_bridge", "{}; could not set it aside: {}", why, ec.message());
  else
    velto::log::warn("legacy_bridge", "{}; set aside as {}", why, bad.filename().string());
}

}  // namespace

Result<std::string> ingest_legacy_bridge_files(velto::Db& db) {
  if (auto made = velto_app::ensure_data_dir(); !made) return fail(made.error());
  auto home = velto::velto_home_from_env();
  if (!home) return fail(home.error());
  const auto files = legacy_files(*home / "inbox");
  if (files.empty()) return std::string(kNoLegacyFiles);

  uint64_t conversations = 0, messages = 0, ingested = 0;
  std::optional<std::string> first_failure;
  for (const auto& file : files) {
    auto document = read_document(file);
    if (!document) {
      // Put aside, out of the pattern, so one broken file does not hold up the ones after it.
      set_aside(file, document.error());
      if (!first_failure) first_failure = document.error();
      continue;
    }
    auto counts = local_state::ingest_velto_json(db, *document);
    // A store failure may pass, so the file and the later ones stay for the next run.
    if (!counts) return fail(first_failure.value_or(counts.error()));
    conversations += counts->conversations;
    messages += counts->messages;
    ++ingested;
    std::error_code ignored;  // a file left behind is read again next time
    fs::remove(file, ignored);
  }
  if (first_failure) return fail(*first_failure);
  return fmt::format("Ingested {} legacy bridge files into SQLite ({} conversations, {} messages)", ingested,
                     conversations, messages);
}

}  // namespace commands
