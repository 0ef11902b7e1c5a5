/*
 * Decodes minisign keys and signatures from text into fixed-size arrays and checks them with
 * OpenSSL's Ed25519. The parsers split the text into lines, decode the base64 lines and compare
 * exact lengths before copying bytes, so the verifying functions work on arrays of known size. A
 * full check needs both steps: verify_signature_envelope compares the key ids and covers the
 * trusted comment, verify_file_signature covers the file's content, and neither calls the other.
 * Failures come back as error texts.
 */
#include "shell/update_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace kestrav::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Maps a character to its six-bit value, for example 'b' to 27 and '0' to 52. Anything else gives
// -1, including '=', which the decoder has to handle before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a small text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line end adds no empty line:
  // "a\n" gives one line, while "a\n\nb" gives three.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `sig` must point to 64 bytes. The digest argument stays null because Ed25519 does its own
// hashing and takes the message in one call. A failed setup returns false just like a signature
// that doesn't match, and only a result of exactly 1 counts as valid, since OpenSSL may also
// return negative values.
bool ed25519_verify(const UpdatePublicKey& key, const unsigned char* sig, const unsigned char* message,
                    std::size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, message, size) == 1;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding is accepted only in the last two places of the last group. Elsewhere '=' is looked
      // up like any character and refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // Once a '=' was seen, only another '=' may follow, so "QQ=A" fails here.
      if (pad > 0) return std::unexpected(std::string("invalid base64 padding"));
      v[j] = base64_value(c);
      if (v[j] < 0) return std::unexpected(std::string("invalid base64 character"));
    }
    // Four six-bit values make 24 bits, and each '=' drops one byte from the end. "QUI=" has the
    // values 16, 20, 8 and a padding 0, which gives 0x414200; with one pad the bytes 0x41 and 0x42
    // are kept.
    unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out += static_cast<char>((triple >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(triple & 0xff);
  }
  return out;
}

std::expected<UpdatePublicKey, std::string> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(std::string("the public key is not a minisign public key"));
  }
  auto raw = decode_base64(lines[1]);
  // 42 bytes are the algorithm (2), the key id (8) and the key (32). The copies below rely on this
  // exact length to fill both arrays without running past them.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
  }
  UpdatePublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

// Two layers of base64 are undone: this call yields the file's text, and parse_public_key_file
// then decodes the key line inside it. A line end after the setting's value makes it fail, as the
// decoder accepts no blanks.
std::expected<UpdatePublicKey, std::string> parse_public_key_setting(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(std::string("the public key setting is not base64"));
  return parse_public_key_file(*file);
}

std::expected<UpdateSignature, std::string> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the update's signature is not a minisign signature"));
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are the algorithm (2), the key id (8) and the signature (64).
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the update's signature is malformed"));
  UpdateSignature sig;
  std::string_view alg(raw->data(), 2);
  // The two spellings differ only in case, and the choice decides whether the digest or the whole
  // file is verified later.
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg == "Ed") {
    sig.prehashed = false;
  } else {
    return std::unexpected(std::string("the update's signature uses an unknown algorithm"));
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(std::string("the update's global signature is malformed"));
  }
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::string out;
  // The id is stored with its lowest byte first, so it is printed from the last byte to the first:
  // 6C 66 D4 F7 4F AF 70 CD becomes CD70AF4FF7D4666C.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

std::expected<void, std::string> verify_signature_envelope(const UpdatePublicKey& key, const UpdateSignature& sig) {
  // Comparing the ids first lets a signature made with another key be reported by name, not merely
  // as invalid.
  if (CRYPTO_memcmp(key.key_id.data(), sig.key_id.data(), key.key_id.size()) != 0) {
    return std::unexpected(fmt::format("the update is signed with key {}, not with the updater's key {}",
                                       key_id_text(sig.key_id), key_id_text(key.key_id)));
  }
  // The signed message is rebuilt byte for byte: the 64 raw signature bytes followed directly by
  // the comment text, so a comment of 20 bytes gives 84.
  std::string covered(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  covered += sig.trusted_comment;
  if (!ed25519_verify(key, sig.global_signature.data(), reinterpret_cast<const unsigned char*>(covered.data()),
                      covered.size())) {
    return std::unexpected(std::string("the update's global signature is not valid"));
  }
  return {};
}

std::expected<void, std::string> verify_file_signature(const UpdatePublicKey& key, const UpdateSignature& sig,
                                                       const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  std::vector<unsigned char> message;
  if (sig.prehashed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
      return std::unexpected(std::string("BLAKE2b-512 is not available"));
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // The last read usually comes up short and sets the stream's fail state, yet its bytes still
      // count. A file of 100000 bytes arrives as 65536 and then 34464, after which the loop ends.
      if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file also stops the loop, so bad() is what tells a read error from a
    // normal end.
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
    message.resize(64);
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), message.data(), &size);
    message.resize(size);
  } else {
    // Without the digest the message is the file itself, and the one-call verification needs all
    // of it in memory.
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  }
  if (!ed25519_verify(key, sig.signature.data(), message.data(), message.size())) {
    return std::unexpected(std::string("the update's signature does not match the downloaded file"));
  }
  return {};
}

}  // namespace kestrav::shell
