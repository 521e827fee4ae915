// A small SQLite file that stands in for a database another program keeps: created (or
// opened) at a path and filled by one SQL text. Failures fail the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "velto/db.h"

namespace connector_testing {

inline void write_sqlite_file(const std::filesystem::path& path, const std::string& sql) {
  std::filesystem::create_directories(path.parent_path());
  auto db = velto::Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  auto made = db->exec(sql);
  EXPECT_TRUE(made) << made.error();
}

}  // namespace connector_testing
