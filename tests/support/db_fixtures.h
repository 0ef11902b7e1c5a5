#pragma once
// Database fixtures shared by the unit tests.

#include <chrono>
#include <memory>
#include <string>

#include "json/json.h"
#include "state/db.h"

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

// The error text of a result, or "<ok>".
inline std::string error_of(const kestrav::Result& r) { return r ? std::string("<ok>") : r.error(); }

}  // namespace kestrav::testing
