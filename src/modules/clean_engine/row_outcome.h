#pragma once
// What a list action did to each row it was sent for, for the page to keep what is still on disk:
// "done" the rows whose action succeeded, "failed" the others that were tried, each with its own
// error; a row in neither was not reached (a cancelled run). Paths are as the request named them.
// The counts and error texts of the answers stay as they are; these keys come beside them.

#include <string>
#include <vector>

#include "json/json.h"

namespace kestrav::clean_engine {

struct RowFailure {
  std::string path;
  std::string error;
};

struct RowOutcome {
  std::vector<std::string> done;
  std::vector<RowFailure> failed;
};

inline void write_row_outcome(Json& out, const RowOutcome& rows) {
  out["done"] = rows.done;
  Json failed = Json::array();
  for (const auto& f : rows.failed) {
    Json one = Json::object();
    one["path"] = f.path;
    one["error"] = f.error;
    failed.push_back(std::move(one));
  }
  out["failed"] = std::move(failed);
}

}  // namespace kestrav::clean_engine
