// File encryption: the file format against an independent Argon2id/AES-GCM implementation, the
// header reader on damaged input, the single-file jobs' limits and safe writes, secure erase,
// and the commands over the bridge.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "async_task/claim_registry.h"
#include "modules/encryptor/batch.h"
#include "modules/encryptor/erase.h"
#include "platform/fault_point.h"
#include "modules/encryptor/file_jobs.h"
#include "modules/encryptor/folder.h"
#include "modules/encryptor/format.h"
#include "modules/encryptor/stream.h"
#include "platform/processors.h"
#include "platform/secure_random.h"
#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
namespace enc = kestrav::encryptor;
namespace platform = kestrav::platform;
using kestrav::testing::FrozenFolder;
using kestrav::testing::Mount;
using kestrav::testing::Program;
using kestrav::testing::read_file;
using kestrav::testing::run_command;
using kestrav::testing::ScratchDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Decodes or encodes a file with Python's cryptography package, independently of our code.
constexpr const char* kPythonCodec = R"PY(
import os, sys
from cryptography.hazmat.primitives.kdf.argon2 import Argon2id
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
mode, src, pw, out = sys.argv[1:5]
stored = sys.argv[5].encode() if len(sys.argv) > 5 else os.path.basename(src).encode()
def key(salt):
    return Argon2id(salt=salt, length=32, iterations=3, lanes=1, memory_cost=65536).derive(pw.encode())
if mode == "dec":
    d = open(src, "rb").read()
    nonce, salt = d[1:13], d[13:45]
    n = int.from_bytes(d[45:49], "little")
    name, size = d[49:49 + n], int.from_bytes(d[49 + n:57 + n], "little")
    open(out, "wb").write(AESGCM(key(salt)).decrypt(nonce, d[57 + n:], None))
    print(name.decode(), size)
else:
    data = open(src, "rb").read()
    nonce, salt, name = os.urandom(12), os.urandom(32), stored
    body = AESGCM(key(salt)).encrypt(nonce, data, None)
    open(out, "wb").write(b"\x01" + nonce + salt + len(name).to_bytes(4, "little") + name
                          + len(data).to_bytes(8, "little") + body)
)PY";

kestrav::testing::CommandResult python_codec(const std::string& mode, const fs::path& src, const std::string& pw,
                                             const fs::path& out, std::optional<std::string> stored = std::nullopt) {
  std::vector<std::string> argv = {"python3", "-c", kPythonCodec, mode, src.string(), pw, out.string()};
  if (stored) argv.push_back(*stored);
  return run_command(argv);
}

enc::SecretBuffer secret(std::string_view text) { return enc::SecretBuffer::copy_of(text); }

std::string byte_hex(const std::string& bytes, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < from + count; ++i) out += fmt::format("{:02X} ", static_cast<unsigned char>(bytes[i]));
  if (!out.empty()) out.pop_back();
  return out;
}

// Every random byte is the next value of a counter, so nonce and salt are known.
struct CountingRandom {
  CountingRandom() {
    platform::set_random_source_for_tests(
        [n = 0](std::span<std::byte> out) mutable -> std::expected<void, std::string> {
          for (auto& b : out) b = static_cast<std::byte>(n++);
          return {};
        });
  }
  ~CountingRandom() { platform::set_random_source_for_tests({}); }
};

void make_sparse(const fs::path& path, std::uint64_t size) {
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace

// ---- Format and key derivation ----

TEST(EncryptorFormat, KeyDerivationMatchesTheArgon2Tool) {
  enc::Salt salt{};
  std::memcpy(salt.data(), "0123456789abcdef0123456789abcdef", 32);
  auto key = enc::derive_key("correct horse", salt);
  ASSERT_TRUE(key) << key.error();
  auto tool = run_command({"sh", "-c",
                           "printf %s 'correct horse' | argon2 0123456789abcdef0123456789abcdef "
                           "-id -t 3 -m 16 -p 1 -l 32 -r"});
  ASSERT_EQ(tool.status, 0) << tool.output;
  std::string ours;
  for (auto b : key->span()) ours += fmt::format("{:02x}", std::to_integer<int>(b));
  EXPECT_EQ(ours + "\n", tool.output);
}

TEST(EncryptorFormat, ThousandByteFileHasTheDocumentedLayoutAndOpensElsewhere) {
  ScratchDir dir;
  const std::string content = kestrav::testing::pattern_bytes(1000, 7);
  write_file(dir / "a.txt", content);
  std::string bytes;
  {
    CountingRandom fixed;
    auto out = enc::encrypt_one((dir / "a.txt").string(), secret("pw"), false, enc::Flavor::single);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->output_path, (dir / "a.txt.enc").string());
    EXPECT_EQ(out->original_size, 1000u);
    bytes = read_file(dir / "a.txt.enc");
  }
  ASSERT_EQ(bytes.size(), 1078u);
  EXPECT_EQ(bytes[0], '\x01');
  // The nonce is drawn first, then the salt.
  EXPECT_EQ(byte_hex(bytes, 1, 3), "00 01 02");
  EXPECT_EQ(byte_hex(bytes, 13, 2), "0C 0D");
  EXPECT_EQ(byte_hex(bytes, 45, 4), "05 00 00 00");
  EXPECT_EQ(bytes.substr(49, 5), "a.txt");
  EXPECT_EQ(byte_hex(bytes, 54, 8), "E8 03 00 00 00 00 00 00");

  auto decoded = python_codec("dec", dir / "a.txt.enc", "pw", dir / "plain");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, "a.txt 1000\n");
  EXPECT_EQ(read_file(dir / "plain"), content);

  // The other way round: a file another encoder wrote decrypts here.
  write_file(dir / "other.bin", "written elsewhere");
  auto encoded = python_codec("enc", dir / "other.bin", "pässwörd", dir / "other.bin.enc");
  ASSERT_EQ(encoded.status, 0) << encoded.output;
  auto back = enc::decrypt_one((dir / "other.bin.enc").string(), secret("pässwörd"), dir / "back", enc::Flavor::single);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->original_size, 17u);
  EXPECT_EQ(read_file(dir / "back"), "written elsewhere");
}

TEST(EncryptorFormat, EmptySourceAndFreshNonceAndSalt) {
  ScratchDir dir;
  write_file(dir / "e", "");
  auto first = enc::encrypt_one((dir / "e").string(), secret(""), false, enc::Flavor::single);
  ASSERT_TRUE(first) << first.error();
  std::string one = read_file(dir / "e.enc");
  EXPECT_EQ(one.size(), 73u + 1u);
  ASSERT_TRUE(enc::encrypt_one((dir / "e").string(), secret(""), false, enc::Flavor::single));
  std::string two = read_file(dir / "e_1.enc");
  EXPECT_NE(one.substr(1, 44), two.substr(1, 44));
  auto back = enc::decrypt_one((dir / "e.enc").string(), secret(""), dir / "out", enc::Flavor::single);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(dir / "out"), "");
}

TEST(EncryptorFormat, UnauthenticatedFieldsMayChangeEverythingElseFailsWithTheEmptyText) {
  ScratchDir dir;
  write_file(dir / "doc", "some content");
  ASSERT_TRUE(enc::encrypt_one((dir / "doc").string(), secret("pw"), false, enc::Flavor::single));
  const std::string good = read_file(dir / "doc.enc");  // N = 3: size field at 52, payload at 60
  struct Case {
    std::size_t offset;
    bool decrypts;
  };
  for (Case c : {Case{0, true}, Case{49, true}, Case{52, true}, Case{1, false}, Case{12, false}, Case{13, false},
                 Case{44, false}, Case{60, false}, Case{good.size() - 1, false}}) {
    std::string bad = good;
    bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x02);
    write_file(dir / "bad.enc", bad);
    auto out = enc::decrypt_one((dir / "bad.enc").string(), secret("pw"), dir / "sub" / "out", enc::Flavor::single);
    SCOPED_TRACE(c.offset);
    if (c.decrypts) {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(read_file(dir / "sub" / "out"), "some content");
      if (c.offset == 52) {
        EXPECT_EQ(out->original_size, 12u ^ 0x02u);
      }
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), "");
    }
    fs::remove_all(dir / "sub");
  }
  // A wrong password: the empty text, and no folder or file appears.
  auto wrong = enc::decrypt_one((dir / "doc.enc").string(), secret("PW"), dir / "new" / "out", enc::Flavor::single);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(EncryptorFormat, DamagedHeadersFailAtTheFieldWhereTheyEnd) {
  ScratchDir dir;
  const std::string eof = "unexpected end of file";
  auto header_with = [](std::uint32_t n, std::size_t total) {
    std::string h(total, '\0');
    h[0] = 1;
    std::memcpy(h.data() + 45, &n, 4);
    return h;
  };
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", ": " + eof},
      {std::string(5, '\x01'), " nonce : " + eof},
      {std::string(20, '\x01'), " salt : " + eof},
      {std::string(47, '\x01'), ": " + eof},
      // A name length far past the end fails at once, without reserving room for it.
      {header_with(0xFFFFFFFFu, 100), ": " + eof},
      {header_with(10, 59 + 4), ": " + eof},
      // Payloads shorter than a tag fail authentication.
      {header_with(0, 57), ""},
      {header_with(0, 57 + 15), ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "x.enc", c.bytes);
    auto out = enc::decrypt_one((dir / "x.enc").string(), secret("pw"), dir / "out", enc::Flavor::single);
    SCOPED_TRACE(c.bytes.size());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(EncryptorFormat, StoredNamesAndTheirSafeForm) {
  struct Case {
    std::string path, stored;
    std::optional<std::string> safe;  // the same text read back as a stored name
  };
  const std::vector<Case> cases = {
      {"T/a.txt", "a.txt", "a.txt"},
      // As a stored name these have no file name of their own: "dir/" ends in "", "x/." in ".".
      {"dir/", "dir", std::nullopt},
      {"x/.", "x", std::nullopt},
      {"dir/a/..", "", std::nullopt},
      {"x/..", "", std::nullopt},
      {"/", "", std::nullopt},
      {".", "", std::nullopt},
      {"", "", std::nullopt},
      {"../../evil", "evil", "evil"},
      {"a\xff.txt", "a\xEF\xBF\xBD.txt", "a\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc::stored_name_for(c.path), c.stored) << c.path;
    EXPECT_EQ(enc::safe_output_name(c.path), c.safe) << c.path;
  }
  EXPECT_EQ(enc::safe_output_name(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(enc::safe_output_name(".."), std::nullopt);

  // Such a stored name gives way to the input's own name.
  enc::EncryptedFileHeader header;
  for (const char* stored : {"sub/", "x/.", "x//", "a/.."}) {
    header.name = stored;
    EXPECT_EQ(enc::batch_output_name("/in/report.pdf.enc", header), "report.pdf") << stored;
  }
  header.name = "../../evil";
  EXPECT_EQ(enc::batch_output_name("/in/report.pdf.enc", header), "evil");
}

// ---- Single-file jobs ----

TEST(EncryptorFiles, SizeLimitsComeFromTheReportedSizeBeforeAnyRead) {
  ScratchDir dir;
  struct Case {
    bool encrypt;
    std::uint64_t size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {true, 536'870'913, "512MB 512MB"},
      {true, 734'003'200, "700MB 512MB"},
      {false, 536'871'169, "512MB"},
  };
  for (const auto& c : cases) {
    make_sparse(dir / "big", c.size);
    auto out = c.encrypt ? enc::encrypt_one((dir / "big").string(), secret("pw"), false, enc::Flavor::single)
                         : enc::decrypt_one((dir / "big").string(), secret("pw"), dir / "o", enc::Flavor::single);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error) << c.size;
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big"});

  // The largest encrypted file accepted is read and fails only at the tag.
  make_sparse(dir / "big", 536'871'168);
  auto edge = enc::decrypt_one((dir / "big").string(), secret("pw"), dir / "o", enc::Flavor::single);
  ASSERT_FALSE(edge);
  EXPECT_EQ(edge.error(), "");
}

TEST(EncryptorFiles, MissingPathsFoldersAndOutputNames) {
  ScratchDir dir;
  auto none = enc::encrypt_one((dir / "none").string(), secret("pw"), false, enc::Flavor::single);
  EXPECT_EQ(none.error(), "PATH_NOT_FOUND: " + (dir / "none").string());
  auto none2 = enc::decrypt_one((dir / "none").string(), secret("pw"), dir / "o", enc::Flavor::single);
  EXPECT_EQ(none2.error(), "PATH_NOT_FOUND: " + (dir / "none").string());

  fs::create_directory(dir / "folder");
  auto folder = enc::encrypt_one((dir / "folder").string(), secret("pw"), false, enc::Flavor::single);
  EXPECT_EQ(folder.error(), " " + (dir / "folder").string() + ": " + os_text(EISDIR));

  // report.pdf.enc encrypts into report.pdf.enc.enc.
  write_file(dir / "report.pdf.enc", "old");
  ASSERT_TRUE(enc::encrypt_one((dir / "report.pdf.enc").string(), secret("pw"), false, enc::Flavor::single));
  EXPECT_EQ(read_file(dir / "report.pdf.enc.enc").size(), 73u + 14u + 3u);

  // A relative output path lands in the working folder, its folders created.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto rel = enc::decrypt_one("report.pdf.enc.enc", secret("pw"), "x/y/plain", enc::Flavor::single);
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_EQ(rel->output_path, "x/y/plain");
  EXPECT_EQ(read_file(dir / "x" / "y" / "plain"), "old");
}

TEST(EncryptorFiles, FullDiskKeepsTheEarlierOutputAndTheSource) {
  auto small = Mount::tmpfs("512k");
  if (!small) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const fs::path t = small->path();
  const std::string source = kestrav::testing::pattern_bytes(150 * 1024, 1);
  write_file(t / "r.pdf", source);
  ASSERT_TRUE(enc::encrypt_one((t / "r.pdf").string(), secret("pw"), false, enc::Flavor::single));
  const std::string earlier = read_file(t / "r.pdf.enc");
  // Fill what is left.
  {
    std::ofstream filler(t / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  auto out = enc::encrypt_one((t / "r.pdf").string(), secret("pw"), true, enc::Flavor::single);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), ": " + os_text(ENOSPC));
  EXPECT_EQ(read_file(t / "r.pdf.enc"), earlier);
  EXPECT_EQ(read_file(t / "r.pdf"), source);
  EXPECT_EQ(names_in(t), (std::vector<std::string>{"filler", "r.pdf", "r.pdf.enc"}));

  // Decryption into the full disk keeps an existing output too.
  auto dec = enc::decrypt_one((t / "r.pdf.enc").string(), secret("pw"), t / "r.pdf", enc::Flavor::single);
  ASSERT_FALSE(dec);
  EXPECT_EQ(dec.error(), " " + (t / "r.pdf").string() + ": " + os_text(ENOSPC));
  EXPECT_EQ(read_file(t / "r.pdf"), source);
  EXPECT_EQ(names_in(t), (std::vector<std::string>{"filler", "r.pdf", "r.pdf.enc"}));
}

TEST(EncryptorFiles, OutputFolderThatRefusesNewEntries) {
  ScratchDir dir;
  fs::create_directory(dir / "locked");
  write_file(dir / "locked" / "a", "abc");
  FrozenFolder frozen(dir / "locked");
  if (!frozen.ok()) GTEST_SKIP() << "cannot freeze a folder here";
  auto out = enc::encrypt_one((dir / "locked" / "a").string(), secret("pw"), true, enc::Flavor::single);
  ASSERT_FALSE(out);
  const std::string output = (dir / "locked" / "a.enc").string();
  EXPECT_THAT(out.error(), ::testing::AnyOf(": " + output, " " + output + ": " + os_text(EPERM)));
  EXPECT_EQ(read_file(dir / "locked" / "a"), "abc");
}

// ---- Streaming in chunks ----

namespace {

// The hidden temporaries a durable write leaves when it goes wrong.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : names_in(dir)) {
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

}  // namespace

TEST(EncryptorStreams, RoundTripsAroundTheChunkBoundary) {
  ScratchDir dir;
  constexpr std::size_t chunk = enc::kStreamChunk;
  const auto pw = secret("pw");
  for (std::size_t size : {chunk - 1, chunk, chunk + 1, 3 * chunk + 1}) {
    SCOPED_TRACE(size);
    const std::string content = kestrav::testing::pattern_bytes(size, static_cast<std::uint32_t>(size));
    write_file(dir / "s.bin", content);
    fs::remove(dir / "s.bin.enc");  // an earlier round's output is never replaced
    auto sealed = enc::encrypt_one((dir / "s.bin").string(), pw, false, enc::Flavor::single);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->original_size, size);
    EXPECT_EQ(fs::file_size(dir / "s.bin.enc"), 73u + 5u + size);
    auto opened = enc::decrypt_one((dir / "s.bin.enc").string(), pw, dir / "back", enc::Flavor::batch);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->original_size, size);
    EXPECT_TRUE(read_file(dir / "back") == content);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  }
  // Still one GCM message, as any other implementation reads it.
  auto decoded = python_codec("dec", dir / "s.bin.enc", "pw", dir / "elsewhere");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, fmt::format("s.bin {}\n", 3 * chunk + 1));
  EXPECT_TRUE(read_file(dir / "elsewhere") == read_file(dir / "back"));
}

TEST(EncryptorStreams, DamageInTheLastChunkOrAWrongPasswordLeavesNothingBehind) {
  ScratchDir dir;
  constexpr std::size_t chunk = enc::kStreamChunk;
  const std::size_t size = 3 * chunk + 100;
  write_file(dir / "s.bin", kestrav::testing::pattern_bytes(size, 9));
  ASSERT_TRUE(enc::encrypt_one((dir / "s.bin").string(), secret("pw"), false, enc::Flavor::single));
  const std::string good = read_file(dir / "s.bin.enc");
  const std::size_t payload = 57 + 5;
  write_file(dir / "existing", "earlier content");

  struct Case {
    const char* what;
    std::size_t offset;  // the byte flipped, or 0 for none
    const char* password;
  };
  for (Case c : {Case{"last chunk", payload + 3 * chunk + 50, "pw"}, Case{"tag", good.size() - 1, "pw"},
                 Case{"first chunk", payload + 1, "pw"}, Case{"wrong password", 0, "PW"}}) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    if (c.offset != 0) bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x40);
    write_file(dir / "bad.enc", bad);
    // A fresh output in folders that do not exist yet, and an existing one.
    auto fresh = enc::decrypt_one((dir / "bad.enc").string(), secret(c.password), dir / "new" / "deeper" / "out",
                                  enc::Flavor::single);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), "");
    EXPECT_FALSE(fs::exists(dir / "new"));
    auto over = enc::decrypt_one((dir / "bad.enc").string(), secret(c.password), dir / "existing", enc::Flavor::batch);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "");
    EXPECT_EQ(read_file(dir / "existing"), "earlier content");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"bad.enc", "existing", "s.bin", "s.bin.enc"}));
  }

  // A wrong password wins over an output that could not be written at all.
  write_file(dir / "file", "x");
  auto blocked = enc::decrypt_one((dir / "s.bin.enc").string(), secret("PW"), dir / "file" / "out", enc::Flavor::single);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "");
  auto right = enc::decrypt_one((dir / "s.bin.enc").string(), secret("pw"), dir / "file" / "out", enc::Flavor::single);
  ASSERT_FALSE(right);
  EXPECT_THAT(right.error(), ::testing::StartsWith(": "));
}

// ---- Secure erase ----

namespace {

// Records what the passes write and flush; can fail the n-th write or flush.
struct RecordingIo {
  std::vector<std::string> log;
  int fail_write_at = -1;
  int fail_sync_at = -1;
  int writes = 0, syncs = 0;
  enc::EraseIo io() {
    enc::EraseIo io;
    io.write = [this](const platform::File& f, std::span<const std::byte> data) -> platform::SysResult<void> {
      if (writes++ == fail_write_at) return std::unexpected(platform::errno_code(ENOSPC));
      log.push_back(fmt::format("write {} {:02x}", data.size(), std::to_integer<int>(data[0])));
      return platform::write_all(f, data);
    };
    io.sync = [this](const platform::File& f) -> platform::SysResult<void> {
      if (syncs++ == fail_sync_at) return std::unexpected(platform::errno_code(EIO));
      log.push_back("sync");
      return platform::sync_data(f);
    };
    io.random = [](std::span<std::byte> out) -> std::expected<void, std::string> {
      std::fill(out.begin(), out.end(), std::byte{0x5A});
      return {};
    };
    return io;
  }
};

}  // namespace

TEST(EncryptorErase, EachPassIsWrittenInMebibyteChunksAndFlushed) {
  ScratchDir dir;
  write_file(dir / "f", std::string(2'621'440, 'x'));
  RecordingIo rec;
  ASSERT_TRUE(enc::secure_erase_file(dir / "f", rec.io()));
  std::vector<std::string> expected;
  for (const char* fill : {"00", "ff", "5a"}) {
    for (int size : {1'048'576, 1'048'576, 524'288}) expected.push_back(fmt::format("write {} {}", size, fill));
    expected.push_back("sync");
  }
  EXPECT_EQ(rec.log, expected);
  EXPECT_FALSE(fs::exists(dir / "f"));

  RecordingIo small;
  write_file(dir / "ten", "0123456789");
  ASSERT_TRUE(enc::secure_erase_file(dir / "ten", small.io()));
  EXPECT_EQ(small.log.front(), "write 10 00");

  // An empty file is deleted without being opened.
  write_file(dir / "empty", "");
  enc::EraseIo no_open;
  no_open.open = [](const platform::AnchoredEntry&) -> platform::SysResult<platform::File> {
    ADD_FAILURE() << "opened an empty file";
    return std::unexpected(platform::errno_code(EIO));
  };
  ASSERT_TRUE(enc::secure_erase_file(dir / "empty", no_open));
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(EncryptorErase, FailuresStopBeforeTheDeletion) {
  ScratchDir dir;
  const fs::path f = dir / "f";
  // The first write of pass 2 fails: the file stays, still all 0xFF, under the hidden name it
  // was given before the first pass (never under its own).
  write_file(f, std::string(3000, 'x'));
  RecordingIo write_fails;
  write_fails.fail_write_at = 2;
  auto w = enc::secure_erase_file(f, write_fails.io());
  EXPECT_THAT(w.error(), ::testing::StartsWith("overwrite pass 2: " + os_text(ENOSPC) + "; the partly overwritten file is kept as "));
  EXPECT_FALSE(fs::exists(f));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_THAT(e.path().filename().string(), ::testing::StartsWith(".kestrav-erase."));
    EXPECT_EQ(read_file(e.path()), std::string(3000, '\xFF'));
    fs::remove(e.path());
  }

  write_file(f, std::string(3000, 'x'));
  RecordingIo sync_fails;
  sync_fails.fail_sync_at = 0;
  auto s = enc::secure_erase_file(f, sync_fails.io());
  EXPECT_THAT(s.error(), ::testing::StartsWith("overwrite pass 0: " + os_text(EIO)));
  for (const auto& e : fs::directory_iterator(dir.path())) fs::rename(e.path(), f);
  EXPECT_TRUE(fs::exists(f));

  // Opening for a pass: refusals by access rights name the path alone.
  for (int err : {EACCES, EPERM, EIO}) {
    enc::EraseIo io;
    io.open = [err](const platform::AnchoredEntry&) -> platform::SysResult<platform::File> {
      return std::unexpected(platform::errno_code(err));
    };
    auto r = enc::secure_erase_file(f, io);
    std::string want = err == EIO ? " " + f.string() + ": " + os_text(EIO) : ": " + f.string();
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_TRUE(fs::exists(f));

  // A link: pass 0 refuses it, and neither the target nor the link is touched.
  write_file(dir / "target", "keep me");
  fs::create_symlink(dir / "target", dir / "link");
  auto l = enc::secure_erase_file(dir / "link");
  EXPECT_EQ(l.error(), " " + (dir / "link").string() + ": " + os_text(ELOOP));
  EXPECT_EQ(read_file(dir / "target"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(EncryptorErase, TreeRemovesLinksAsLinksAndStopsAtTheFirstFailure) {
  ScratchDir outside;
  write_file(outside / "precious", "precious");
  fs::create_directory(outside / "elsewhere");
  write_file(outside / "elsewhere" / "inner", "inner");

  ScratchDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub");
  write_file(tree / "a.txt", "a");
  write_file(tree / "sub" / "b.txt", "b");
  fs::create_symlink(outside / "precious", tree / "file-link");
  fs::create_symlink(outside / "elsewhere", tree / "sub" / "folder-link");
  fs::create_symlink(tree, tree / "sub" / "loop");
  ASSERT_TRUE(enc::secure_erase_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read_file(outside / "precious"), "precious");
  EXPECT_EQ(read_file(outside / "elsewhere" / "inner"), "inner");

  // A file that cannot be deleted stops the walk: it, its folder and the tree stay.
  fs::create_directories(tree / "sub");
  write_file(tree / "sub" / "b.txt", "b");
  FrozenFolder frozen(tree / "sub");
  if (!frozen.ok()) GTEST_SKIP() << "cannot freeze a folder here";
  auto r = enc::secure_erase_tree(tree);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr((tree / "sub" / "b.txt").string()));
  EXPECT_TRUE(fs::exists(tree / "sub" / "b.txt"));
}

// A sub-folder swapped for a link while the tree's first file is being erased: the walk finds a
// link where it recorded a folder, leaves it (and so the tree) in place, and the link's target
// and the folder moved away stay whole.
TEST(EncryptorErase, TreeLeavesAFolderSwappedForALinkOnTheWay) {
  ScratchDir outside;
  write_file(outside / "b.txt", "outside");
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub");
  write_file(tree / "a.txt", "first");
  write_file(tree / "sub" / "b.txt", "inside");
  struct Swap {
    fs::path sub, away, target;
    bool done = false;
  } swap{tree / "sub", dir / "sub.away", outside.path()};
  platform::set_pause_hook(
      [](std::string_view step, void* context) {
        auto* s = static_cast<Swap*>(context);
        if (step != "erase-between-passes" || s->done) return;
        s->done = true;
        fs::rename(s->sub, s->away);
        fs::create_directory_symlink(s->target, s->sub);
      },
      &swap);
  auto record = enc::record_tree(tree);
  ASSERT_TRUE(record) << record.error();
  auto out = enc::erase_recorded(*record);
  platform::set_pause_hook(nullptr, nullptr);
  EXPECT_FALSE(out.failure);
  EXPECT_FALSE(out.folder_removed);
  EXPECT_EQ(out.erased, 1u);
  ASSERT_EQ(out.left.size(), 1u);
  EXPECT_EQ(out.left[0].path, (tree / "sub").string());
  EXPECT_EQ(out.left[0].reason, "changed after packing");
  EXPECT_EQ(read_file(outside / "b.txt"), "outside");
  EXPECT_TRUE(fs::is_symlink(tree / "sub"));
  EXPECT_EQ(read_file(dir / "sub.away" / "b.txt"), "inside");
}

// ---- Commands over the bridge ----

namespace {

struct Row {
  std::string action, detail;
  std::int64_t success = -1;
  std::optional<std::string> error;
};

std::vector<Row> encryptor_rows(const Program& p) {
  std::vector<Row> out;
  sqlite3* raw = nullptr;
  std::string path = (p.data_dir() / "kestrav.db").string();
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw,
                     "SELECT action, COALESCE(detail,''), success, error_msg FROM operation_logs "
                     "WHERE module = 'encryptor' ORDER BY id",
                     -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    Row r;
    r.action = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    r.detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    r.success = sqlite3_column_int64(st, 2);
    if (sqlite3_column_type(st, 3) != SQLITE_NULL) r.error = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    out.push_back(r);
  }
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

}  // namespace

TEST(EncryptorCommands, EncryptDecryptAndEraseWithTheirRows) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const std::string a = (t / "a.txt").string();
  write_file(a, kestrav::testing::pattern_bytes(1000, 2));

  auto e = p.call_json("encrypt_file", {{"request", {{"path", a}, {"password", "pw"}, {"secure_erase", false}}}});
  ASSERT_TRUE(e.ok()) << e.raw;
  EXPECT_EQ(e.value.dump(), TJson({{"output_path", a + ".enc"}, {"original_size", 1000}}).dump());
  EXPECT_EQ(fs::file_size(a + ".enc"), 1078u);

  const std::string out = (t / "fresh" / "a.txt").string();
  auto wrong =
      p.call_json("decrypt_file", {{"request", {{"path", a + ".enc"}, {"password", "nope"}, {"output_path", out}}}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.error(), "");
  EXPECT_FALSE(fs::exists(t / "fresh"));

  auto d = p.call_json("decrypt_file", {{"request", {{"path", a + ".enc"}, {"password", "pw"}, {"output_path", out}}}});
  ASSERT_TRUE(d.ok()) << d.raw;
  EXPECT_EQ(read_file(out), read_file(a));

  auto none = p.call_json("secure_erase", {{"request", {{"path", (t / "none").string()}}}});
  EXPECT_EQ(none.error(), "PATH_NOT_FOUND: " + (t / "none").string());
  auto erased = p.call_json("secure_erase", {{"request", {{"path", a}}}});
  ASSERT_TRUE(erased.ok()) << erased.raw;
  EXPECT_TRUE(erased.value.is_null());
  EXPECT_FALSE(fs::exists(a));

  auto rows = encryptor_rows(p);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].action, "encrypt");
  EXPECT_EQ(rows[0].detail, a);
  EXPECT_EQ(rows[0].success, 1);
  EXPECT_EQ(rows[1].action, "decrypt");
  EXPECT_EQ(rows[1].success, 0);
  EXPECT_EQ(rows[1].error, std::optional<std::string>(""));
  EXPECT_EQ(rows[3].action, "secure_erase");
  EXPECT_EQ(rows[3].success, 0);
  EXPECT_EQ(rows[3].error, "PATH_NOT_FOUND: " + (t / "none").string());
  EXPECT_EQ(rows[4].success, 1);
}

TEST(EncryptorCommands, MistypedFieldsAreRefusedWithoutTheirValues) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  write_file(t / "a", "x");
  const std::string a = (t / "a").string();
  const std::vector<std::pair<std::string, TJson>> calls = {
      {"encrypt_file", {{"path", a}, {"password", 12345}, {"secure_erase", false}}},
      {"encrypt_file", {{"path", a}, {"password", "pw"}, {"secure_erase", "hunter2"}}},
      {"decrypt_file", {{"path", a}, {"password", {"hunter2"}}, {"output_path", a}}},
      {"encrypt_file", {{"path", a}, {"secure_erase", false}}},
  };
  for (const auto& [command, request] : calls) {
    auto r = p.call_json(command, {{"request", request}});
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.error(), HasSubstr("`request`"));
    EXPECT_THAT(r.error(), Not(HasSubstr("12345")));
    EXPECT_THAT(r.error(), Not(HasSubstr("hunter2")));
  }
  auto whole = p.call("encrypt_file", R"({"request":"hunter2"})");
  EXPECT_EQ(whole.status, 400);
  EXPECT_THAT(whole.error(), Not(HasSubstr("hunter2")));
  EXPECT_TRUE(encryptor_rows(p).empty());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"a"});
  EXPECT_THAT(p.stderr_text(), Not(HasSubstr("hunter2")));
}

// ---- Folder encryption ----

namespace {

// Lists a ZIP archive with Python's zipfile: name, compression, mode, size; one line each.
std::string zip_listing(const fs::path& zip) {
  auto r = run_command({"python3", "-c",
                        "import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "    print(i.filename, i.compress_type, oct(i.external_attr >> 16), i.file_size)\n",
                        zip.string()});
  return r.status == 0 ? r.output : "zipfile failed: " + r.output;
}

struct Events {
  std::mutex mu;
  std::vector<kestrav::ProgressEvent> seen;
  enc::ProgressSink sink() {
    return [this](const kestrav::ProgressEvent& e) {
      std::lock_guard l(mu);
      seen.push_back(e);
    };
  }
  std::vector<std::string> stages() {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& e : seen) out.push_back(e.stage);
    return out;
  }
};

enc::FolderJob folder_job(const std::string& path, const enc::SecretBuffer& password, Events& events) {
  enc::FolderJob job;
  job.path = path;
  job.password = &password;
  job.task_id = "encfolder-1";
  job.progress = events.sink();
  return job;
}

}  // namespace

TEST(EncryptorFolder, PhotosBecomeOneArchiveThatZipfileReads) {
  ScratchDir t;
  fs::create_directories(t / "photos" / "trip");
  write_file(t / "photos" / "a.jpg", "abc");
  write_file(t / "photos" / "trip" / "b.jpg", "hello");
  fs::permissions(t / "photos" / "a.jpg", static_cast<fs::perms>(0644));
  fs::permissions(t / "photos" / "trip" / "b.jpg", static_cast<fs::perms>(0600));
  fs::permissions(t / "photos" / "trip", static_cast<fs::perms>(0755));
  const auto pw = secret("pw");
  Events events;
  auto out = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->output_path, (t / "photos.zip.enc").string());
  EXPECT_EQ(out->original_size, 8u);
  EXPECT_EQ(out->file_count, 2u);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"photos", "photos.zip.enc"}));
  auto stages = events.stages();
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(stages.end() - 2, stages.end()), (std::vector<std::string>{"encrypting", "done"}));
  EXPECT_EQ(events.seen.back().processed_files, 2u);
  EXPECT_EQ(events.seen.back().total_files, 2u);
  EXPECT_EQ(events.seen.back().task_id, "encfolder-1");

  auto decoded = python_codec("dec", t / "photos.zip.enc", "pw", t / "photos.zip");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, "photos.zip 8\n");
  std::string listing = zip_listing(t / "photos.zip");
  EXPECT_THAT(listing, HasSubstr("a.jpg 8 0o100644 3\n"));
  EXPECT_THAT(listing, HasSubstr("trip/ 0 0o40755 0\n"));
  EXPECT_THAT(listing, HasSubstr("trip/b.jpg 8 0o100600 5\n"));
  EXPECT_LT(listing.find("trip/ "), listing.find("trip/b.jpg"));

  // A trailing separator names the same folder and output, which is taken now: the next free
  // name is used.
  fs::remove(t / "photos.zip");
  auto again = enc::encrypt_folder_job(folder_job((t / "photos").string() + "/", pw, events));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->output_path, (t / "photos.zip_1.enc").string());
}

TEST(EncryptorFolder, NamesAndRefusalsBeforeAnythingIsWritten) {
  struct Names {
    std::string path, name, parent, output;
  };
  for (const auto& c : std::vector<Names>{{"T/photos", "photos", "T", "T/photos.zip.enc"},
                                          {"T/photos/", "photos", "T", "T/photos.zip.enc"},
                                          {"T/./photos/.", "photos", "T", "T/photos.zip.enc"},
                                          {"photos", "photos", ".", "./photos.zip.enc"},
                                          {"/", "folder", ".", "./folder.zip.enc"},
                                          {".", "folder", ".", "./folder.zip.enc"},
                                          {"/data", "data", "/", "/data.zip.enc"}}) {
    auto n = enc::folder_names(c.path);
    EXPECT_EQ(n.folder_name, c.name) << c.path;
    EXPECT_EQ(n.parent.string(), c.parent) << c.path;
    EXPECT_EQ(n.output.string(), c.output) << c.path;
  }

  ScratchDir t;
  fs::create_directories(t / "photos");
  write_file(t / "photos" / "a", "a");
  write_file(t / "file", "x");
  const auto pw = secret("pw");
  Events events;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir((t / "photos").c_str()), 0);
  auto dot = enc::encrypt_folder_job(folder_job(".", pw, events));
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(dot.error(), "OUTPUT_INSIDE_FOLDER: ./folder.zip.enc");
  auto up = enc::encrypt_folder_job(folder_job((t / "photos" / "..").string(), pw, events));
  EXPECT_EQ(up.error(), "OUTPUT_INSIDE_FOLDER: " + (t / "photos" / "folder.zip.enc").string());
  auto file = enc::encrypt_folder_job(folder_job((t / "file").string(), pw, events));
  EXPECT_EQ(file.error(), "PATH_NOT_DIRECTORY: " + (t / "file").string());
  auto none = enc::encrypt_folder_job(folder_job((t / "none").string(), pw, events));
  EXPECT_EQ(none.error(), "PATH_NOT_FOUND: " + (t / "none").string());
  EXPECT_EQ(names_in(t / "photos"), std::vector<std::string>{"a"});
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"file", "photos"}));
  EXPECT_TRUE(events.seen.empty());
}

TEST(EncryptorFolder, CancellationCountsOnlyWhilePacking) {
  ScratchDir t;
  fs::create_directories(t / "photos");
  for (int i = 0; i < 3; ++i) write_file(t / "photos" / fmt::format("f{}", i), "data");
  const auto pw = secret("pw");
  Events events;
  auto job = folder_job((t / "photos").string(), pw, events);
  job.token.cancel();
  EXPECT_EQ(enc::encrypt_folder_job(job).error(), "CANCELLED");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"photos"});

  // A cancel that arrives once the archive is measured leaves the archive complete, and stops
  // the erase before its first file.
  enc::FolderJob late = folder_job((t / "photos").string(), pw, events);
  late.secure_erase = true;
  kestrav::CancelToken token = late.token;
  late.progress = [token](const kestrav::ProgressEvent& e) {
    if (e.stage == "encrypting") token.cancel();
  };
  auto out = enc::encrypt_folder_job(late);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->file_count, 3u);
  ASSERT_TRUE(out->erase);
  EXPECT_TRUE(out->erase->stopped);
  EXPECT_EQ(out->erase->staying, 3u);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"photos", "photos.zip.enc"}));
  EXPECT_EQ(names_in(t / "photos").size(), 3u);
}

TEST(EncryptorFolder, ArchiveSizeLimitIsCheckedOnTheArchiveAndLeavesNothing) {
  ScratchDir t;
  fs::create_directories(t / "photos");
  write_file(t / "photos" / "noise", kestrav::testing::pattern_bytes(300'000, 4));
  const auto pw = secret("pw");
  Events events;
  auto probe = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(probe) << probe.error();
  // The archive's own length, from the encrypted file: header 57 + "photos.zip", tag 16.
  const std::uint64_t archive = fs::file_size(t / "photos.zip.enc") - 57 - 10 - 16;
  fs::remove(t / "photos.zip.enc");

  auto job = folder_job((t / "photos").string(), pw, events);
  job.cap = archive;
  ASSERT_TRUE(enc::encrypt_folder_job(job));
  fs::remove(t / "photos.zip.enc");
  job.cap = archive - 1;
  EXPECT_EQ(enc::encrypt_folder_job(job).error(), "FOLDER_TOO_LARGE: packed 0MB > 512MB");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"photos"});
}

TEST(EncryptorFolder, ArchiveOfManyChunksStreamsAndIsMeasuredWholePastTheCap) {
  ScratchDir t;
  constexpr std::size_t chunk = enc::kStreamChunk;
  fs::create_directories(t / "photos" / "trip");
  write_file(t / "photos" / "a.raw", kestrav::testing::pattern_bytes(2 * chunk + 7, 1));
  write_file(t / "photos" / "trip" / "b.raw", kestrav::testing::pattern_bytes(chunk + 3, 2));
  write_file(t / "photos" / "trip" / "c.txt", std::string(100'000, 'c'));
  const auto pw = secret("pw");
  Events events;
  auto out = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->original_size, 3 * chunk + 10 + 100'000);
  auto decoded = python_codec("dec", t / "photos.zip.enc", "pw", t / "photos.zip");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, fmt::format("photos.zip {}\n", 3 * chunk + 10 + 100'000));
  // Every entry's checksum holds.
  auto check = run_command({"python3", "-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())",
                            (t / "photos.zip").string()});
  EXPECT_EQ(check.output, "None\n");
  const std::uint64_t archive = fs::file_size(t / "photos.zip");
  ASSERT_GT(archive, 3 * chunk);
  fs::remove(t / "photos.zip");
  fs::remove(t / "photos.zip.enc");

  // A cap passed after two chunks went out: the temporary goes, the walk still measures the
  // whole archive, and the answer names its full size.
  auto job = folder_job((t / "photos").string(), pw, events);
  job.cap = 2 * chunk + chunk / 2;
  EXPECT_EQ(enc::encrypt_folder_job(job).error(), fmt::format("FOLDER_TOO_LARGE: packed {}MB > 512MB", archive >> 20));
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"photos"});
  // One byte short of the archive, and the archive exactly.
  job.cap = archive - 1;
  EXPECT_EQ(enc::encrypt_folder_job(job).error(), fmt::format("FOLDER_TOO_LARGE: packed {}MB > 512MB", archive >> 20));
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"photos"});
  job.cap = archive;
  ASSERT_TRUE(enc::encrypt_folder_job(job));
  EXPECT_EQ(fs::file_size(t / "photos.zip.enc"), 57u + 10u + archive + 16u);
}

TEST(EncryptorFolder, LinksAreNeitherEnteredNorFollowedIntoFolders) {
  ScratchDir outside;
  write_file(outside / "target.txt", "through a link");
  fs::permissions(outside / "target.txt", static_cast<fs::perms>(0640));
  ScratchDir t;
  fs::create_directories(t / "photos" / "sub");
  write_file(t / "photos" / "sub" / "x", "x");
  fs::create_symlink(t.path(), t / "photos" / "sub" / "up");  // a loop through the parent
  fs::create_symlink(outside / "target.txt", t / "photos" / "file-link");
  fs::create_symlink(t / "missing", t / "photos" / "broken");
  EXPECT_EQ(enc::count_folder_files(t / "photos"), 2u);
  const auto pw = secret("pw");
  Events events;
  auto out = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->file_count, 2u);
  EXPECT_EQ(out->original_size, 15u);
  ASSERT_EQ(python_codec("dec", t / "photos.zip.enc", "pw", t / "p.zip").status, 0);
  std::string listing = zip_listing(t / "p.zip");
  // The link is packed as the file it leads to: that file's content and mode.
  EXPECT_THAT(listing, HasSubstr("file-link 8 0o100640 14\n"));
  EXPECT_THAT(listing, Not(HasSubstr("up")));
  EXPECT_THAT(listing, Not(HasSubstr("broken")));
}

// ---- What each entry records of its file or folder ----

namespace {

std::uint32_t le(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

// An extended timestamp field (0x5455): its flags and, when flagged, the modification time.
struct UnixTime {
  std::uint32_t flags = 0;
  std::uint32_t mtime = 0;
  bool operator==(const UnixTime&) const = default;
};

std::optional<UnixTime> unix_time_in(const std::string& extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint32_t id = le(extra, at, 2), size = le(extra, at + 2, 2);
    if (id == 0x5455 && size >= 1) {
      UnixTime t{le(extra, at + 4, 1), 0};
      if ((t.flags & 1) && size >= 5) t.mtime = le(extra, at + 5, 4);
      return t;
    }
    at += 4 + size;
  }
  return std::nullopt;
}

// One central directory record with the extra field of its local header, read byte by byte.
struct ZipRecord {
  std::string name;
  std::uint32_t made_by = 0, method = 0, dos_time = 0, dos_date = 0, external = 0;
  std::optional<UnixTime> central_time, local_time;
};

std::vector<ZipRecord> zip_records(const std::string& zip) {
  std::vector<ZipRecord> out;
  // No comment: the end record is the last 22 bytes.
  if (zip.size() < 22 || le(zip, zip.size() - 22, 4) != 0x06054b50) {
    ADD_FAILURE() << "no end record";
    return out;
  }
  const std::uint32_t count = le(zip, zip.size() - 12, 2);
  std::size_t at = le(zip, zip.size() - 6, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (le(zip, at, 4) != 0x02014b50) {
      ADD_FAILURE() << "no central record at " << at;
      break;
    }
    ZipRecord r;
    r.made_by = le(zip, at + 4, 2);
    r.method = le(zip, at + 10, 2);
    r.dos_time = le(zip, at + 12, 2);
    r.dos_date = le(zip, at + 14, 2);
    const std::uint32_t name_len = le(zip, at + 28, 2), extra_len = le(zip, at + 30, 2), note_len = le(zip, at + 32, 2);
    r.external = le(zip, at + 38, 4);
    const std::size_t local = le(zip, at + 42, 4);
    r.name = zip.substr(at + 46, name_len);
    r.central_time = unix_time_in(zip.substr(at + 46 + name_len, extra_len));
    if (le(zip, local, 4) == 0x04034b50) {
      const std::uint32_t lname = le(zip, local + 26, 2), lextra = le(zip, local + 28, 2);
      r.local_time = unix_time_in(zip.substr(local + 30 + lname, lextra));
    }
    out.push_back(std::move(r));
    at += 46 + name_len + extra_len + note_len;
  }
  return out;
}

// A time as DOS fields hold it: local time, seconds halved.
std::pair<std::uint32_t, std::uint32_t> dos_fields(std::int64_t when) {
  const time_t t = static_cast<time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  const std::uint32_t date = static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  const std::uint32_t time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return {time, date};
}

void set_mtime(const fs::path& path, std::int64_t when) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The process's time zone for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (was_) {
      ::setenv("TZ", was_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> was_;
};

constexpr std::int64_t k2019 = 1'560'602'097;  // 2019-06-15 12:34:57 UTC (an odd second)
constexpr std::int64_t k2021 = 1'614'834'367;  // 2021-03-04 05:06:07 UTC
constexpr std::int64_t k2022 = 1'656'633'600;  // 2022-07-01 00:00:00 UTC

struct Original {
  std::string name;  // as in the archive
  std::uint32_t mode;
  std::int64_t mtime;
};

// photos/ with a file dated 2019, a script of mode 0755, a set-id file, a sticky folder, and a
// sub-folder of mode 0750 holding a private file and a folder of its own. The entries' names in
// walk order with the modes and times they must record; the folders' times are set last.
std::vector<Original> make_stamped_folder(const fs::path& photos) {
  fs::create_directories(photos / "sub" / "deep");
  fs::create_directories(photos / "shared");
  write_file(photos / "old.txt", "from 2019");
  write_file(photos / "run.sh", "#!/bin/sh\necho hi\n");
  write_file(photos / "setid", "set-user and set-group bits");
  write_file(photos / "sub" / "inner.txt", "private");
  write_file(photos / "sub" / "deep" / "x", "x");
  auto chmod = [&](const std::string& name, unsigned mode) { EXPECT_EQ(::chmod((photos / name).c_str(), mode), 0); };
  chmod("old.txt", 0644);
  chmod("run.sh", 0755);
  chmod("setid", 06755);
  chmod("sub/inner.txt", 0600);
  chmod("sub/deep/x", 0444);
  chmod("shared", 01777);
  chmod("sub/deep", 0700);
  chmod("sub", 0750);
  set_mtime(photos / "old.txt", k2019);
  set_mtime(photos / "run.sh", k2022);
  set_mtime(photos / "setid", k2022 + 1);
  set_mtime(photos / "sub" / "inner.txt", k2022 + 2);
  set_mtime(photos / "sub" / "deep" / "x", k2022 + 3);
  set_mtime(photos / "sub" / "deep", k2021 + 1);
  set_mtime(photos / "sub", k2021);
  set_mtime(photos / "shared", k2019 + 10);
  return {{"old.txt", 0100644, k2019},
          {"run.sh", 0100755, k2022},
          {"setid", 0100755, k2022 + 1},
          {"shared/", 040777, k2019 + 10},
          {"sub/", 040750, k2021},
          {"sub/deep/", 040700, k2021 + 1},
          {"sub/deep/x", 0100444, k2022 + 3},
          {"sub/inner.txt", 0100600, k2022 + 2}};
}

}  // namespace

TEST(EncryptorFolder, EveryEntryRecordsItsOwnModeAndTime) {
  // Nine hours east of UTC: the DOS fields hold local time, the extended field UTC.
  TimeZone zone("JST-9");
  ScratchDir t;
  auto originals = make_stamped_folder(t / "photos");
  // A folder its owner may not open records just that (as root it can still be packed).
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::create_directories(t / "photos" / "locked");
    ASSERT_EQ(::chmod((t / "photos" / "locked").c_str(), 0), 0);
    set_mtime(t / "photos" / "locked", k2021 + 100);
    originals.insert(originals.begin(), Original{"locked/", 040000, k2021 + 100});
  }
  const auto pw = secret("pw");
  Events events;
  auto out = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(python_codec("dec", t / "photos.zip.enc", "pw", t / "p.zip").status, 0);
  auto records = zip_records(read_file(t / "p.zip"));
  ASSERT_EQ(records.size(), originals.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const auto& o = originals[i];
    SCOPED_TRACE(o.name);
    EXPECT_EQ(r.name, o.name);
    EXPECT_EQ(r.made_by >> 8, 3u) << "made by Unix";
    EXPECT_EQ(r.external >> 16, o.mode) << std::oct << (r.external >> 16);
    EXPECT_EQ(r.method, o.name.ends_with("/") ? 0u : 8u);
    EXPECT_EQ(std::make_pair(r.dos_time, r.dos_date), dos_fields(o.mtime));
    const UnixTime exact{1, static_cast<std::uint32_t>(o.mtime)};
    EXPECT_EQ(r.local_time, std::optional(exact));
    EXPECT_EQ(r.central_time, std::optional(exact));
  }
  // 2019-06-15 21:34:56 in the zone (DOS keeps even seconds).
  EXPECT_EQ(dos_fields(k2019), std::make_pair(std::uint32_t{(21 << 11) | (34 << 5) | 28},
                                              std::uint32_t{((2019 - 1980) << 9) | (6 << 5) | 15}));
}

TEST(EncryptorFolder, TimesOutsideTheFieldsAreHeldToTheirEnds) {
  TimeZone zone("UTC0");
  ScratchDir t;
  fs::create_directories(t / "photos");
  write_file(t / "photos" / "a-1975", "a");
  write_file(t / "photos" / "b-1960", "b");
  write_file(t / "photos" / "c-2120", "c");
  set_mtime(t / "photos" / "a-1975", 157'766'400);    // 1975-01-01
  set_mtime(t / "photos" / "b-1960", -315'619'200);   // 1960-01-01
  set_mtime(t / "photos" / "c-2120", 4'733'510'400);  // 2120-01-01
  const auto pw = secret("pw");
  Events events;
  auto out = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(python_codec("dec", t / "photos.zip.enc", "pw", t / "p.zip").status, 0);
  auto records = zip_records(read_file(t / "p.zip"));
  ASSERT_EQ(records.size(), 3u);
  const std::pair<std::uint32_t, std::uint32_t> dos_1980{0, (1 << 5) | 1};
  // Before 1980 the DOS fields say 1980-01-01 00:00:00, while the extended field keeps 1975; a
  // time before 1970 is 1970 there. Past its range (2106) the extended field holds its last second.
  EXPECT_EQ(std::make_pair(records[0].dos_time, records[0].dos_date), dos_1980);
  EXPECT_EQ(records[0].central_time, std::optional(UnixTime{1, 157'766'400}));
  EXPECT_EQ(std::make_pair(records[1].dos_time, records[1].dos_date), dos_1980);
  EXPECT_EQ(records[1].central_time, std::optional(UnixTime{1, 0}));
  EXPECT_EQ(records[2].central_time, std::optional(UnixTime{1, 0xFFFFFFFFu}));
  EXPECT_EQ(records[2].dos_date >> 9, 2106u - 1980u);
}

// From outside, with the usual tools: the folder packed and erased by the program, decrypted by
// it, then listed with zipinfo and unpacked with unzip by a user that is not root, in another
// time zone than the program's.
TEST(EncryptorFolder, UnzipAsAnotherUserGivesBackEveryModeAndTime) {
  if (run_command({"sh", "-c", "command -v unzip && command -v zipinfo"}).status != 0) {
    GTEST_SKIP() << "unzip or zipinfo is not installed here (scripts/setup installs them)";
  }
  if (::geteuid() != 0 || run_command({"sh", "-c", "command -v setpriv && id -u nobody"}).status != 0) {
    GTEST_SKIP() << "unpacking as another user needs root, setpriv and the user nobody";
  }
  kestrav::testing::ProgramOptions options;
  options.env["TZ"] = "JST-9";
  Program p(options);
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  fs::permissions(t.path(), static_cast<fs::perms>(0755));
  auto originals = make_stamped_folder(t / "photos");
  const std::string photos = (t / "photos").string();
  auto e = p.call_json("encrypt_folder", {{"request", {{"path", photos}, {"password", "pw"}, {"secure_erase", true}}}});
  ASSERT_TRUE(e.ok()) << e.raw;
  ASSERT_FALSE(fs::exists(t / "photos"));
  const std::string zip = (t / "photos.zip").string();
  auto d = p.call_json("decrypt_file",
                       {{"request", {{"path", photos + ".zip.enc"}, {"password", "pw"}, {"output_path", zip}}}});
  ASSERT_TRUE(d.ok()) << d.raw;
  fs::permissions(zip, static_cast<fs::perms>(0644));

  // zipinfo: "-rwxr-xr-x  3.0 unx  18 tx defN 20220701.000000 run.sh" with -T, in UTC here.
  auto info = run_command({"env", "TZ=UTC0", "zipinfo", "-T", zip});
  ASSERT_EQ(info.status, 0) << info.output;
  for (const auto& o : originals) {
    const time_t when = static_cast<time_t>(o.mtime);
    std::tm tm{};
    gmtime_r(&when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &tm);
    const std::string kind = o.name.ends_with("/") ? "d" : "-";
    std::string bits;
    for (int i = 8; i >= 0; --i) bits += (o.mode >> i) & 1 ? "rwx"[(8 - i) % 3] : '-';
    EXPECT_THAT(info.output, ::testing::ContainsRegex(kind + bits + " .* unx .* " + stamp + " " + o.name + "\n"))
        << o.name;
  }

  fs::create_directories(t / "out");
  ASSERT_EQ(::chown((t / "out").c_str(), 65534, 65534), 0);
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                              "env",     "TZ=UTC0"};
  auto run_as_nobody = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), as_nobody.begin(), as_nobody.end());
    return run_command(argv);
  };
  auto unzip = run_as_nobody({"unzip", "-q", zip, "-d", (t / "out").string()});
  ASSERT_EQ(unzip.status, 0) << unzip.output;
  // Every folder opens for its new owner: each is listed with no error.
  auto listing = run_as_nobody({"find", (t / "out").string(), "-mindepth", "1"});
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_THAT(listing.output, Not(HasSubstr("Permission denied")));
  for (const auto& o : originals) {
    SCOPED_TRACE(o.name);
    struct stat st {};
    ASSERT_EQ(::lstat((t / "out" / o.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    // unzip keeps no set-id bits for another user anyway; the archive holds none.
    EXPECT_EQ(st.st_mode, o.mode) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_mtim.tv_sec, o.mtime);
    if (!o.name.ends_with("/")) {
      EXPECT_THAT(listing.output, HasSubstr((t / "out" / o.name).string() + "\n"));
    }
  }
}

// ---- Batches ----

TEST(EncryptorBatch, ChunksFollowTheProcessorsAndErrorsKeepListOrder) {
  struct Case {
    std::size_t processors, chunk;
  };
  for (Case c : {Case{16, 8}, Case{2, 2}, Case{0, 4}, Case{3, 3}}) {
    kestrav::platform::set_logical_processors_for_tests(c.processors);
    EXPECT_EQ(enc::batch_chunk_size(), c.chunk);
  }
  kestrav::platform::set_logical_processors_for_tests(2);
  std::atomic<int> running{0}, most{0};
  enc::BatchSpec spec;
  spec.paths = {"slow-fail", "fast-fail", "ok", "ok", "ok"};
  spec.stage = "encrypting";
  Events events;
  spec.progress = events.sink();
  spec.item = [&](const std::string& p) -> enc::Outcome<std::string> {
    int now = ++running;
    int prev = most.load();
    while (now > prev && !most.compare_exchange_weak(prev, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(p == "slow-fail" ? 60 : 5));
    --running;
    if (p != "ok") return std::unexpected(p);
    return p + ".enc";
  };
  auto result = enc::run_batch(spec);
  kestrav::platform::set_logical_processors_for_tests(std::nullopt);
  EXPECT_EQ(result.succeeded, 3u);
  EXPECT_EQ(result.errors, (std::vector<std::string>{"slow-fail", "fast-fail"}));
  EXPECT_EQ(most.load(), 2);
  ASSERT_FALSE(events.seen.empty());
  EXPECT_EQ(events.seen.back().stage, "done");
  EXPECT_EQ(events.seen.back().processed_files, 5u);

  // Cancelled before the first chunk: nothing runs, one "CANCELLED", and "done" reports all.
  Events cancelled_events;
  spec.progress = cancelled_events.sink();
  spec.token.cancel();
  std::atomic<int> ran{0};
  spec.item = [&](const std::string&) -> enc::Outcome<std::string> {
    ++ran;
    return std::string();
  };
  auto cancelled = enc::run_batch(spec);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(cancelled.errors, std::vector<std::string>{"CANCELLED"});
  ASSERT_EQ(cancelled_events.seen.size(), 1u);
  EXPECT_EQ(cancelled_events.seen[0].processed_files, 5u);
  EXPECT_EQ(cancelled_events.seen[0].total_files, 5u);
}

TEST(EncryptorBatch, ItemsTouchingOneFileNeverShareAChunk) {
  kestrav::platform::set_logical_processors_for_tests(8);
  std::mutex mu;
  std::vector<std::vector<std::string>> chunks(1);
  std::atomic<int> running{0};
  enc::BatchSpec spec;
  spec.paths = {"/t/a", "/t/b", "/t/a", "/t/a.enc", "/t/c"};
  spec.touches = [](const std::string& p) { return enc::TouchSet{p, p + ".enc"}; };
  std::vector<int> overlaps;
  spec.item = [&](const std::string& p) -> enc::Outcome<std::string> {
    int concurrent = ++running;
    {
      std::lock_guard l(mu);
      overlaps.push_back(concurrent);
      (void)p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    return p;
  };
  auto before = std::chrono::steady_clock::now();
  auto result = enc::run_batch(spec);
  auto took = std::chrono::steady_clock::now() - before;
  kestrav::platform::set_logical_processors_for_tests(std::nullopt);
  EXPECT_EQ(result.succeeded, 5u);
  // Chunks: {a, b}, {a}, {a.enc, c}: three rounds, never more than two at once.
  EXPECT_GE(took, std::chrono::milliseconds(60));
  EXPECT_LE(*std::max_element(overlaps.begin(), overlaps.end()), 2);
}

namespace {

std::vector<Row> batch_rows(const Program& p) {
  std::vector<Row> out;
  for (auto& r : encryptor_rows(p)) {
    if (r.action == "encrypt_batch" || r.action == "decrypt_batch" || r.action == "encrypt_folder") out.push_back(r);
  }
  return out;
}

}  // namespace

TEST(EncryptorBatchCommands, EncryptBatchAnswersCountsAndWritesItsOwnRow) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const std::string a = (t / "a").string(), b = (t / "b").string(), none = (t / "none").string();
  write_file(a, "alpha");
  write_file(b, "beta");
  auto r = p.call_json(
      "encrypt_batch",
      {{"request", {{"paths", {a, none, b}}, {"password", "pw"}, {"secure_erase", false}, {"task_id", "enc-1"}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value.dump(), TJson({{"encrypted", 2}, {"errors", {"PATH_NOT_FOUND: " + none}}, {"outputs", {a + ".enc", b + ".enc"}}}).dump());

  // The same path twice with erase: the second finds nothing, and the first's output is sound.
  const std::string original = read_file(a);
  auto twice =
      p.call_json("encrypt_batch",
                  {{"request", {{"paths", {a, a}}, {"password", "pw"}, {"secure_erase", true}, {"task_id", "enc-2"}}}});
  ASSERT_TRUE(twice.ok()) << twice.raw;
  // a.enc of the first batch stays: this one's output takes the next free name.
  EXPECT_EQ(twice.value.dump(),
            TJson({{"encrypted", 1}, {"errors", {"PATH_NOT_FOUND: " + a}}, {"outputs", {t.path().string() + "/a_1.enc"}}}).dump());
  auto back = enc::decrypt_one(t.path().string() + "/a_1.enc", secret("pw"), t / "back", enc::Flavor::batch);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(t / "back"), original);

  auto empty = p.call_json(
      "encrypt_batch",
      {{"request", {{"paths", TJson::array()}, {"password", "pw"}, {"secure_erase", false}, {"task_id", "enc-3"}}}});
  ASSERT_TRUE(empty.ok()) << empty.raw;

  auto rows = batch_rows(p);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].success, 0);
  EXPECT_EQ(rows[0].error, "PATH_NOT_FOUND: " + none);
  EXPECT_EQ(rows[0].detail, "encrypted=2 errors=1 secure_erase=false");
  EXPECT_EQ(rows[1].detail, "encrypted=1 errors=1 secure_erase=true");
  EXPECT_EQ(rows[2].success, 1);
  EXPECT_EQ(rows[2].error, std::nullopt);
  EXPECT_EQ(rows[2].detail, "encrypted=0 errors=0 secure_erase=false");
  EXPECT_TRUE(p.call("list_active_tasks").value.empty());
}

TEST(EncryptorBatchCommands, DecryptBatchNamesOutputsSafelyAndRefusesHugeInputsUnread) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  write_file(t / "src", "payload");
  ASSERT_EQ(python_codec("enc", t / "src", "pw", t / "evil.bin.enc", "../../evil").status, 0);
  ASSERT_EQ(python_codec("enc", t / "src", "pw", t / "photo.jpg.enc", "").status, 0);
  ASSERT_EQ(python_codec("enc", t / "src", "pw", t / "nul.enc", std::string("a\0b", 3).substr(0, 1) + "/..").status, 0);
  make_sparse(t / "huge.enc", 536'871'169);
  const fs::path out = t / "out";
  auto r = p.call_json("decrypt_batch", {{"request",
                                          {{"paths",
                                            {(t / "evil.bin.enc").string(), (t / "photo.jpg.enc").string(),
                                             (t / "nul.enc").string(), (t / "huge.enc").string()}},
                                           {"password", "pw"},
                                           {"output_dir", out.string()},
                                           {"task_id", "dec-1"}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["decrypted"], 3);
  EXPECT_EQ(r.value["errors"].dump(),
            TJson({"FILE_TOO_LARGE: " + (t / "huge.enc").string() + " (512MB > 512MB)"}).dump());
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"evil", "nul", "photo.jpg"}));
  EXPECT_EQ(read_file(out / "evil"), "payload");
  EXPECT_FALSE(fs::exists(t / "evil"));

  auto wrong = p.call_json("decrypt_batch", {{"request",
                                              {{"paths", {(t / "photo.jpg.enc").string()}},
                                               {"password", "nope"},
                                               {"output_dir", out.string()},
                                               {"task_id", "dec-2"}}}});
  ASSERT_TRUE(wrong.ok()) << wrong.raw;
  EXPECT_EQ(wrong.value.dump(), TJson({{"decrypted", 0}, {"errors", {""}}, {"outputs", TJson::array()}}).dump());

  // An output folder that cannot be made fails the command and writes no row.
  auto blocked = p.call_json("decrypt_batch", {{"request",
                                                {{"paths", TJson::array()},
                                                 {"password", "pw"},
                                                 {"output_dir", (t / "src" / "sub").string()},
                                                 {"task_id", "dec-3"}}}});
  EXPECT_EQ(blocked.status, 400);
  EXPECT_THAT(blocked.error(), ::testing::StartsWith(": "));
  auto rows = batch_rows(p);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].detail, "decrypted=3 errors=1 outputs=" + (out / "evil").string() + ", " + (out / "photo.jpg").string() +
                                ", " + (out / "nul").string());
  EXPECT_EQ(rows[1].success, 0);
  EXPECT_EQ(rows[1].error, std::optional<std::string>(""));
}

TEST(EncryptorBatchCommands, FolderCommandWithEraseAndItsRow) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  fs::create_directories(t / "photos" / "trip");
  write_file(t / "photos" / "a.jpg", "abc");
  write_file(t / "photos" / "trip" / "b.jpg", "hello");
  const std::string photos = (t / "photos").string();
  auto r = p.call_json(
      "encrypt_folder",
      {{"request", {{"path", photos}, {"password", "pw"}, {"secure_erase", true}, {"task_id", "encfolder-1"}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value.dump(), TJson({{"output_path", photos + ".zip.enc"},
                                   {"original_size", 8},
                                   {"file_count", 2},
                                   {"erase",
                                    {{"complete", true},
                                     {"erased", 2},
                                     {"stopped", false},
                                     {"refused", false},
                                     {"staying", 0},
                                     {"left", TJson::array()},
                                     {"left_unnamed", 0}}}})
                                 .dump());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"photos.zip.enc"});
  auto refused =
      p.call_json("encrypt_folder", {{"request", {{"path", "."}, {"password", "pw"}, {"secure_erase", false}}}});
  EXPECT_EQ(refused.error(), "OUTPUT_INSIDE_FOLDER: ./folder.zip.enc");
  auto rows = batch_rows(p);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].detail, photos + " secure_erase=true");
  EXPECT_EQ(rows[0].success, 1);
  EXPECT_EQ(rows[1].detail, ". secure_erase=false");
  EXPECT_EQ(rows[1].error, "OUTPUT_INSIDE_FOLDER: ./folder.zip.enc");
}

// ---- Protected files ----

// Every command that would remove or replace a protected file refuses it with PROTECTED_FILE
// before it writes anything: the file stays whole and no output appears.
TEST(EncryptorProtectedFiles, EveryRemoverRefusesAProtectedFileBeforeWritingAnything) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const std::string film = (t / "family-film.mp4").string();
  const std::string other = (t / "other.txt").string();
  const std::string photos = (t / "photos").string();
  const std::string inside = (t / "photos" / "kept.jpg").string();
  const std::string film_bytes = kestrav::testing::pattern_bytes(5000, 7);
  write_file(film, film_bytes);
  write_file(other, "other");
  fs::create_directories(photos);
  write_file(inside, "kept");
  // An encrypted file whose decryption would replace the protected film.
  auto enc = p.call_json("encrypt_file", {{"request", {{"path", other}, {"password", "pw"}, {"secure_erase", false}}}});
  ASSERT_TRUE(enc.ok()) << enc.raw;
  auto added = p.call_json("diskguard_protect_add", {{"paths", {film, inside}}});
  ASSERT_TRUE(added.ok()) << added.raw;
  const std::string refused_film = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + film;

  struct Case {
    std::string command;
    TJson args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"secure_erase", {{"request", {{"path", film}}}}, refused_film},
      {"encrypt_file", {{"request", {{"path", film}, {"password", "pw"}, {"secure_erase", true}}}}, refused_film},
      {"delete_file_permanently", {{"path", film}}, refused_film},
      {"decrypt_file", {{"request", {{"path", other + ".enc"}, {"password", "pw"}, {"output_path", film}}}},
       refused_film},
  };
  for (const auto& c : cases) {
    auto r = p.call_json(c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command << ": " << r.raw;
    EXPECT_EQ(r.error(), c.error) << c.command;
    EXPECT_EQ(read_file(film), film_bytes) << c.command;
    EXPECT_EQ(read_file(inside), "kept") << c.command;
  }
  EXPECT_FALSE(fs::exists(film + ".enc"));
  EXPECT_FALSE(fs::exists(photos + ".zip.enc"));

  // A batch refuses the protected item and goes on with the others.
  auto batch = p.call_json(
      "encrypt_batch",
      {{"request", {{"paths", {film, other}}, {"password", "pw"}, {"secure_erase", true}, {"task_id", "prot-batch"}}}});
  ASSERT_TRUE(batch.ok()) << batch.raw;
  EXPECT_EQ(batch.value["encrypted"], 1);
  ASSERT_EQ(batch.value["errors"].size(), 1u);
  EXPECT_THAT(batch.value["errors"][0].get<std::string>(), ::testing::HasSubstr(refused_film));
  EXPECT_EQ(read_file(film), film_bytes);
  EXPECT_FALSE(fs::exists(film + ".enc"));
  EXPECT_FALSE(fs::exists(other));

  // Without the erase, a protected file is encrypted as any other: nothing of it goes.
  auto plain = p.call_json("encrypt_file", {{"request", {{"path", film}, {"password", "pw"}, {"secure_erase", false}}}});
  ASSERT_TRUE(plain.ok()) << plain.raw;
  EXPECT_EQ(read_file(film), film_bytes);
}

// An output that names an existing folder means: into that folder, under the encrypted file's
// own name without ".enc".
TEST(EncryptorCommands, DecryptIntoAnExistingFolder) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const std::string a = (t / "report.txt").string();
  write_file(a, "the report");
  auto e = p.call_json("encrypt_file", {{"request", {{"path", a}, {"password", "pw"}, {"secure_erase", false}}}});
  ASSERT_TRUE(e.ok()) << e.raw;
  fs::create_directories(t / "Documents");
  for (const std::string& folder : {(t / "Documents").string(), (t / "Documents").string() + "/"}) {
    auto d = p.call_json("decrypt_file", {{"request", {{"path", a + ".enc"}, {"password", "pw"}, {"output_path", folder}}}});
    ASSERT_TRUE(d.ok()) << d.raw;
    EXPECT_EQ(d.value["output_path"], (t / "Documents" / "report.txt").string());
    EXPECT_EQ(read_file(t / "Documents" / "report.txt"), "the report");
    EXPECT_TRUE(fs::is_directory(t / "Documents"));
  }
}

// ---- The erase after encryption: only what was packed, claimed, stoppable, crash-safe ----

namespace {

// The files of a ZIP archive with their contents, as Python's zipfile reads them.
std::map<std::string, std::string> zip_files(const fs::path& zip) {
  // Each file as "name\tlength\n" and its bytes, so that binary contents come through whole.
  auto r = run_command({"python3", "-c",
                        "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nout=sys.stdout.buffer\n"
                        "for n in z.namelist():\n  if not n.endswith('/'):\n    d=z.read(n)\n"
                        "    out.write(n.encode()+b'\\t'+str(len(d)).encode()+b'\\n'+d)",
                        zip.string()});
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  const std::string& o = r.output;
  while (at < o.size()) {
    const auto tab = o.find('\t', at);
    const auto end = tab == std::string::npos ? std::string::npos : o.find('\n', tab);
    if (end == std::string::npos) break;
    const std::size_t length = std::stoull(o.substr(tab + 1, end - tab - 1));
    out[o.substr(at, tab - at)] = o.substr(end + 1, length);
    at = end + 1 + length;
  }
  return out;
}

// The archive inside an encrypted folder file, decrypted independently.
std::map<std::string, std::string> archive_of(const fs::path& enc_file, const fs::path& scratch) {
  auto decoded = python_codec("dec", enc_file, "pw", scratch / "archive.zip");
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  auto files = zip_files(scratch / "archive.zip");
  fs::remove(scratch / "archive.zip");
  return files;
}

// The hidden names an erase gives a file while it overwrites it.
std::vector<fs::path> hidden_erases_below(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".kestrav-erase.") && name.ends_with(".part")) out.push_back(it->path());
  }
  return out;
}

// Runs a hook at one pause point of this process, once.
struct AtPause {
  std::string step;
  std::function<void()> action;
  bool done = false;
  explicit AtPause(std::string s, std::function<void()> a) : step(std::move(s)), action(std::move(a)) {
    platform::set_pause_hook(
        [](std::string_view reached, void* context) {
          auto* self = static_cast<AtPause*>(context);
          if (reached != self->step || self->done) return;
          self->done = true;
          self->action();
        },
        this);
  }
  ~AtPause() { platform::set_pause_hook(nullptr, nullptr); }
};

// Deletes a file and makes it again with `bytes` (of the same length) and its old modification
// time. False when this file system cannot tell the two apart (the inode handed out again and no
// birth times).
bool make_again(const fs::path& path, const std::string& bytes) {
  auto before = platform::stat_path(path, false);
  const auto when = fs::last_write_time(path);
  fs::remove(path);
  write_file(path, bytes);
  fs::last_write_time(path, when);
  auto after = platform::stat_path(path, false);
  return before && after && (before->ino != after->ino || platform::birth_times_differ(before->btime, after->btime));
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// Between the commit and the erase a file arrives, one is appended to and one is deleted and
// made again under its name (same length, same time: only its identity differs). The archive
// holds what was packed; the erase removes exactly the packed files that are still what was
// packed, leaves the rest with the reason, and keeps the folder that is not empty.
TEST(EncryptorFolderErase, OnlyWhatWasPackedGoesAndTheRestIsNamed) {
  ScratchDir t;
  const fs::path photos = t / "photos";
  fs::create_directories(photos / "trip");
  write_file(photos / "a.jpg", "packed a");
  write_file(photos / "grows.txt", "packed grows");
  write_file(photos / "again.txt", "packed again");
  write_file(photos / "trip" / "b.jpg", "packed b");
  const auto pw = secret("pw");
  Events events;
  auto job = folder_job(photos.string(), pw, events);
  job.secure_erase = true;
  bool told_apart = false;
  AtPause arrive("folder-erase-start", [&] {
    write_file(photos / "late.jpg", "arrived late");
    std::ofstream(photos / "grows.txt", std::ios::app) << " and more";
    told_apart = make_again(photos / "again.txt", "MADE AGAIN!!");
  });
  auto out = enc::encrypt_folder_job(job);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(arrive.done);
  if (!told_apart) GTEST_SKIP() << "this file system hands the inode out again and keeps no birth times";
  ASSERT_TRUE(out->erase);
  const enc::TreeOutcome& erase = *out->erase;
  EXPECT_FALSE(erase.failure) << *erase.failure;
  EXPECT_FALSE(erase.folder_removed);
  EXPECT_EQ(erase.erased, 2u);
  EXPECT_EQ(erase.staying, 3u);

  // The archive holds the packed bytes, whatever came later.
  EXPECT_EQ(archive_of(t / "photos.zip.enc", t.path()),
            (std::map<std::string, std::string>{{"a.jpg", "packed a"},
                                                {"again.txt", "packed again"},
                                                {"grows.txt", "packed grows"},
                                                {"trip/b.jpg", "packed b"}}));
  // What arrived or changed after packing is where it was, whole.
  EXPECT_EQ(names_in(photos), (std::vector<std::string>{"again.txt", "grows.txt", "late.jpg"}));
  EXPECT_EQ(read_file(photos / "late.jpg"), "arrived late");
  EXPECT_EQ(read_file(photos / "grows.txt"), "packed grows and more");
  EXPECT_EQ(read_file(photos / "again.txt"), "MADE AGAIN!!");
  std::map<std::string, std::string> left;
  for (const auto& e : erase.left) left[e.path] = e.reason;
  EXPECT_EQ(left, (std::map<std::string, std::string>{{(photos / "again.txt").string(), "changed after packing"},
                                                      {(photos / "grows.txt").string(), "changed after packing"},
                                                      {(photos / "late.jpg").string(), "arrived after packing"}}));
  EXPECT_TRUE(hidden_erases_below(t.path()).empty());
}

// The same over the bridge: the answer says that the archive is complete and names what stayed.
TEST(EncryptorFolderErase, TheAnswerNamesWhatStayedAndWhy) {
  ScratchDir pause;
  kestrav::testing::ProgramOptions o;
  o.env["KESTRAV_PAUSE_POINT"] = "folder-erase-start";
  o.env["KESTRAV_PAUSE_DIR"] = pause.path().string();
  Program p(o);
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const fs::path photos = t / "photos";
  fs::create_directories(photos);
  write_file(photos / "a.jpg", "packed a");
  auto answer = std::async(std::launch::async, [&] {
    return p.call_json("encrypt_folder", {{"request",
                                           {{"path", photos.string()},
                                            {"password", "pw"},
                                            {"secure_erase", true},
                                            {"task_id", "encfolder-left"}}}});
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(pause / "folder-erase-start.reached"); }));
  write_file(photos / "late.jpg", "arrived late");
  write_file(pause / "folder-erase-start.go", "");
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.raw;
  const std::string output = (t / "photos.zip.enc").string();
  EXPECT_EQ(r.value["output_path"], output);
  EXPECT_EQ(r.value["note"], "the archive " + output + " is complete; left in the folder: " +
                                 (photos / "late.jpg").string() + " (arrived after packing)");
  EXPECT_EQ(r.value["erase"]["erased"], 1);
  EXPECT_EQ(r.value["erase"]["staying"], 1);
  EXPECT_EQ(r.value["erase"]["complete"], false);
  EXPECT_EQ(r.value["erase"]["left"][0]["reason"], "arrived after packing");
  EXPECT_EQ(names_in(photos), std::vector<std::string>{"late.jpg"});
  auto rows = encryptor_rows(p);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].success, 1);
  EXPECT_THAT(rows[0].detail, HasSubstr("left in the folder: " + (photos / "late.jpg").string()));
}

// While a folder job holds its folder (paused in its erase), every other task on that folder, a
// folder inside or around it, a file inside it or its output is refused at once, naming the
// holder, and reads nothing; once it ends, the claims are gone.
TEST(EncryptorClaims, ASecondTaskOnTheSameFilesIsRefusedBeforeItReadsAnything) {
  ScratchDir t;
  const fs::path photos = t / "photos";
  fs::create_directories(photos / "trip");
  write_file(photos / "a.jpg", "packed a");
  write_file(photos / "trip" / "b.jpg", "packed b");
  write_file(t / "photos.zip", "a file beside");
  const auto pw = secret("pw");
  Events events;
  std::promise<void> reached;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  AtPause hold("folder-erase-start", [&] {
    reached.set_value();
    go_future.wait();
  });
  auto first = std::async(std::launch::async, [&] {
    auto job = folder_job(photos.string(), pw, events);
    job.secure_erase = true;
    return enc::encrypt_folder_job(job);
  });
  reached.get_future().wait();
  const std::string holder = "encrypt_folder " + photos.string();
  for (const fs::path& other : {photos, photos / "trip", t.path()}) {
    SCOPED_TRACE(other.string());
    Events quiet;
    auto second = enc::encrypt_folder_job(folder_job(other.string(), pw, quiet));
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error(), ::testing::StartsWith("BUSY: "));
    EXPECT_THAT(second.error(), HasSubstr("(" + holder + ")"));
    EXPECT_TRUE(quiet.seen.empty());
  }
  auto inside = enc::encrypt_one((photos / "a.jpg").string(), pw, true, enc::Flavor::single);
  EXPECT_EQ(inside.error(), "BUSY: " + (photos / "a.jpg").string() + " is in use by another task (" + holder +
                                "), nothing was touched");
  // photos.zip's output is the folder's output name.
  auto output = enc::encrypt_one((t / "photos.zip").string(), pw, false, enc::Flavor::single);
  EXPECT_THAT(output.error(), HasSubstr("BUSY: " + (t / "photos.zip.enc").string()));
  go.set_value();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->erase && done->erase->folder_removed);
  EXPECT_EQ(kestrav::ClaimRegistry::process().size(), 0u);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"photos.zip", "photos.zip.enc"}));
  // Released whatever way the job ended: a failure frees them too.
  auto missing = enc::encrypt_folder_job(folder_job((t / "none").string(), pw, events));
  ASSERT_FALSE(missing);
  fs::create_directories(photos);
  write_file(photos / "c.jpg", "c");
  EXPECT_TRUE(enc::encrypt_folder_job(folder_job(photos.string(), pw, events)));
  EXPECT_EQ(kestrav::ClaimRegistry::process().size(), 0u);
}

TEST(EncryptorClaims, PathsMeetWhenOneLiesWithinTheOther) {
  struct Case {
    const char *a, *b;
    bool meet;
  };
  for (const Case& c : {Case{"/d/photos", "/d/photos", true}, Case{"/d/photos", "/d/photos/trip/b.jpg", true},
                        Case{"/d", "/d/photos", true}, Case{"/d/photos", "/d/photos.zip.enc", false},
                        Case{"/d/photos/", "/d/photos/a", true}, Case{"/d/a", "/d/b", false}}) {
    EXPECT_EQ(kestrav::paths_overlap(c.a, c.b), c.meet) << c.a << " " << c.b;
    EXPECT_EQ(kestrav::paths_overlap(c.b, c.a), c.meet) << c.b << " " << c.a;
  }
  kestrav::ClaimRegistry registry;
  auto held = registry.claim({"/d/photos", "/d/photos.zip.enc"}, "first");
  ASSERT_TRUE(held);
  auto refused = registry.claim({"/d/x.txt", "/d/photos/trip"}, "second");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().held, "/d/photos");
  EXPECT_EQ(refused.error().holder, "first");
  EXPECT_EQ(registry.size(), 2u);  // all or none: nothing of the refused one is held
  held->release();
  EXPECT_TRUE(registry.claim({"/d/photos/trip"}, "third"));  // released with its handle
}

// An existing encrypted file is never replaced: the new one takes the next free name, and the
// answer gives it.
TEST(EncryptorOutputs, ATakenNameGivesWayAndNothingIsReplaced) {
  ScratchDir t;
  write_file(t / "report.pdf", "first report");
  const auto pw = secret("pw");
  auto one = enc::encrypt_one((t / "report.pdf").string(), pw, false, enc::Flavor::single);
  ASSERT_TRUE(one) << one.error();
  const std::string first = read_file(t / "report.pdf.enc");
  write_file(t / "report.pdf", "second report");
  auto two = enc::encrypt_one((t / "report.pdf").string(), pw, false, enc::Flavor::single);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->output_path, (t / "report.pdf_1.enc").string());
  EXPECT_EQ(read_file(t / "report.pdf.enc"), first);
  auto back = enc::decrypt_one((t / "report.pdf_1.enc").string(), pw, t / "back", enc::Flavor::single);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(t / "back"), "second report");

  fs::create_directories(t / "photos");
  write_file(t / "photos" / "a.jpg", "a");
  write_file(t / "photos.zip.enc", "the only copy of an earlier folder");
  Events events;
  auto folder = enc::encrypt_folder_job(folder_job((t / "photos").string(), pw, events));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->output_path, (t / "photos.zip_1.enc").string());
  EXPECT_EQ(read_file(t / "photos.zip.enc"), "the only copy of an earlier folder");
  EXPECT_EQ(archive_of(t / "photos.zip_1.enc", t.path()), (std::map<std::string, std::string>{{"a.jpg", "a"}}));
}

// Stop during the erase: between files, and between the passes of a file. A file whose passes
// had begun goes (its content is overwritten already); nothing after it is touched.
TEST(EncryptorFolderErase, StopIsHonouredBetweenPassesAndFiles) {
  ScratchDir t;
  const fs::path photos = t / "photos";
  fs::create_directories(photos);
  for (int i = 0; i < 3; ++i) write_file(photos / fmt::format("f{}", i), std::string(3000, static_cast<char>('a' + i)));
  const auto pw = secret("pw");
  Events events;
  auto job = folder_job(photos.string(), pw, events);
  job.secure_erase = true;
  kestrav::CancelToken token = job.token;
  AtPause stop("erase-between-passes", [token] { token.cancel(); });
  auto out = enc::encrypt_folder_job(job);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->erase);
  EXPECT_TRUE(out->erase->stopped);
  EXPECT_FALSE(out->erase->failure);
  EXPECT_EQ(out->erase->erased, 1u);
  EXPECT_EQ(out->erase->staying, 2u);
  EXPECT_EQ(names_in(photos), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(read_file(photos / "f1"), std::string(3000, 'b'));
  EXPECT_EQ(read_file(photos / "f2"), std::string(3000, 'c'));
  EXPECT_TRUE(hidden_erases_below(t.path()).empty());
  EXPECT_EQ(archive_of(t / "photos.zip.enc", t.path()).size(), 3u);
  // The erase is a phase of its own in the progress: it starts at 0 of the 3 originals, and no
  // event after it claims the encryption is still running.
  std::lock_guard l(events.mu);
  auto erasing = std::find_if(events.seen.begin(), events.seen.end(),
                              [](const kestrav::ProgressEvent& e) { return e.stage == "erasing"; });
  ASSERT_NE(erasing, events.seen.end());
  EXPECT_EQ(erasing->processed_files, 0u);
  EXPECT_EQ(erasing->total_files, 3u);
  EXPECT_EQ(erasing->task_id, "encfolder-1");
  for (auto e = erasing; e != events.seen.end(); ++e) {
    EXPECT_TRUE(e->stage == "erasing" || e->stage == "done") << e->stage;
  }
}

// A file with another name: the encrypted file is written, the erase refused, and the answer
// says both.
TEST(EncryptorOutputs, AnEraseRefusedAfterTheCommitSaysWhatWasMade) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  write_file(t / "report.pdf", "shared content");
  fs::create_hard_link(t / "report.pdf", t / "second-name.pdf");
  const std::string output = (t / "report.pdf.enc").string();
  auto single = p.call_json("encrypt_file",
                            {{"request", {{"path", (t / "report.pdf").string()}, {"password", "pw"}, {"secure_erase", true}}}});
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error(),
            "NOT_ERASED: encrypted to " + output + "; the original was not erased: it has other names (2 names)");
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ(read_file(t / "report.pdf"), "shared content");

  auto batch = p.call_json("encrypt_batch", {{"request",
                                              {{"paths", {(t / "report.pdf").string()}},
                                               {"password", "pw"},
                                               {"secure_erase", true},
                                               {"task_id", "enc-names"}}}});
  ASSERT_TRUE(batch.ok()) << batch.raw;
  EXPECT_EQ(batch.value["encrypted"], 0);
  EXPECT_EQ(batch.value["errors"][0], "NOT_ERASED: encrypted to " + (t / "report.pdf_1.enc").string() +
                                          "; the original was not erased: it has other names (2 names)");

}

// A folder whose erase is refused for what it holds (a protected file, files with other names):
// the archive is made, nothing in the folder is touched, and the answer names each of those
// files with its reason, not the folder.
TEST(EncryptorOutputs, AFolderEraseRefusedNamesEachFileItKept) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const fs::path photos = t / "photos";
  fs::create_directories(photos / "trip");
  write_file(t / "elsewhere.pdf", "shared content");
  fs::create_hard_link(t / "elsewhere.pdf", photos / "a-second-name.pdf");
  fs::create_hard_link(t / "elsewhere.pdf", photos / "trip" / "a-third-name.pdf");
  write_file(photos / "kept.jpg", "protected");
  write_file(photos / "plain.txt", "plain");
  auto added = p.call_json("diskguard_protect_add", {{"paths", {(photos / "kept.jpg").string()}}});
  ASSERT_TRUE(added.ok()) << added.raw;
  auto folder = p.call_json("encrypt_folder", {{"request",
                                                {{"path", photos.string()},
                                                 {"password", "pw"},
                                                 {"secure_erase", true},
                                                 {"task_id", "encfolder-names"}}}});
  ASSERT_TRUE(folder.ok()) << folder.raw;
  const std::string output = (t / "photos.zip.enc").string();
  EXPECT_EQ(folder.value["output_path"], output);
  const TJson& erase = folder.value["erase"];
  EXPECT_EQ(erase["refused"], true);
  EXPECT_EQ(erase["complete"], false);
  EXPECT_EQ(erase["erased"], 0);
  EXPECT_EQ(erase["staying"], 4);
  const std::vector<std::pair<std::string, std::string>> named = {
      {(photos / "a-second-name.pdf").string(), "it has other names (3 names)"},
      {(photos / "kept.jpg").string(), "protected"},
      {(photos / "trip" / "a-third-name.pdf").string(), "it has other names (3 names)"},
  };
  std::vector<std::pair<std::string, std::string>> left;
  for (const auto& entry : erase["left"]) left.emplace_back(entry["path"].get<std::string>(), entry["reason"].get<std::string>());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, named);
  std::string note = folder.value["note"];
  EXPECT_THAT(note, ::testing::StartsWith("the archive " + output +
                                          " is complete; the folder was not erased, nothing in it was touched: "));
  for (const auto& [path, reason] : named) EXPECT_THAT(note, HasSubstr(path + " (" + reason + ")"));
  EXPECT_THAT(note, Not(HasSubstr(photos.string() + " (")));
  for (const char* name : {"a-second-name.pdf", "kept.jpg", "plain.txt", "trip/a-third-name.pdf"}) {
    EXPECT_TRUE(fs::exists(photos / name)) << name;
  }
  EXPECT_EQ(read_file(photos / "plain.txt"), "plain");
  EXPECT_EQ(archive_of(t / "photos.zip.enc", t.path()).size(), 4u);
  // The activity row says the same.
  auto rows = encryptor_rows(p);
  ASSERT_FALSE(rows.empty());
  EXPECT_THAT(rows.back().detail, HasSubstr(note));

  // A protected folder itself is refused before anything is written.
  auto whole = p.call_json("diskguard_protect_add", {{"paths", {(photos / "trip").string()}}});
  ASSERT_TRUE(whole.ok()) << whole.raw;
  auto refused = p.call_json("encrypt_folder", {{"request",
                                                 {{"path", (photos / "trip").string()},
                                                  {"password", "pw"},
                                                  {"secure_erase", true},
                                                  {"task_id", "encfolder-trip"}}}});
  EXPECT_EQ(refused.error(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (photos / "trip").string());
  EXPECT_FALSE(fs::exists(photos / "trip.zip.enc"));
}

// A pass that fails once the file has its hidden name: nothing overwritten stands under the
// user's name; the hidden file and its note stay, and finishing from the note erases it.
TEST(EncryptorErase, AFailedPassLeavesOnlyTheHiddenFileWhichIsFinishedLater) {
  ScratchDir notes;
  enc::set_erase_note_folder(notes.path());
  ScratchDir t;
  write_file(t / "f", std::string(3000, 'x'));
  enc::EraseIo io;
  int writes = 0;
  io.write = [&writes](const platform::File& f, std::span<const std::byte> data) -> platform::SysResult<void> {
    if (writes++ == 1) return std::unexpected(platform::errno_code(EIO));
    return platform::write_all(f, data);
  };
  auto r = enc::secure_erase_file(t / "f", io);
  ASSERT_FALSE(r);
  auto hidden = hidden_erases_below(t.path());
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(r.error(), "overwrite pass 1: " + os_text(EIO) + "; the partly overwritten file is kept as " +
                           hidden[0].string() + ", and its erase is finished when the program starts next");
  EXPECT_FALSE(fs::exists(t / "f"));
  EXPECT_EQ(read_file(hidden[0]), std::string(3000, '\0'));
  EXPECT_EQ(names_in(notes.path()).size(), 1u);

  // A file of that form the erase did not make is no business of the finishing.
  write_file(t / ".kestrav-erase.1-1.part", "not ours");
  EXPECT_EQ(enc::finish_interrupted_erases().finished, 1u);
  EXPECT_TRUE(names_in(notes.path()).empty());
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{".kestrav-erase.1-1.part"});
  EXPECT_EQ(read_file(t / ".kestrav-erase.1-1.part"), "not ours");
  enc::set_erase_note_folder(std::nullopt);
}

// Killed in the middle of an erase (after a pass of a file): the user's name holds nothing, the
// encrypted file is whole, and the next start finishes the hidden file; a retry finds nothing
// to encrypt again and replaces nothing.
TEST(EncryptorCrash, AKillDuringTheEraseLeavesNoOverwrittenFileUnderTheUsersName) {
  struct Case {
    std::string fault;
    bool folder;
  };
  for (const Case& c : {Case{"erase-pass-done:1", false}, Case{"erase-hidden:1", false}, Case{"erase-pass-done:5", true}}) {
    SCOPED_TRACE(c.fault);
    ScratchDir root;
    ScratchDir t;
    const std::string original = kestrav::testing::pattern_bytes(2 * 1024 * 1024 + 17, 7);
    const fs::path photos = t / "photos";
    fs::create_directories(photos);
    for (int i = 0; i < 3; ++i) write_file(photos / fmt::format("f{}.bin", i), original + std::to_string(i));
    const fs::path single = photos / "f0.bin";
    fs::path data_dir;
    {
      kestrav::testing::ProgramOptions o;
      o.env["KESTRAV_FAULT_POINT"] = c.fault;
      Program killed(o, root.path());
      ASSERT_TRUE(killed.ready()) << killed.stderr_text();
      data_dir = killed.data_dir();
      if (c.folder) {
        (void)killed.call_json("encrypt_folder", {{"request",
                                                   {{"path", photos.string()},
                                                    {"password", "pw"},
                                                    {"secure_erase", true},
                                                    {"task_id", "encfolder-kill"}}}});
      } else {
        (void)killed.call_json("encrypt_file",
                               {{"request", {{"path", single.string()}, {"password", "pw"}, {"secure_erase", true}}}});
      }
      ASSERT_EQ(killed.wait_exit(60), platform::kFaultPointExitStatus);
    }
    // From outside, right after the kill: no overwritten bytes under any of the user's names.
    int standing = 0;
    for (int i = 0; i < 3; ++i) {
      const fs::path f = photos / fmt::format("f{}.bin", i);
      if (!fs::exists(f)) continue;
      ++standing;
      EXPECT_EQ(read_file(f), original + std::to_string(i)) << f;
    }
    // The folder: one file erased, one hidden, one untouched; the file: only it is hidden.
    EXPECT_EQ(standing, c.folder ? 1 : 2);
    if (!c.folder) {
      EXPECT_FALSE(fs::exists(single));
    }
    ASSERT_EQ(hidden_erases_below(t.path()).size(), 1u);
    EXPECT_EQ(names_in(data_dir / "erases").size(), 1u);
    if (c.folder) {
      auto files = archive_of(t / "photos.zip.enc", t.path());
      ASSERT_EQ(files.size(), 3u);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(files[fmt::format("f{}.bin", i)], original + std::to_string(i));
    } else {
      auto decoded = python_codec("dec", t / "photos" / "f0.bin.enc", "pw", t / "plain");
      ASSERT_EQ(decoded.status, 0) << decoded.output;
      EXPECT_EQ(read_file(t / "plain"), original + "0");
    }

    Program again({}, root.path());
    ASSERT_TRUE(again.ready()) << again.stderr_text();
    EXPECT_TRUE(eventually([&] { return hidden_erases_below(t.path()).empty(); }));
    EXPECT_TRUE(eventually([&] { return names_in(data_dir / "erases").empty(); }));
    // The retry a user makes replaces nothing: the file is gone, and the folder's new archive
    // takes a name of its own.
    if (!c.folder) {
      auto retry = again.call_json(
          "encrypt_file", {{"request", {{"path", single.string()}, {"password", "pw"}, {"secure_erase", true}}}});
      EXPECT_EQ(retry.error(), "PATH_NOT_FOUND: " + single.string());
    } else {
      const std::string archive = read_file(t / "photos.zip.enc");
      auto retry = again.call_json("encrypt_folder", {{"request",
                                                       {{"path", photos.string()},
                                                        {"password", "pw"},
                                                        {"secure_erase", false},
                                                        {"task_id", "encfolder-retry"}}}});
      ASSERT_TRUE(retry.ok()) << retry.raw;
      EXPECT_EQ(retry.value["output_path"], (t / "photos.zip_1.enc").string());
      EXPECT_EQ(read_file(t / "photos.zip.enc"), archive);
    }
  }
}

// The source saved anew under its name between the commit and the erase (same length, same
// time): the new file is not in the encrypted file, so it stays, and the answer says why.
TEST(EncryptorOutputs, ASourceMadeAgainAfterTheReadIsNotErased) {
  ScratchDir t;
  const fs::path source = t / "report.pdf";
  write_file(source, "what was read");
  bool told_apart = false;
  AtPause again("encrypt-erase-start", [&] { told_apart = make_again(source, "saved anew!!!"); });
  auto out = enc::encrypt_one(source.string(), secret("pw"), true, enc::Flavor::single);
  if (!told_apart) GTEST_SKIP() << "this file system hands the inode out again and keeps no birth times";
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "NOT_ERASED: encrypted to " + source.string() +
                             ".enc; the original was not erased: it changed after it was read for the encryption");
  EXPECT_EQ(read_file(source), "saved anew!!!");
  auto back = enc::decrypt_one(source.string() + ".enc", secret("pw"), t / "back", enc::Flavor::single);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(t / "back"), "what was read");
}

// ---- Interrupted erases whose file is away at the start ----

namespace {

// An image of a file system of its own on a loop device kept for the life of the object (so that
// the file system has the same device number each time), mounted at `point` while the test
// wants it there.
class LoopVolume {
 public:
  // `mkfs`: the command that makes the image, the image's path appended.
  static std::optional<LoopVolume> make(const fs::path& holder, std::vector<std::string> mkfs, int size_mib) {
    if (::geteuid() != 0) return std::nullopt;
    LoopVolume v;
    const fs::path image = holder / "image";
    v.point_ = holder / "m";
    fs::create_directories(v.point_);
    if (run_command({"truncate", "-s", std::to_string(size_mib) + "M", image.string()}).status != 0) return std::nullopt;
    mkfs.push_back(image.string());
    if (run_command(mkfs).status != 0) return std::nullopt;
    auto attached = run_command({"losetup", "-f", "--show", image.string()});
    if (attached.status != 0) return std::nullopt;
    v.device_ = attached.output.substr(0, attached.output.find('\n'));
    if (!v.mount()) return std::nullopt;
    return v;
  }
  LoopVolume(LoopVolume&& other) noexcept
      : device_(std::move(other.device_)), point_(std::move(other.point_)), mounted_(other.mounted_) {
    other.device_.clear();
    other.mounted_ = false;
  }
  ~LoopVolume() {
    unmount();
    if (!device_.empty()) (void)run_command({"losetup", "-d", device_});
  }
  bool mount() {
    mounted_ = run_command({"mount", device_, point_.string()}).status == 0;
    return mounted_;
  }
  bool unmount() {
    if (!mounted_) return true;
    mounted_ = run_command({"umount", point_.string()}).status != 0;
    return !mounted_;
  }
  const fs::path& point() const { return point_; }

 private:
  LoopVolume() = default;
  std::string device_;
  fs::path point_;
  bool mounted_ = false;
};

// The rows the starts wrote for the erases they could not finish.
std::vector<Row> pending_erase_rows(const Program& p) {
  std::vector<Row> out;
  for (auto& row : encryptor_rows(p)) {
    if (row.action == "finish_erase") out.push_back(std::move(row));
  }
  return out;
}

// Encrypts `file` with the erase and kills the program once the file has its hidden name.
// Answers the hidden file's path (empty when the kill did not come there).
fs::path kill_once_hidden(const fs::path& root, const fs::path& file) {
  kestrav::testing::ProgramOptions o;
  o.env["KESTRAV_FAULT_POINT"] = "erase-hidden:1";
  Program killed(o, root);
  if (!killed.ready()) return {};
  (void)killed.call_json("encrypt_file",
                         {{"request", {{"path", file.string()}, {"password", "pw"}, {"secure_erase", true}}}});
  if (killed.wait_exit(60) != platform::kFaultPointExitStatus) return {};
  auto hidden = hidden_erases_below(file.parent_path());
  return hidden.size() == 1 ? hidden[0] : fs::path();
}

}  // namespace

// A note stays while its file cannot be reached, and says so once per start; it goes only when
// its folder (the very one, not another made under its path) was opened and the hidden name is
// gone or holds another file. A hidden file whose
// size is no longer the recorded one is another file (a number handed out again where the file
// system keeps no birth times); a note written before sizes were recorded is still finished.
TEST(EncryptorErase, ANoteLastsUntilItsEraseIsDoneOrProvenNotNeeded) {
  ScratchDir notes;
  enc::set_erase_note_folder(notes.path());
  ScratchDir t;
  auto interrupted = [&](const fs::path& file, const std::string& content) -> fs::path {
    fs::create_directories(file.parent_path());
    write_file(file, content);
    enc::EraseIo io;
    int writes = 0;
    io.write = [&writes](const platform::File& f, std::span<const std::byte> data) -> platform::SysResult<void> {
      if (writes++ == 1) return std::unexpected(platform::errno_code(EIO));
      return platform::write_all(f, data);
    };
    EXPECT_FALSE(enc::secure_erase_file(file, io));
    auto hidden = hidden_erases_below(file.parent_path());
    return hidden.size() == 1 ? hidden[0] : fs::path();
  };

  // The folder away: kept, with the hidden file and the reason named; back: finished.
  const fs::path hidden = interrupted(t / "photos" / "f", std::string(3000, 'x'));
  ASSERT_FALSE(hidden.empty());
  fs::rename(t / "photos", t / "moved");
  for (int start = 0; start < 2; ++start) {
    auto away = enc::finish_interrupted_erases();
    EXPECT_EQ(away.finished, 0u);
    ASSERT_EQ(away.kept.size(), 1u);
    EXPECT_EQ(away.kept[0].hidden, hidden.string());
    EXPECT_EQ(away.kept[0].reason, "its folder " + (t / "photos").string() + " cannot be opened (" + os_text(ENOENT) + ")");
    EXPECT_EQ(names_in(notes.path()).size(), 1u);
  }
  EXPECT_EQ(read_file(t / "moved" / hidden.filename()), std::string(3000, '\0'));
  // Another folder made under the path, empty or holding a file under the hidden name: kept,
  // and nothing in it touched.
  fs::create_directories(t / "photos");
  for (int start = 0; start < 2; ++start) {
    if (start == 1) write_file(hidden, std::string(3000, 'u'));
    auto other = enc::finish_interrupted_erases();
    EXPECT_EQ(other.finished, 0u);
    ASSERT_EQ(other.kept.size(), 1u);
    EXPECT_EQ(other.kept[0].hidden, hidden.string());
    EXPECT_EQ(other.kept[0].reason, "its folder " + (t / "photos").string() + " is another folder now");
    EXPECT_EQ(names_in(notes.path()).size(), 1u);
  }
  EXPECT_EQ(read_file(hidden), std::string(3000, 'u'));
  fs::remove_all(t / "photos");
  fs::rename(t / "moved", t / "photos");
  auto back = enc::finish_interrupted_erases();
  EXPECT_EQ(back.finished, 1u);
  EXPECT_TRUE(back.kept.empty());
  EXPECT_TRUE(names_in(notes.path()).empty());
  EXPECT_TRUE(names_in(t / "photos").empty());

  // The same inode under the hidden name with another size: dropped, and the file stays whole.
  const fs::path other = interrupted(t / "other" / "f", std::string(3000, 'y'));
  ASSERT_FALSE(other.empty());
  fs::resize_file(other, 100);
  auto resized = enc::finish_interrupted_erases();
  EXPECT_EQ(resized.finished, 0u);
  EXPECT_TRUE(resized.kept.empty());
  EXPECT_TRUE(names_in(notes.path()).empty());
  EXPECT_EQ(read_file(other), std::string(100, '\0'));

  // Notes written by earlier versions (without the folder's identity and the generation, and the
  // earliest without the size) are finished on what they hold.
  const std::vector<std::string> newer = {"folder_btime_nsec", "folder_btime_sec", "folder_dev", "folder_ino",
                                          "generation"};
  for (bool without_size : {false, true}) {
    SCOPED_TRACE(without_size);
    const fs::path old = interrupted(t / "old" / "f", std::string(3000, 'z'));
    ASSERT_FALSE(old.empty());
    const auto note_names = names_in(notes.path());
    ASSERT_EQ(note_names.size(), 1u);
    auto note = TJson::parse(read_file(notes / note_names[0]));
    ASSERT_EQ(note["size"], 3000);
    EXPECT_TRUE(note.contains("folder_dev") && note.contains("folder_ino"));
    for (const auto& key : newer) note.erase(key);
    if (without_size) note.erase("size");
    write_file(notes / note_names[0], note.dump());
    EXPECT_EQ(enc::finish_interrupted_erases().finished, 1u);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(names_in(notes.path()).empty());
  }
  enc::set_erase_note_folder(std::nullopt);
}

// The recovery at start runs beside the first commands: the note of an erase this process is
// making is left to that erase, which then ends as usual.
TEST(EncryptorErase, TheRecoveryLeavesTheNotesOfThisProcesssOwnErases) {
  ScratchDir notes;
  enc::set_erase_note_folder(notes.path());
  ScratchDir t;
  write_file(t / "f", std::string(3000, 'x'));
  std::optional<enc::EraseRecovery> meanwhile;
  std::size_t notes_then = 0;
  {
    AtPause at("erase-between-passes", [&] {
      notes_then = names_in(notes.path()).size();
      meanwhile = enc::finish_interrupted_erases();
    });
    ASSERT_TRUE(enc::secure_erase_file(t / "f"));
  }
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(notes_then, 1u);
  EXPECT_EQ(meanwhile->finished, 0u);
  EXPECT_TRUE(meanwhile->kept.empty());
  EXPECT_TRUE(names_in(t.path()).empty());
  EXPECT_TRUE(names_in(notes.path()).empty());
  enc::set_erase_note_folder(std::nullopt);
}

// Killed once the file had its hidden name, then started while the file's folder is away: the
// first time moved elsewhere by the user, the second time on a drive that is not mounted (the
// file in the drive's own top folder, so that the empty mount point is there to be opened).
// Each start says in the activity log which hidden file still holds the data and why; the start
// after the folder is back finishes the erase.
TEST(EncryptorCrash, AnEraseWhoseFolderIsAwayAtTheStartIsFinishedOnceItIsBack) {
  ScratchDir holder;
  auto volume = LoopVolume::make(holder.path(), {"mkfs.ext4", "-q", "-F"}, 16);
  struct Case {
    std::string name;
    fs::path folder;
    std::function<bool()> away, back;
    std::string reason;
  };
  ScratchDir t;
  std::vector<Case> cases = {
      {"moved", t / "photos", [&] { fs::rename(t / "photos", t / "moved"); return true; },
       [&] { fs::rename(t / "moved", t / "photos"); return true; },
       "its folder " + (t / "photos").string() + " cannot be opened (" + os_text(ENOENT) + ")"},
  };
  if (volume) {
    cases.push_back({"unmounted", volume->point(), [&] { return volume->unmount(); }, [&] { return volume->mount(); },
                     "its folder " + volume->point().string() +
                         " is on another device than the file was (its drive may not be mounted)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    fs::create_directories(c.folder);
    const fs::path file = c.folder / "diary.txt";
    const std::string original = kestrav::testing::pattern_bytes(200 * 1024, 3);
    write_file(file, original);
    const fs::path hidden = kill_once_hidden(root.path(), file);
    ASSERT_FALSE(hidden.empty());
    ASSERT_TRUE(c.away());
    fs::path data_dir;
    for (int start = 1; start <= 2; ++start) {
      Program away({}, root.path());
      ASSERT_TRUE(away.ready()) << away.stderr_text();
      data_dir = away.data_dir();
      ASSERT_TRUE(eventually([&] { return pending_erase_rows(away).size() == static_cast<std::size_t>(start); }));
      const Row row = pending_erase_rows(away).back();
      EXPECT_EQ(row.detail, hidden.string());
      EXPECT_EQ(row.success, 0);
      EXPECT_EQ(row.error, "ERASE_PENDING: " + hidden.string() +
                               " still holds the data of an interrupted erase; it could not be reached: " + c.reason +
                               "; the erase is tried again at the next start");
      EXPECT_EQ(names_in(data_dir / "erases").size(), 1u);
      EXPECT_EQ(away.terminate(), 0);
    }
    ASSERT_TRUE(c.back());
    EXPECT_EQ(read_file(hidden), original);
    Program again({}, root.path());
    ASSERT_TRUE(again.ready()) << again.stderr_text();
    EXPECT_TRUE(eventually([&] { return !fs::exists(hidden) && names_in(data_dir / "erases").empty(); }));
    EXPECT_EQ(pending_erase_rows(again).size(), 2u);
    EXPECT_TRUE(fs::exists(file.string() + ".enc"));
    EXPECT_FALSE(fs::exists(file));
  }
  if (!volume) GTEST_SKIP() << "the unmounted drive needs root and loop mounts";
}

// Killed once the file had its hidden name; then the folder is moved away and a new folder made
// under its path, holding a file of the user's under the hidden name, as long as the original.
// The start keeps the note and says so (the hidden file, and that its folder is another one
// now); nothing in the new folder is touched. Once the folder is back, the next start erases it.
TEST(EncryptorCrash, AnEraseWhoseFolderIsAnotherFolderNowKeepsItsNote) {
  ScratchDir root;
  ScratchDir t;
  const fs::path photos = t / "photos";
  fs::create_directories(photos);
  const fs::path file = photos / "diary.txt";
  const std::string original = kestrav::testing::pattern_bytes(200 * 1024, 9);
  write_file(file, original);
  const fs::path hidden = kill_once_hidden(root.path(), file);
  ASSERT_FALSE(hidden.empty());
  fs::rename(photos, t / "moved");
  fs::create_directories(photos);
  const std::string users = kestrav::testing::pattern_bytes(original.size(), 4);
  write_file(hidden, users);
  const std::string expected_error =
      "ERASE_PENDING: " + hidden.string() +
      " still holds the data of an interrupted erase; it could not be reached: " + "its folder " + photos.string() +
      " is another folder now; the erase is tried again at the next start";
  fs::path data_dir;
  {
    Program p({}, root.path());
    ASSERT_TRUE(p.ready()) << p.stderr_text();
    data_dir = p.data_dir();
    ASSERT_TRUE(eventually([&] { return pending_erase_rows(p).size() == 1u; }));
    const Row row = pending_erase_rows(p).back();
    EXPECT_EQ(row.detail, hidden.string());
    EXPECT_EQ(row.success, 0);
    EXPECT_EQ(row.error, expected_error);
    EXPECT_EQ(names_in(data_dir / "erases").size(), 1u);
    EXPECT_EQ(p.terminate(), 0);
  }
  EXPECT_EQ(read_file(hidden), users);
  EXPECT_EQ(read_file(t / "moved" / hidden.filename()), original);

  fs::rename(photos, t / "new");
  fs::rename(t / "moved", photos);
  Program again({}, root.path());
  ASSERT_TRUE(again.ready()) << again.stderr_text();
  EXPECT_TRUE(eventually([&] { return !fs::exists(hidden) && names_in(data_dir / "erases").empty(); }));
  EXPECT_EQ(pending_erase_rows(again).size(), 1u);
  EXPECT_EQ(names_in(photos), std::vector<std::string>{"diary.txt.enc"});
  EXPECT_EQ(read_file(t / "new" / hidden.filename()), users);
}

// Where the file system keeps no birth times (ext2 with 128-byte inodes) a file made under the
// hidden name after the leftover was removed gets its inode back: told apart by its size, or,
// with the same size and even the same last-write time, by the inode's generation number, it
// is not touched, and the note goes.
TEST(EncryptorCrash, ANewFileUnderTheHiddenNameWithoutBirthTimesIsNotTouched) {
  ScratchDir holder;
  auto volume = LoopVolume::make(holder.path(), {"mkfs.ext2", "-q", "-F", "-I", "128"}, 16);
  if (!volume) GTEST_SKIP() << "needs root and loop mounts";
  const std::size_t size = 64 * 1024;
  for (const std::string& made : {std::string("the user's new file"), kestrav::testing::pattern_bytes(size, 6)}) {
    SCOPED_TRACE(made.size());
    ScratchDir root;
    const fs::path file = volume->point() / "diary.txt";
    write_file(file, kestrav::testing::pattern_bytes(size, 5));
    const fs::path hidden = kill_once_hidden(root.path(), file);
    ASSERT_FALSE(hidden.empty());
    auto before = platform::stat_path(hidden, false);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->btime) << "this file system reports birth times";
    const auto when = fs::last_write_time(hidden);
    fs::remove(hidden);
    write_file(hidden, made);
    fs::last_write_time(hidden, when);
    auto after = platform::stat_path(hidden, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->ino, before->ino) << "the inode was not handed out again";

    Program again({}, root.path());
    ASSERT_TRUE(again.ready()) << again.stderr_text();
    EXPECT_TRUE(eventually([&] { return names_in(again.data_dir() / "erases").empty(); }));
    EXPECT_EQ(read_file(hidden), made);
    EXPECT_TRUE(pending_erase_rows(again).empty());
    EXPECT_EQ(again.terminate(), 0);
    fs::remove(hidden);
    fs::remove(file.string() + ".enc");
  }
}
