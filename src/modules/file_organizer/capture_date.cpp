// Capture dates: Exiv2 over a descriptor of ours, and a small reader of HEIF's Exif item.

#include "modules/file_organizer/capture_date.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

// Exiv2 0.27 hands out std::auto_ptr, which the C++ library marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "platform/file_ops.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace kestrav::file_organizer {

namespace {

// A read-only Exiv2 stream over an open descriptor. Reads use pread, so the descriptor's own
// flags (no access-time update) hold for everything Exiv2 reads.
class DescriptorIo : public Exiv2::BasicIo {
 public:
  // The descriptor is borrowed: nothing in this class closes it, so the opened file must outlive
  // the stream. The size is fixed here, and bytes appended to the file later are not read.
  DescriptorIo(int fd, std::size_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~DescriptorIo() override { munmap(); }

  // Opening only rewinds, since the descriptor is open already; isopen() is true throughout for
  // the same reason.
  int open() override {
    pos_ = 0;
    eof_ = false;
    return 0;
  }
  int close() override {
    munmap();
    return 0;
  }
  // The write calls report zero bytes and putb reports EOF, so nothing reaches the file through
  // this stream.
  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  Exiv2::DataBuf read(long count) override {
    Exiv2::DataBuf buf(count < 0 ? 0 : count);
    // The buffer is cut to what was really read, so near the end of the file the caller gets a
    // shorter one, not stale bytes.
    long got = read(buf.pData_, buf.size_);
    if (got < 0) throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    buf.size_ = got;
    return buf;
  }
  long read(Exiv2::byte* buf, long count) override {
    if (count <= 0) return 0;
    long total = 0;
    // pread may return less than asked, so the loop goes on until the count is met or the file
    // ends. With size 10, position 8 and count 4 it returns 2 and sets eof_. An interrupted call
    // is repeated; another error ends the loop with what was read so far.
    while (total < count && static_cast<std::size_t>(pos_) < size_) {
      ssize_t n = ::pread(fd_, buf + total, static_cast<std::size_t>(count - total), pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += n;
      pos_ += n;
    }
    if (total < count) eof_ = true;
    return total;
  }
  int getb() override {
    Exiv2::byte b = 0;
    return read(&b, 1) == 1 ? b : EOF;
  }
  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }
  int seek(long offset, Position from) override {
    long base = from == beg ? 0 : from == cur ? pos_ : static_cast<long>(size_);
    long target = base + offset;
    if (target < 0) return 1;
    // The position just past the last byte is allowed, anything beyond is not. For a file of 100
    // bytes, -10 from the end gives 90, while +1 from the end returns 1, sets eof_ and leaves the
    // position as it was.
    if (static_cast<std::size_t>(target) > size_) {
      eof_ = true;
      return 1;
    }
    pos_ = target;
    eof_ = false;
    return 0;
  }
  Exiv2::byte* mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "mmap");
    // A second call returns the same mapping, so there is one at most, and munmap() releases it
    // from close() or the destructor. Pointers handed out from it end there.
    if (map_) return map_;
    // A mapping of length zero is an error for the system call, so an empty file gives a null
    // pointer instead.
    if (size_ == 0) return nullptr;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, path_, std::strerror(errno), "mmap");
    map_ = static_cast<Exiv2::byte*>(p);
    return map_;
  }
  int munmap() override {
    if (map_) ::munmap(map_, size_);
    map_ = nullptr;
    return 0;
  }
  long tell() const override { return pos_; }
  std::size_t size() const override { return size_; }
  bool isopen() const override { return true; }
  int error() const override { return 0; }
  bool eof() const override { return eof_; }
  std::string path() const override { return path_; }

 private:
  int fd_;
  std::size_t size_;
  std::string path_;
  long pos_ = 0;
  bool eof_ = false;
  Exiv2::byte* map_ = nullptr;
};

// Must run before any other use of Exiv2 here. The XMP parser's set-up is global and not
// thread-safe, hence the once_flag; muting keeps the library's warnings about odd files off
// stderr.
void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

std::optional<std::string> date_text(const Exiv2::ExifData& exif) {
  auto pick = [&](const char* key) -> const Exiv2::Exifdatum* {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
  };
  // DateTime is asked for only when DateTimeOriginal is absent. A DateTimeOriginal that is present
  // but not text, or empty, gives nothing rather than falling through.
  const Exiv2::Exifdatum* field = pick("Exif.Photo.DateTimeOriginal");
  if (!field) field = pick("Exif.Image.DateTime");
  if (!field || field->typeId() != Exiv2::asciiString || field->count() == 0) return std::nullopt;
  std::string raw = field->toString();
  // The first of the value's NUL-separated strings.
  if (auto nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
  return std::string(text::trim_unicode_space(text::lossy_utf8(raw)));
}

// ---- HEIF ----

std::uint64_t be(const std::uint8_t* p, std::size_t n) {
  // Big-endian, as HEIF boxes store numbers: 00 00 01 2C gives 300. `n` is at most 8, and 0 gives
  // 0, which the item location code relies on for fields of width zero.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// All or nothing: true only when `length` bytes were read. A file that ends early gives false, and
// `out` must then not be used.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Box {
  // Points into the buffer that was parsed, so a Box is valid only while that buffer lives and is
  // not resized.
  std::string_view type;
  std::size_t body = 0;  // offset of the payload within the buffer
  std::size_t end = 0;   // one past the box
};

// The boxes in buf[begin, end), in order; stops at the first malformed one.
std::vector<Box> boxes_in(const std::vector<std::uint8_t>& buf, std::size_t begin, std::size_t end) {
  std::vector<Box> out;
  std::size_t pos = begin;
  while (pos + 8 <= end) {
    std::uint64_t size = be(&buf[pos], 4);
    std::size_t header = 8;
    // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes; size 0
    // means that the box runs to the end of its container.
    if (size == 1) {
      if (pos + 16 > end) break;
      size = be(&buf[pos + 8], 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // A size below the header would stop the walk from advancing or put the body past the end.
    // Comparing with `end - pos` rather than adding to `pos` keeps a huge 64-bit size from
    // wrapping around.
    if (size < header || size > end - pos) break;
    out.push_back(Box{std::string_view(reinterpret_cast<const char*>(&buf[pos + 4]), 4), pos + header,
                      pos + static_cast<std::size_t>(size)});
    pos += static_cast<std::size_t>(size);
  }
  return out;
}

// These two limits bound the memory that sizes written in the file can make this reader allocate.
constexpr std::uint64_t kMaxMetaBox = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxExifItem = 16 * 1024 * 1024;

// The Exif item's bytes of a HEIF file, or nothing.
std::optional<std::vector<std::uint8_t>> heif_exif_item(int fd, std::uint64_t file_size) {
  // Top-level boxes: find `meta` by reading each box header.
  std::uint64_t pos = 0;
  // Works in three steps: find the `meta` box and load it whole, look in its `iinf` for the id of
  // the item of type Exif, then look up that id in `iloc` and join the extents it lists.
  std::vector<std::uint8_t> head;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> meta;  // offset, size
  while (pos + 8 <= file_size) {
    // Sixteen bytes cover a 64-bit size as well. A box within the last 15 bytes of the file gets
    // only its plain 8-byte header, and claiming a 64-bit size there fails below.
    if (!read_at(fd, pos, 16 <= file_size - pos ? 16 : 8, head)) return std::nullopt;
    std::uint64_t size = be(head.data(), 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (head.size() < 16) return std::nullopt;
      size = be(head.data() + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = file_size - pos;
    }
    // Unlike boxes_in, which keeps the boxes before a malformed one, this ends the search, as
    // `meta` has not been found yet.
    if (size < header || size > file_size - pos) return std::nullopt;
    if (std::memcmp(head.data() + 4, "meta", 4) == 0) {
      meta = {pos, size};
      break;
    }
    pos += size;
  }
  if (!meta || meta->second > kMaxMetaBox) return std::nullopt;
  std::vector<std::uint8_t> buf;
  if (!read_at(fd, meta->first, static_cast<std::size_t>(meta->second), buf)) return std::nullopt;
  auto top = boxes_in(buf, 0, buf.size());
  if (top.empty() || top[0].type != "meta") return std::nullopt;
  const std::size_t meta_children = top[0].body + 4;  // full box: version and flags
  if (meta_children > top[0].end) return std::nullopt;

  std::optional<std::uint32_t> exif_id;
  const Box* iloc = nullptr;
  const Box* idat = nullptr;
  // iloc and idat point into this vector, and the boxes' types into `buf`, so neither may change
  // until the function returns.
  auto children = boxes_in(buf, meta_children, top[0].end);
  for (const auto& b : children) {
    if (b.type == "iloc") iloc = &b;
    if (b.type == "idat") idat = &b;
    if (b.type != "iinf" || b.body + 4 > b.end) continue;
    std::size_t p = b.body + 4;
    const std::uint8_t version = buf[b.body];
    // The count is 16 bits wide in version 0 and 32 bits after that. It is only skipped: the
    // entries are found by walking the boxes that follow it.
    p += version == 0 ? 2 : 4;  // entry count
    if (p > b.end) continue;
    for (const auto& infe : boxes_in(buf, p, b.end)) {
      if (infe.type != "infe" || infe.body + 4 > infe.end) continue;
      const std::uint8_t v = buf[infe.body];
      // Entries before version 2 have no four-character item type to compare.
      if (v < 2) continue;
      std::size_t q = infe.body + 4;
      const std::size_t id_size = v == 2 ? 2 : 4;
      // The id, two bytes of protection index and four bytes of type must all lie within the entry
      // before any of them is read.
      if (q + id_size + 2 + 4 > infe.end) continue;
      auto id = static_cast<std::uint32_t>(be(&buf[q], id_size));
      q += id_size + 2;  // the protection index
      if (std::memcmp(&buf[q], "Exif", 4) == 0) {
        exif_id = id;
        break;
      }
    }
  }
  if (!exif_id || !iloc) return std::nullopt;

  // iloc, versions 0 to 2.
  const std::size_t end = iloc->end;
  std::size_t p = iloc->body;
  // Checks against the current `p`, which it captures by reference, so each call must come before
  // the read it covers.
  auto need = [&](std::size_t n) { return p + n <= end; };
  if (!need(6)) return std::nullopt;
  const std::uint8_t version = buf[p];
  if (version > 2) return std::nullopt;
  p += 4;
  // Each half byte gives the width in bytes of a field below. 0x44 means 4-byte offsets and 4-byte
  // lengths; a following 0x40 means a 4-byte base and no index. In version 0 the last half is
  // reserved, so the index width is taken as 0.
  const std::size_t offset_size = buf[p] >> 4, length_size = buf[p] & 0xF;
  const std::size_t base_size = buf[p + 1] >> 4, index_size = version > 0 ? (buf[p + 1] & 0xF) : 0;
  p += 2;
  auto sized_ok = [](std::size_t n) { return n == 0 || n == 4 || n == 8; };
  if (!sized_ok(offset_size) || !sized_ok(length_size) || !sized_ok(base_size) || !sized_ok(index_size)) {
    return std::nullopt;
  }
  const std::size_t count_size = version < 2 ? 2 : 4;
  if (!need(count_size)) return std::nullopt;
  std::uint64_t items = be(&buf[p], count_size);
  p += count_size;
  // The count comes from the file and may be huge, but each pass checks the remaining bytes first,
  // so the loop ends with the box at the latest.
  for (std::uint64_t i = 0; i < items; ++i) {
    if (!need(count_size)) return std::nullopt;
    auto id = static_cast<std::uint32_t>(be(&buf[p], count_size));
    p += count_size;
    unsigned method = 0;
    if (version > 0) {
      if (!need(2)) return std::nullopt;
      // Where the offsets count from: 0 is the start of the file, 1 is the body of `idat`. Version
      // 0 has no such field and means the file.
      method = buf[p + 1] & 0xF;
      p += 2;
    }
    if (!need(2 + base_size + 2)) return std::nullopt;
    p += 2;  // data reference index
    std::uint64_t base = be(&buf[p], base_size);
    p += base_size;
    std::uint64_t extents = be(&buf[p], 2);
    p += 2;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    for (std::uint64_t e = 0; e < extents; ++e) {
      if (!need(index_size + offset_size + length_size)) return std::nullopt;
      p += index_size;
      std::uint64_t offset = be(&buf[p], offset_size);
      p += offset_size;
      std::uint64_t length = be(&buf[p], length_size);
      p += length_size;
      parts.emplace_back(offset, length);
    }
    // Entries vary in length, so those of other items have to be read through to reach the next
    // one.
    if (id != *exif_id) continue;
    if (method > 1) return std::nullopt;
    std::vector<std::uint8_t> item;
    for (auto [offset, length] : parts) {
      // `length` is checked by itself first, so that the sum with the size so far cannot wrap. The
      // limit holds for the joined item, not just for each extent.
      if (length == 0 || length > kMaxExifItem || item.size() + length > kMaxExifItem) return std::nullopt;
      if (base > UINT64_MAX - offset) return std::nullopt;
      std::uint64_t start = base + offset;
      std::vector<std::uint8_t> chunk;
      if (method == 0) {
        if (start > file_size || length > file_size - start) return std::nullopt;
        if (!read_at(fd, start, static_cast<std::size_t>(length), chunk)) return std::nullopt;
      } else {
        if (!idat) return std::nullopt;
        const std::uint64_t data_size = idat->end - idat->body;
        if (start > data_size || length > data_size - start) return std::nullopt;
        // Taken from the loaded `meta` box, without another read: with the body of `idat` at 200,
        // start 0 and length 100 copy bytes 200 to 299 of `buf`.
        auto from = buf.begin() + static_cast<std::ptrdiff_t>(idat->body + start);
        chunk.assign(from, from + static_cast<std::ptrdiff_t>(length));
      }
      item.insert(item.end(), chunk.begin(), chunk.end());
    }
    return item;
  }
  return std::nullopt;
}

std::optional<std::string> heif_date_text(int fd, std::uint64_t file_size) {
  auto item = heif_exif_item(fd, file_size);
  if (!item || item->size() < 4) return std::nullopt;
  // The item opens with a 4-byte count of the bytes between it and the TIFF header. With a count
  // of 6, for the usual "Exif" and two zero bytes, the TIFF data starts at byte 10.
  std::uint64_t skip = be(item->data(), 4);
  if (skip > item->size() - 4) return std::nullopt;
  const std::uint8_t* tiff = item->data() + 4 + skip;
  const std::size_t tiff_size = item->size() - 4 - static_cast<std::size_t>(skip);
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, tiff, static_cast<std::uint32_t>(tiff_size));
  return date_text(exif);
}

}  // namespace

std::optional<std::string> read_capture_text(const std::string& raw_path) {
  // Declared outside the try block so that it outlives the Exiv2 image, whose stream reads through
  // its descriptor.
  auto file = platform::open_for_reading(raw_path);
  if (!file) return std::nullopt;
  auto st = platform::stat_file(*file);
  if (!st) return std::nullopt;
  try {
    prepare_exiv2();
    std::vector<std::uint8_t> head;
    // The type of the first box lies at bytes 4 to 7. Once it says `ftyp`, the answer of the HEIF
    // reader is final; there is no second attempt through Exiv2.
    if (st->size >= 12 && read_at(file->fd(), 0, 12, head) && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
      return heif_date_text(file->fd(), st->size);
    }
    Exiv2::BasicIo::AutoPtr io(
        std::make_unique<DescriptorIo>(file->fd(), static_cast<std::size_t>(st->size), raw_path).release());
    // Takes over the stream and picks a reader by the file's content; an empty pointer means that
    // none fits. The fields are there only after readMetadata().
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    return date_text(image->exifData());
  } catch (const Exiv2::AnyError&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kestrav::file_organizer

#pragma GCC diagnostic pop
