// Serving of the embedded front-end files: path fallbacks, content types, per-response nonces
// and the completed content policy; and the table the build generated.

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app_context/app_context.h"
#include "shell/assets.h"

using namespace kestrav::shell;

namespace {

// Compresses a text as one complete stream, so that fixtures can hold the same kind of data that
// decode_brotli reads.
std::vector<unsigned char> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which is
  // why the buffer is cut to it afterwards.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Names are compared exactly, case included, and the first match wins. A missing header and an
// empty one both give an empty text.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// The sources of one directive of a policy text ("a x y; b z"), empty when it is absent.
std::vector<std::string> sources_of(const std::string& policy, const std::string& directive) {
  std::size_t start = 0;
  // start may equal the size when the text ends in "; ". substr still accepts that position and
  // gives an empty part, which yields no tokens.
  while (start <= policy.size()) {
    // For "a x y; b z" and directive "b", the first separator is at 5, so the next part starts at
    // 7 and is "b z"; its tokens are b and z, and the answer is just z.
    std::size_t end = policy.find("; ", start);
    std::string part = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < part.size()) {
      std::size_t j = part.find(' ', i);
      if (j == std::string::npos) j = part.size();
      // Skips the empty token that a doubled space would produce.
      if (j > i) tokens.push_back(part.substr(i, j - i));
      i = j + 1;
    }
    // The name itself is dropped. A directive that is present without sources thus gives the same
    // empty list as an absent one.
    if (!tokens.empty() && tokens[0] == directive) return {tokens.begin() + 1, tokens.end()};
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return {};
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // The 32 digest bytes become 4 * 11 = 44 Base64 characters, and one more byte is needed for the
  // terminating NUL that EVP_EncodeBlock writes. Its return value leaves the NUL out, so the
  // resize trims it.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, len)));
  return "'sha256-" + b64 + "'";
}

// A small file set of the shape the build produces.
class Fixture {
 public:
  // Without the page there is nothing left for unknown paths to fall back on, which is how the 404
  // answer is reached. The page hash list still names "/index.html" in that case.
  explicit Fixture(bool with_index = true) {
    add("/assets/app.js", "console.log('app');");
    add("/assets/app.css", "body{margin:0}");
    add("/about.html", "<p>about</p>");
    add("/docs/index.html", "<p>docs</p>");
    if (with_index) {
      // Three placeholders, two for styles and one for a script, so a served page must carry three
      // nonces.
      add("/index.html",
          "<html><head><style nonce=\"__KESTRAV_STYLE_NONCE__\">a{}</style>"
          "<style nonce=\"__KESTRAV_STYLE_NONCE__\">b{}</style>"
          "<script nonce=\"__KESTRAV_SCRIPT_NONCE__\">go()</script></head><body></body></html>");
    }
    add("/logo.svg", "<svg/>");
    data_.push_back(std::vector<unsigned char>{1, 2, 3, 4, 5});  // not a brotli stream
    paths_.push_back("/broken.js");
    // paths_ and data_ run in parallel, so an entry added to one needs its partner in the other.
    // The file entries are made only once both lists are complete, and they hold raw pointers into
    // data_, so the fixture must outlive any use of its set.
    for (std::size_t i = 0; i < data_.size(); ++i) {
      files_.push_back(EmbeddedFile{paths_[i], data_[i].data(), data_[i].size()});
    }
    set.files = files_;
    set.global_script_hashes = global_;
    set.page_script_hashes = pages_;
  }

  FrontendFileSet set;

 private:
  void add(std::string path, std::string_view text) {
    paths_.push_back(std::move(path));
    data_.push_back(brotli(text));
  }
  std::vector<std::string> paths_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<EmbeddedFile> files_;
  std::vector<std::string_view> global_ = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // Must stay declared before pages_: members are initialised in declaration order, and pages_ is
  // built from this list.
  std::vector<std::string_view> index_hashes_ = {"'sha256-PAGE'"};
  std::vector<PageScriptHashes> pages_ = {{"/index.html", index_hashes_}};
};

// Has a style-src to extend but no script-src, so one policy exercises both adding to a directive
// and creating one.
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'";

}  // namespace

TEST(Assets, PathsFallBackToThePage) {
  Fixture f;
  struct Case {
    std::string request, resolved;
  };
  // "/about" finds its .html file and "/docs" the index page of its folder, with or without the
  // final slash. A request lacking the leading slash is treated as if it had one. Whatever matches
  // nothing resolves to the page, even a missing script.
  for (const auto& c : std::vector<Case>{{"", "/index.html"},
                                         {"/", "/index.html"},
                                         {"/index.html", "/index.html"},
                                         {"/logo.svg", "/logo.svg"},
                                         {"/about", "/about.html"},
                                         {"/docs", "/docs/index.html"},
                                         {"/docs/", "/docs/index.html"},
                                         {"/launcher/settings", "/index.html"},
                                         {"/assets/missing.js", "/index.html"},
                                         {"logo.svg", "/logo.svg"}}) {
    EXPECT_EQ(resolve_asset_path(f.set, c.request), c.resolved) << c.request;
  }
  // The fallback is an ordinary 200 answer with the page's own type, not a redirect or an error.
  auto page = serve_asset(f.set, kPolicy, "/some/view");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<html>"), std::string::npos);

  Fixture without_page(false);
  auto missing = serve_asset(without_page.set, kPolicy, "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_type, "text/plain");
  EXPECT_EQ(missing.body, "asset not found: /nowhere");
}

TEST(Assets, ContentTypesFollowTheExtension) {
  struct Case {
    std::string path, type;
  };
  // The extension is matched without regard to case, as ".CSS" shows, and a path with no extension
  // gets the generic binary type.
  for (const auto& c : std::vector<Case>{{"/index.html", "text/html"},
                                         {"/assets/index-B95uJwOo.js", "text/javascript"},
                                         {"/assets/index.CSS", "text/css"},
                                         {"/logo.svg", "image/svg+xml"},
                                         {"/font.woff2", "font/woff2"},
                                         {"/blob", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  }
  Fixture f;
  auto js = serve_asset(f.set, kPolicy, "/assets/app.js");
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(js.body, "console.log('app');");
  EXPECT_TRUE(header(js, "Content-Security-Policy").empty()) << "only pages carry the policy";
  EXPECT_EQ(serve_asset(f.set, kPolicy, "/assets/app.css").body, "body{margin:0}");
}

TEST(Assets, EachPageAnswerHasFreshNoncesNamedInItsOwnPolicy) {
  Fixture f;
  // Kept outside the loop so that nonces are compared across answers too: two rounds of three must
  // give six different values.
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    auto r = serve_asset(f.set, kPolicy, "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("__KESTRAV_"), std::string::npos) << r.body;
    std::regex nonce_attr(R"re(nonce="([0-9]+)")re");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), nonce_attr), end; it != end; ++it) {
      nonces.push_back((*it)[1]);
    }
    // The attributes are collected in page order, so 0 and 1 belong to the styles and 2 to the
    // script. The checks below index by that order, hence the ASSERT.
    ASSERT_EQ(nonces.size(), 3u);
    for (const auto& n : nonces) {
      EXPECT_TRUE(seen.insert(n).second) << "nonce " << n << " used twice";
      // Twenty digits is the length of the largest unsigned 64-bit number in decimal.
      EXPECT_LE(n.size(), 20u);
    }
    std::string policy = header(r, "Content-Security-Policy");
    EXPECT_EQ(sources_of(policy, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'",
                                        "'nonce-" + nonces[1] + "'"}));
    // The policy had no script-src: it is created with 'self' first, then the global hashes, the
    // page's own hashes and its script nonces; the other directives stay as they were, in order.
    EXPECT_EQ(sources_of(policy, "script-src"),
              (std::vector<std::string>{"'self'", "'sha256-AAAA'", "'sha256-BBBB'", "'sha256-PAGE'",
                                        "'nonce-" + nonces[2] + "'"}));
    EXPECT_TRUE(policy.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-")) << policy;
    EXPECT_NE(policy.find("; connect-src 'self'; script-src 'self' "), std::string::npos) << policy;
  }
}

TEST(Assets, PolicyDirectivesAreCreatedOrExtended) {
  Fixture f;
  auto r = serve_asset(f.set, "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'", "/index.html");
  std::string policy = header(r, "Content-Security-Policy");
  auto style = sources_of(policy, "style-src");
  // The policy given here has no style-src, so one is created with 'self' and the page's two style
  // nonces, three sources in all. The 'none' of default-src is not carried over into it.
  ASSERT_EQ(style.size(), 3u) << policy;
  EXPECT_EQ(style[0], "'self'");
  auto script = sources_of(policy, "script-src");
  ASSERT_GE(script.size(), 3u);
  EXPECT_EQ(script[0], "'self'");
  EXPECT_EQ(script[1], "'wasm-unsafe-eval'");
  // Sources already in the directive keep their places, and the hashes are added after them.
  EXPECT_EQ(script[2], "'sha256-AAAA'");
}

TEST(Assets, DamagedStreamIsAnErrorNotAnEmptyFile) {
  Fixture f;
  auto r = serve_asset(f.set, kPolicy, "/broken.js");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("/broken.js"), std::string::npos);
  std::string error;
  auto good = brotli("hello");
  // Losing the last byte leaves the stream unfinished. The decoder must then return nothing and
  // set the error, which is what tells a damaged file from one that is really empty.
  good.pop_back();
  EXPECT_TRUE(decode_brotli(good.data(), good.size(), &error).empty());
  EXPECT_FALSE(error.empty());
}

TEST(Assets, TheBuiltTableHoldsThePageAndItsScriptHashes) {
  const auto& set = EMBEDDED_ASSETS;
  ASSERT_NE(set.find("/index.html"), nullptr);
  ASSERT_NE(set.find("/logo.svg"), nullptr);
  std::size_t scripts = 0;
  std::vector<std::string> expected_hashes;
  for (const auto& file : set.files) {
    EXPECT_TRUE(file.path.starts_with("/")) << file.path;
    std::string error;
    std::string bytes = decode_brotli(file.data, file.size, &error);
    EXPECT_TRUE(error.empty()) << file.path << ": " << error;
    if (file.path.ends_with(".js")) {
      ++scripts;
      // The hash is taken over the decompressed script, the bytes a browser would check, and not
      // over the stored stream.
      expected_hashes.push_back(sha256_source(bytes));
      EXPECT_EQ(file.path.rfind("/assets/", 0), 0u) << file.path;
    }
  }
  EXPECT_GE(scripts, 1u);
  // Compared as lists, so the generated hashes must follow the order of the script files in the
  // table, without extras or gaps.
  EXPECT_EQ(std::vector<std::string>(set.global_script_hashes.begin(), set.global_script_hashes.end()),
            expected_hashes);
  // 53 is the opening quote, the 7 characters of "sha256-", 44 of Base64 and the closing quote.
  for (auto h : set.global_script_hashes) EXPECT_EQ(h.size(), 53u) << h;
  EXPECT_TRUE(set.page_hashes("/index.html").empty()) << "the page has no inline script";

  // The page as served: its one inline style gets a nonce, its module script and style sheet
  // are the built ones, and the policy is the built-in one completed.
  auto page = serve_asset("/");
  ASSERT_EQ(page.status, 200);
  std::smatch m;
  // The match keeps iterators into page.body, so the body must stay unchanged while m is in use.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"re(<style nonce="([0-9]+)">)re"))) << page.body;
  EXPECT_TRUE(std::regex_search(page.body, std::regex(R"re(<script type="module" crossorigin src="/assets/[^"]+\.js">)re")));
  EXPECT_NE(page.body.find("<title>Kestrav</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);
  std::string policy = header(page, "Content-Security-Policy");
  std::string base = kestrav::app_context::built_in_content_policy_text();
  std::string with_nonce = base;
  // 15 is the length of 'unsafe-inline' with its quotes. The text is put back with the nonce
  // behind it, giving the built-in policy as it should look after its style-src was extended.
  with_nonce.replace(with_nonce.find("'unsafe-inline'"), 15, "'unsafe-inline' 'nonce-" + m[1].str() + "'");
  // The script-src is new to this policy, so it has to come after the last built-in directive.
  EXPECT_TRUE(policy.starts_with(with_nonce + "; script-src 'self' 'sha256-")) << policy;
}
