// The test program keeps OpenSSL's state until exit, as the program does (platform/crypto_library.h):
// worker threads of the in-process tests may outlive main.
#include "platform/crypto_library.h"

namespace {
[[maybe_unused]] const bool crypto_kept = (kestrav::platform::keep_crypto_library_until_exit(), true);
}  // namespace
