#include "modules/encryptor/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace kestrav::encryptor {
namespace {

// The extended timestamp field holds the time in 32 bits: a time outside them is held to its
// ends (the DOS field, made from the same time, is held to 1980 .. 2107 by the library).
time_t stamp_time(std::int64_t modified) {
  return static_cast<time_t>(std::clamp<std::int64_t>(modified, 0, std::numeric_limits<std::uint32_t>::max()));
}

struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryFree>;

Entry make_entry(const std::string& name, mode_t type, std::uint64_t size, const EntryStamp& stamp) {
  Entry e(archive_entry_new());
  archive_entry_set_pathname_utf8(e.get(), name.c_str());
  archive_entry_set_filetype(e.get(), type);
  archive_entry_set_perm(e.get(), static_cast<mode_t>(stamp.permissions & 0777));
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
  // The modification time only: the extended timestamp field then carries it alone.
  archive_entry_set_mtime(e.get(), stamp_time(stamp.modified), 0);
  return e;
}

}  // namespace

ZipWriter::ZipWriter(ByteSink sink) : sink_(std::move(sink)) {}

ZipWriter::~ZipWriter() {
  // An archive left unfinished is closed by the free: what that writes goes nowhere.
  sink_ = nullptr;
  if (a_) archive_write_free(a_);
}

Status ZipWriter::fail() {
  if (sink_failed_) return std::unexpected(sink_error_);
  const char* text = a_ ? archive_error_string(a_) : nullptr;
  return std::unexpected(std::string(text ? text : "archive writer failed"));
}

long ZipWriter::on_write(struct archive*, void* self, const void* data, std::size_t size) {
  auto* w = static_cast<ZipWriter*>(self);
  if (!w->sink_) return static_cast<long>(size);
  w->length_ += size;
  auto put = w->sink_(std::span<const std::byte>(static_cast<const std::byte*>(data), size));
  if (!put) {
    w->sink_failed_ = true;
    w->sink_error_ = std::move(put.error());
    return -1;
  }
  return static_cast<long>(size);
}

Status ZipWriter::open() {
  a_ = archive_write_new();
  if (!a_) return std::unexpected(std::string("cannot create the archive writer"));
  if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
      archive_write_set_options(a_, "zip:compression=deflate,zip:compression-level=6") != ARCHIVE_OK ||
      // No padding to 10,240-byte blocks: the archive's length is what is measured.
      archive_write_set_bytes_per_block(a_, 0) != ARCHIVE_OK ||
      archive_write_open2(a_, this, nullptr, &ZipWriter::on_write, nullptr, nullptr) != ARCHIVE_OK) {
    return fail();
  }
  return {};
}

Status ZipWriter::add_folder(const std::string& name, const EntryStamp& stamp) {
  auto e = make_entry(name + "/", AE_IFDIR, 0, stamp);
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return fail();
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return fail();
  return {};
}

Status ZipWriter::begin_file(const std::string& name, std::uint64_t size, const EntryStamp& stamp) {
  auto e = make_entry(name, AE_IFREG, size, stamp);
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return fail();
  return {};
}

Status ZipWriter::write(std::span<const std::byte> data) {
  while (!data.empty()) {
    la_ssize_t n = archive_write_data(a_, data.data(), data.size());
    if (n < 0) return fail();
    if (n == 0) return std::unexpected(std::string("archive writer took no data"));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status ZipWriter::end_file() {
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return fail();
  return {};
}

Status ZipWriter::finish() {
  if (archive_write_close(a_) != ARCHIVE_OK) return fail();
  return {};
}

}  // namespace kestrav::encryptor
