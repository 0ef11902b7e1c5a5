#pragma once
// Runs one encryptor job on the blocking pool. A job that throws counts as one that ended
// abnormally: the call fails with the row's wrapping text and no activity-log row is written.

#include <exception>
#include <optional>
#include <string>

#include "dispatch/command.h"
#include "runtime/runtime.h"

namespace kestrav::encryptor {

template <class F>
Result run_job(dispatch::Call& call, F&& job) {
  std::string failure;
  auto guarded = [job = std::forward<F>(job), &failure]() mutable -> std::optional<Result> {
    try {
      return job();
    } catch (const std::exception& e) {
      failure = std::string("job panicked: ") + e.what();
    } catch (...) {
      failure = "job panicked";
    }
    return std::nullopt;
  };
  std::string join;
  auto out = runtime::Runtime::get().run_blocking(std::move(guarded), join);
  if (!out) return std::unexpected(call.join_failure(join));
  if (!*out) return std::unexpected(call.join_failure(failure));
  call.mark_outcome();
  return std::move(**out);
}

}  // namespace kestrav::encryptor
