#pragma once
// A streaming ZIP writer: entries are added one at a time, file content in chunks, and the
// archive's bytes go to a sink as they are made (nothing seeks back: sizes and checksums follow
// each entry's data). Entries are deflated at level 6 (folders stored). Each records its file's
// or folder's own permission bits and last-write time, as unzip and the like restore them:
//   - "version made by" is Unix, and the external attributes' upper 16 bits hold the file type
//     and the permission bits;
//   - the DOS date and time hold the time in local time, held to 1980-01-01 .. 2107-12-31 (and,
//     as DOS times are, to even seconds);
//   - the extended timestamp field (0x5455, local and central header: flags 1, then the time)
//     holds it exact to the second and in UTC.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "modules/encryptor/format.h"

struct archive;

namespace kestrav::encryptor {

// What an entry records of its file or folder.
struct EntryStamp {
  std::uint32_t permissions = 0;  // only the 0777 bits are kept: no set-user, set-group or sticky bit
  std::int64_t modified = 0;      // the last-write time, Unix seconds
};

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Failures answer the writer's own error text, or the sink's when the sink failed (see
  // sink_failure()).
  Status open();
  Status add_folder(const std::string& name, const EntryStamp& stamp);  // without the trailing "/"
  Status begin_file(const std::string& name, std::uint64_t size, const EntryStamp& stamp);
  Status write(std::span<const std::byte> data);
  Status end_file();
  Status finish();

  // The archive's length so far.
  std::uint64_t length() const { return length_; }
  // Whether the last failure was the sink's own (its text is then the whole failure).
  bool sink_failed() const { return sink_failed_; }

 private:
  static long on_write(struct archive*, void* self, const void* data, std::size_t size);
  Status fail();

  struct archive* a_ = nullptr;
  ByteSink sink_;
  std::uint64_t length_ = 0;
  bool sink_failed_ = false;
  std::string sink_error_;
};

}  // namespace kestrav::encryptor
