// The store tests' fixture: the shared fresh store, with counts taken by table name.
#pragma once

#include <cstdint>
#include <string>

#include "local_state_testing/store_fixture.h"

namespace store_tests {

class StoreTest : public velto_testing::FreshStore {
 protected:
  // The number of rows in a table (the shared count takes a whole query).
  int64_t count(const std::string& table) { return FreshStore::count("SELECT COUNT(*) FROM " + table); }
};

}  // namespace store_tests
