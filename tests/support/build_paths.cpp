/*
 * Turns the build's three path macros into functions, so callers link against the values.
 */
#include "support/build_paths.h"

namespace kestrav::testing::build_paths {
const char* program() { return KESTRAV_BUILT_PROGRAM; }
const char* update_host() { return KESTRAV_BUILT_UPDATE_HOST; }
const char* source_dir() { return KESTRAV_BUILT_SOURCE_DIR; }
}  // namespace kestrav::testing::build_paths
