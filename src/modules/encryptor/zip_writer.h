#pragma once
// A streaming ZIP writer: entries are added one at a time, file content in chunks, and the
// archive's bytes go to a sink as they are made (nothing seeks back: sizes and checksums follow
// each entry's data). Entries are deflated at level 6 (folders stored), with mode 0644 and the
// time 1980-01-01 00:00.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "modules/encryptor/format.h"

struct archive;

namespace kestrav::encryptor {

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Failures answer the writer's own error text, or the sink's when the sink failed (see
  // sink_failure()).
  Status open();
  Status add_folder(const std::string& name);  // without the trailing "/"
  Status begin_file(const std::string& name, std::uint64_t size);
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
