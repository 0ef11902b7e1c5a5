#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "modules/fs_noatime/fs_noatime.h"
#include "support/file_fixtures.h"

namespace na = kestrav::fs_noatime;
namespace fs = std::filesystem;
using kestrav::testing::pattern_bytes;
using kestrav::testing::ScratchDir;
using kestrav::testing::sha256sum_of;
using kestrav::testing::write_file;

namespace {

// Bytes [offset, offset + length) of a file, read with the standard library (cut at the end).
std::string slice(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (offset >= size) return {};
  length = std::min(length, size - offset);
  std::string out(length, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(length));
  return out;
}

std::string as_text(const na::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void make_sparse(const fs::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

}  // namespace

TEST(FsNoatimeRange, ReadsTheRequestedStretch) {
  ScratchDir dir;
  const fs::path file = dir / "data.bin";
  write_file(file, pattern_bytes(200'000, 1));
  struct Case {
    std::uint64_t offset, length;
  };
  for (Case c : std::vector<Case>{{0, 65'536}, {12'345, 100}, {199'990, 65'536}, {0, 1'000'000}, {250'000, 10}}) {
    auto r = na::read_range(file, c.offset, c.length);
    ASSERT_TRUE(r) << c.offset;
    EXPECT_EQ(as_text(*r), slice(file, c.offset, c.length)) << c.offset << "+" << c.length;
  }
  auto beyond = na::read_range(file, 1ull << 40, 16);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->empty());
  auto zero = na::read_range(file, 0, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
  // Length 0 still opens the file.
  auto missing = na::read_range(dir / "missing", 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST(FsNoatimeSample, SmallFilesWholeLargeFilesInThreePieces) {
  ScratchDir dir;
  const fs::path mib = dir / "mib.bin";
  write_file(mib, pattern_bytes(1'048'576, 2));
  auto whole = na::read_sample(mib, 1'048'576);
  ASSERT_TRUE(whole);
  EXPECT_EQ(as_text(*whole), kestrav::testing::read_file(mib));
  // The small case reads the file as it is, whatever size was given.
  auto small_claim = na::read_sample(mib, 10);
  ASSERT_TRUE(small_claim);
  EXPECT_EQ(small_claim->size(), 1'048'576u);

  const fs::path big = dir / "big.bin";
  write_file(big, pattern_bytes(1'048'577, 3));
  auto sample = na::read_sample(big, 1'048'577);
  ASSERT_TRUE(sample);
  ASSERT_EQ(sample->size(), 3u * 65'536);
  // The pieces, taken independently with dd at offsets 0, 524,288 and 983,041.
  std::string expected;
  for (std::uint64_t off : {0ull, 524'288ull, 983'041ull}) {
    auto dd = kestrav::testing::run_command({"dd", "if=" + big.string(), "bs=65536", "iflag=skip_bytes,count_bytes",
                                             "skip=" + std::to_string(off), "count=65536", "status=none"});
    ASSERT_EQ(dd.status, 0);
    expected += dd.output;
  }
  EXPECT_EQ(sha256sum_of(as_text(*sample)), sha256sum_of(expected));

  // A file shorter than the size the scan saw gives short pieces and no error.
  const fs::path shrunk = dir / "shrunk.bin";
  write_file(shrunk, pattern_bytes(600'000, 4));
  auto short_sample = na::read_sample(shrunk, 2'000'000);
  ASSERT_TRUE(short_sample);
  EXPECT_EQ(as_text(*short_sample), slice(shrunk, 0, 65'536));

  EXPECT_FALSE(na::read_sample(dir / "missing", 5'000'000));
  EXPECT_FALSE(na::read_sample(dir / "missing", 5));
}

TEST(FsNoatimeDigest, WholeFileMatchesSha256sum) {
  ScratchDir dir;
  write_file(dir / "empty", "");
  auto empty = na::sha256_file(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Around the size of one read: a file that ends with a short read, one that fills its reads
  // exactly, and one whose last read holds a single byte.
  for (std::size_t size : {std::size_t{1}, std::size_t{65'535}, std::size_t{65'536}, std::size_t{65'537},
                           std::size_t{2 * 65'536}, std::size_t{3 * 65'536 + 17}}) {
    const std::string body = pattern_bytes(size, 5);
    write_file(dir / "body", body);
    auto digest = na::sha256_file(dir / "body");
    ASSERT_TRUE(digest) << size;
    EXPECT_EQ(*digest, sha256sum_of(body)) << size;
  }
}

TEST(FsNoatimeDigest, WholeFileFailures) {
  ScratchDir dir;
  const fs::path missing = dir / "missing.iso";
  auto gone = na::sha256_file(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), " " + missing.string() + ": No such file or directory (os error 2)");

  const fs::path huge = dir / "huge.img";
  make_sparse(huge, (2ull << 30) + 1);
  auto refused = na::sha256_file(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ">2GB: " + huge.string());

  // The open succeeds and the first read fails: no digest of the empty prefix.
  auto folder = na::sha256_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), " " + dir.path().string() + ": Is a directory (os error 21)");

  // Devices and pipes are refused instead of read without end or waited on.
  auto device = na::sha256_file("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), " /dev/zero: No such device or address (os error 6)");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto pipe = na::read_sample(dir / "pipe", 10);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().value(), ENXIO);
}

TEST(FsNoatimeDigest, ExactlyTwoGibIsHashed) {
  // tmpfs serves the holes of a sparse file fastest.
  ScratchDir dir(kestrav::testing::is_tmpfs("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path limit = dir / "limit.img";
  make_sparse(limit, 2ull << 30);
  auto digest = na::sha256_file(limit);
  ASSERT_TRUE(digest) << digest.error();
  // SHA-256 of 2^31 zero bytes, computed once with sha256sum.
  EXPECT_EQ(*digest, "a7c744c13cc101ed66c29f672f92455547889cc586ce6d44fe76ae824958ea51");
}

TEST(FsNoatimePartial, SizeHeadAndTailAsAnIndependentDigestSees) {
  ScratchDir dir;
  struct Case {
    std::size_t size;
    bool tail;
  };
  for (Case c : std::vector<Case>{{0, false},
                                  {1000, false},
                                  {65'536, false},
                                  {100'000, false},
                                  {131'072, false},
                                  {131'073, true},
                                  {300'000, true}}) {
    const fs::path file = dir / ("f" + std::to_string(c.size));
    const std::string body = pattern_bytes(c.size, static_cast<std::uint32_t>(c.size));
    write_file(file, body);
    std::string fed = le64(c.size) + body.substr(0, std::min<std::size_t>(c.size, 65'536));
    if (c.tail) fed += body.substr(c.size - 65'536);
    auto digest = na::sha256_partial(file);
    ASSERT_TRUE(digest) << c.size;
    EXPECT_EQ(*digest, sha256sum_of(fed)) << c.size;
  }
}

TEST(FsNoatimePartial, WhatTheDigestCoversAndMisses) {
  ScratchDir dir;
  std::string a = pattern_bytes(400'000, 9);
  std::string b = a;
  b[200'000] ^= 0x5A;  // between the first and the last 64 KiB
  write_file(dir / "a", a);
  write_file(dir / "b", b);
  EXPECT_EQ(na::sha256_partial(dir / "a"), na::sha256_partial(dir / "b"));

  const std::string head = pattern_bytes(65'536, 10);
  write_file(dir / "70k", head + std::string(70 * 1024 - 65'536, 'x'));
  write_file(dir / "80k", head + std::string(80 * 1024 - 65'536, 'x'));
  EXPECT_NE(na::sha256_partial(dir / "70k"), na::sha256_partial(dir / "80k"));

  auto missing = na::sha256_partial(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ": No such file or directory (os error 2)");
}

TEST(FsNoatimeAccessTime, OurReadsLeaveTheAccessTimeAlone) {
  ScratchDir dir;
  const fs::path file = dir / "cold.dat";
  write_file(file, pattern_bytes(2'000'000, 12));
  // An access time older than a day would be refreshed by an ordinary read on a relatime mount.
  kestrav::testing::set_times(file, 1'000'000'000, 1'100'000'000);
  ASSERT_TRUE(na::read_sample(file, 2'000'000));
  ASSERT_TRUE(na::read_range(file, 0, 10));
  ASSERT_TRUE(na::sha256_file(file));
  ASSERT_TRUE(na::sha256_partial(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1'100'000'000);
}
