#include "modules/file_organizer/file_copy.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "platform/file_ops.h"

namespace kestrav::file_organizer {

namespace {

constexpr std::size_t kChunk = 1 << 20;

}  // namespace

std::expected<std::uint64_t, std::error_code> copy_to_new_file(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               std::optional<std::int64_t> modified_sec) {
  auto in = platform::open_for_reading(source);
  if (!in) return std::unexpected(in.error());
  auto st = platform::stat_file(*in);
  if (!st) return std::unexpected(st.error());
  auto out = platform::create_new(destination);
  if (!out) return std::unexpected(out.error());
  auto fail = [&](std::error_code ec) -> std::expected<std::uint64_t, std::error_code> {
    out->close();
    (void)platform::remove_file(destination);
    return std::unexpected(ec);
  };
  std::vector<std::byte> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    auto n = platform::read_some(*in, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = platform::write_all(*out, std::span<const std::byte>(buffer.data(), *n)); !w) return fail(w.error());
    total += *n;
  }
  (void)platform::set_permissions(*out, st->mode);
  if (modified_sec) (void)platform::set_modified_time(*out, *modified_sec, 0);
  if (auto s = platform::sync_file(*out); !s) return fail(s.error());
  out->close();
  return total;
}

std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  return path.parent_path() /
         fmt::format(".{}.{}-{}.part", path.filename().string(), static_cast<long>(::getpid()), counter.fetch_add(1));
}

std::expected<TemporaryCopy, std::error_code> copy_beside(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          std::optional<std::int64_t> modified_sec) {
  for (int attempt = 0;; ++attempt) {
    auto candidate = temporary_name_beside(destination);
    auto copied = copy_to_new_file(source, candidate, modified_sec);
    if (copied) return TemporaryCopy{candidate, *copied};
    if (copied.error().value() != EEXIST || attempt >= 100) return std::unexpected(copied.error());
  }
}

}  // namespace kestrav::file_organizer
