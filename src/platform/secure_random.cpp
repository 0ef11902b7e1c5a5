/*
 * Fills buffers with getrandom(2), or with a replacement installed by a test, which is looked up
 * under a mutex on each call.
 */
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace kestrav::platform {
namespace {

std::mutex& source_mu() {
  static std::mutex mu;
  return mu;
}
RandomSource& test_source() {
  static RandomSource source;
  return source;
}

}  // namespace

std::expected<void, std::string> fill_random(std::span<std::byte> out) {
  {
    std::lock_guard lock(source_mu());
    // The replacement runs with the mutex held, so it must not call either function of this
    // namespace that takes it.
    if (test_source()) return test_source()(out);
  }
  std::size_t done = 0;
  while (done < out.size()) {
    // A call may deliver fewer bytes than asked, so the next one continues at `done`.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("random source failed: {} (os error {})", std::strerror(errno), errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void set_random_source_for_tests(RandomSource source) {
  std::lock_guard lock(source_mu());
  test_source() = std::move(source);
}

}  // namespace kestrav::platform
