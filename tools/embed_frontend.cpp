// Build tool: turns the front-end build's output folder into one generated C++ table.
//
//   embed_frontend DIST_DIR OUTPUT_FILE
//
// Every file below DIST_DIR becomes an entry "/<relative path>" holding one brotli stream
// (quality 11, 22-bit window). In HTML files every inline style element gets the style-nonce
// placeholder as its nonce attribute and every inline script element the script-nonce
// placeholder; the inline scripts are hashed into the per-page table. Every JavaScript file is
// hashed over its bytes into the global list. OUTPUT_FILE is rewritten only when its content
// changes, so that an unchanged front-end rebuilds nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string compress(const std::string& bytes) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_attribute(std::string_view tag, std::string_view name) {
  std::string t = lower(tag);
  std::size_t at = 0;
  while ((at = t.find(name, at)) != std::string::npos) {
    char before = at == 0 ? ' ' : t[at - 1];
    std::size_t after = at + name.size();
    char next = after < t.size() ? t[after] : '>';
    bool starts = before == ' ' || before == '\t' || before == '\n' || before == '\r';
    bool ends = next == '=' || next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n';
    if (starts && ends) return true;
    at = after;
  }
  return false;
}

// Adds the nonce placeholders to the inline style and script elements of an HTML page and
// returns the hashes of its inline scripts.
std::vector<std::string> prepare_html(std::string& html) {
  std::vector<std::string> hashes;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::string l = lower(std::string_view(html).substr(pos));
    std::size_t s1 = l.find("<style");
    std::size_t s2 = l.find("<script");
    std::size_t rel = std::min(s1, s2);
    if (rel == std::string::npos) break;
    bool is_script = rel == s2;
    std::size_t open = pos + rel;
    std::size_t name_end = open + (is_script ? 7 : 6);
    char next = name_end < html.size() ? html[name_end] : '>';
    if (!(next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r')) {
      out.append(html, pos, name_end - pos);
      pos = name_end;
      continue;
    }
    std::size_t close = html.find('>', name_end);
    if (close == std::string::npos) break;
    std::string_view tag(html.data() + open, close + 1 - open);
    std::string end_tag = is_script ? "</script" : "</style";
    std::size_t content_end = lower(std::string_view(html).substr(close + 1)).find(end_tag);
    if (content_end == std::string::npos) break;
    content_end += close + 1;
    bool inline_element = !is_script || !has_attribute(tag, "src");
    out.append(html, pos, name_end - pos);
    if (inline_element && !has_attribute(tag, "nonce")) {
      out += " nonce=\"";
      out += is_script ? kestrav::shell::kScriptNoncePlaceholder : kestrav::shell::kStyleNoncePlaceholder;
      out += "\"";
    }
    out.append(html, name_end, content_end - name_end);
    if (is_script && inline_element) {
      std::string_view content(html.data() + close + 1, content_end - close - 1);
      hashes.push_back(sha256_source(content));
    }
    pos = content_end;
  }
  out.append(html, pos, std::string::npos);
  html = std::move(out);
  return hashes;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Entry {
  std::string path;
  std::string compressed;
  std::size_t decoded_size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_frontend DIST_DIR OUTPUT_FILE\n";
    return 2;
  }
  try {
    fs::path dist = argv[1];
    fs::path output = argv[2];
    if (!fs::is_regular_file(dist / "index.html")) {
      std::cerr << "embed_frontend: " << (dist / "index.html").string() << " is missing\n";
      return 1;
    }
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (e.is_regular_file()) paths.push_back(e.path());
    }
    std::vector<Entry> entries;
    std::vector<std::string> global_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    std::sort(paths.begin(), paths.end(), [&](const fs::path& a, const fs::path& b) {
      return fs::relative(a, dist).generic_string() < fs::relative(b, dist).generic_string();
    });
    for (const auto& p : paths) {
      std::string rel = "/" + fs::relative(p, dist).generic_string();
      std::string bytes = read_file(p);
      std::string ext = lower(p.extension().string());
      if (ext == ".html" || ext == ".htm") page_hashes.emplace_back(rel, prepare_html(bytes));
      if (ext == ".js" || ext == ".mjs") global_hashes.push_back(sha256_source(bytes));
      entries.push_back(Entry{rel, compress(bytes), bytes.size()});
    }

    std::string code;
    code += "// Generated by embed_frontend from the front-end build. Do not edit.\n#pragma once\n\n";
    code += "namespace kestrav::shell::generated {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      code += "// " + entries[i].path + ": " + std::to_string(entries[i].decoded_size) + " bytes, " +
              std::to_string(entries[i].compressed.size()) + " stored\n";
      code += "inline constexpr unsigned char kData" + std::to_string(i) + "[] = {";
      const auto& c = entries[i].compressed;
      for (std::size_t j = 0; j < c.size(); ++j) {
        if (j % 24 == 0) code += "\n  ";
        code += std::to_string(static_cast<unsigned char>(c[j]));
        code += ',';
      }
      code += "\n};\n";
    }
    code += "\ninline constexpr EmbeddedFile kFileArray[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      code += "  {" + cpp_string(entries[i].path) + ", kData" + std::to_string(i) + ", sizeof kData" +
              std::to_string(i) + "},\n";
    }
    code += "};\ninline constexpr std::span<const EmbeddedFile> kFiles{kFileArray};\n\n";
    if (global_hashes.empty()) {
      code += "inline constexpr std::span<const std::string_view> kGlobalScriptHashes{};\n";
    } else {
      code += "inline constexpr std::string_view kGlobalScriptHashArray[] = {\n";
      for (const auto& h : global_hashes) code += "  " + cpp_string(h) + ",\n";
      code += "};\ninline constexpr std::span<const std::string_view> kGlobalScriptHashes{kGlobalScriptHashArray};\n";
    }
    code += "\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
      if (page_hashes[i].second.empty()) continue;
      code += "inline constexpr std::string_view kPageHashes" + std::to_string(i) + "[] = {\n";
      for (const auto& h : page_hashes[i].second) code += "  " + cpp_string(h) + ",\n";
      code += "};\n";
    }
    if (page_hashes.empty()) {
      code += "inline constexpr std::span<const PageScriptHashes> kPageScriptHashes{};\n";
    } else {
      code += "inline constexpr PageScriptHashes kPageScriptHashArray[] = {\n";
      for (std::size_t i = 0; i < page_hashes.size(); ++i) {
        code += "  {" + cpp_string(page_hashes[i].first) + ", " +
                (page_hashes[i].second.empty() ? std::string("{}") : "kPageHashes" + std::to_string(i)) + "},\n";
      }
      code += "};\ninline constexpr std::span<const PageScriptHashes> kPageScriptHashes{kPageScriptHashArray};\n";
    }
    code += "\n}  // namespace kestrav::shell::generated\n";

    std::error_code ec;
    if (fs::exists(output, ec) && read_file(output) == code) return 0;
    fs::create_directories(output.parent_path(), ec);
    fs::path tmp = output;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << code;
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, output);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_frontend: " << e.what() << "\n";
    return 1;
  }
}
