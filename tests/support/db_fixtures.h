#pragma once
// Database fixtures shared by the unit tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "json/json.h"
#include "state/app_state.h"
#include "state/db.h"
#include "support/program.h"

namespace kestrav::testing {

// A pool of one connection that is held for the whole test: every checkout times out.
struct StarvedPool {
  explicit StarvedPool(const std::string& path) {
    db::PoolConfig config;
    config.max_size = 1;
    config.min_idle = 1;
    config.checkout_timeout = std::chrono::milliseconds(50);
    pool = *db::Pool::create(path, config);
    held = std::move(*pool->get());
  }
  std::shared_ptr<db::Pool> pool;
  db::PooledConnection held;
};

// A database of our own in a temporary folder, built the way the program builds it.
struct ScratchDb {
  ScratchDb() {
    auto s = AppState::create((dir.path() / "kestrav.db").string());
    EXPECT_TRUE(s) << s.error().text();
    if (s) pool = s->db;
  }
  void exec(const std::string& sql) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }
  std::int64_t num(const std::string& sql) {
    auto c = pool->get();
    return (*c)->query_int(sql).value();
  }

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
};

// The error text of a result, or "<ok>".
inline std::string error_of(const kestrav::Result& r) { return r ? std::string("<ok>") : r.error(); }

}  // namespace kestrav::testing
