/*
 * Streams a source file into a fresh temporary and hands that back, still unnamed, together with
 * the byte count and the source's stat. Both public functions share one copy loop and differ only
 * in the callback that creates the temporary, by destination path or inside an open target folder.
 */
#include "modules/file_organizer/file_copy.h"

#include <cstddef>
#include <vector>

#include "platform/file_ops.h"

namespace kestrav::file_organizer {

namespace {

// 1 << 20 is 1,048,576 bytes; a stop request is noticed once per chunk of at most this size.
constexpr std::size_t kChunk = 1 << 20;

using SysResultWriter = platform::SysResult<platform::DurableFile>;

}  // namespace

namespace {

std::expected<TemporaryCopy, std::error_code> copy_to(const std::filesystem::path& source,
                                                      const std::function<SysResultWriter()>& create,
                                                      std::optional<std::int64_t> modified_sec,
                                                      const std::function<bool()>& stopped) {
  auto in = platform::open_for_reading(source);
  if (!in) return std::unexpected(in.error());
  auto st = platform::stat_file(*in);
  if (!st) return std::unexpected(st.error());
  // Created only after the source has been opened and examined, so an unreadable source never
  // produces a temporary.
  auto out = create();
  if (!out) return std::unexpected(out.error());
  std::vector<std::byte> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    auto n = platform::read_some(*in, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // Asked after the end-of-file test, so a copy whose last byte is written still completes, and
    // an empty file never asks.
    if (stopped && stopped()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    if (auto w = out->write(std::span<const std::byte>(buffer.data(), *n)); !w) return std::unexpected(w.error());
    total += *n;
  }
  out->set_final_mode(st->mode);
  // Comes after the last write, which would otherwise update the time again. A failure is ignored:
  // the copy counts as good without it.
  if (modified_sec) (void)platform::set_modified_time(out->file(), *modified_sec, 0);
  return TemporaryCopy{std::move(*out), total, *st};
}

}  // namespace

std::expected<TemporaryCopy, std::error_code> copy_beside(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          std::optional<std::int64_t> modified_sec,
                                                          const std::function<bool()>& stopped) {
  return copy_to(source, [&] { return platform::DurableFile::create(destination); }, modified_sec, stopped);
}

std::expected<TemporaryCopy, std::error_code> copy_into(const std::filesystem::path& source,
                                                        const platform::TargetFolder& into, const std::string& name,
                                                        std::optional<std::int64_t> modified_sec,
                                                        const std::function<bool()>& stopped) {
  return copy_to(source, [&] { return platform::DurableFile::create_in(into, name); }, modified_sec, stopped);
}

}  // namespace kestrav::file_organizer
