#pragma once
// A streaming ZIP writer whose output stays in memory: entries are added one at a time, file
// content in chunks, and the archive's bytes go into a buffer that keeps at most `cap` bytes and
// only counts what comes after. Entries are deflated at level 6 (folders stored), with mode 0644
// and the time 1980-01-01 00:00.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "modules/encryptor/format.h"
#include "modules/encryptor/secret.h"

struct archive;

namespace kestrav::encryptor {

class ZipWriter {
 public:
  // `spare` bytes of room stay free after the cap (for the cipher's tag).
  ZipWriter(std::uint64_t cap, std::size_t spare);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Failures answer the writer's own error text.
  Status open();
  Status add_folder(const std::string& name);  // without the trailing "/"
  Status begin_file(const std::string& name, std::uint64_t size);
  Status write(std::span<const std::byte> data);
  Status end_file();
  Status finish();

  // The archive's length, counted also past the cap.
  std::uint64_t length() const { return length_; }
  bool overflowed() const { return length_ > cap_; }
  // The archive's bytes (valid when not overflowed), with the spare room after them.
  SecretBuffer& bytes() { return buffer_; }

 private:
  static long on_write(struct archive*, void* self, const void* data, std::size_t size);
  Status fail();

  struct archive* a_ = nullptr;
  std::uint64_t cap_;
  std::size_t spare_;
  std::uint64_t length_ = 0;
  SecretBuffer buffer_;
};

}  // namespace kestrav::encryptor
