#pragma once
// Where the programs under test and the source tree are. Every test file sees this header (the
// build includes it first), and only build_paths.cpp is compiled with the paths themselves, so
// that the text of every other test file, and with it the compiler cache's key, is the same in
// every checkout of the tree.

namespace kestrav::testing::build_paths {
const char* program();      // the kestrav executable of this build
const char* update_host();  // the updater's test host of this build
const char* source_dir();   // the root of the source tree
}  // namespace kestrav::testing::build_paths

#define KESTRAV_BINARY (::kestrav::testing::build_paths::program())
#define KESTRAV_UPDATE_HOST (::kestrav::testing::build_paths::update_host())
#define KESTRAV_SOURCE_DIR (::kestrav::testing::build_paths::source_dir())
