#pragma once
// Process-wide settings of the crypto library (OpenSSL, also under libcurl's https).

namespace kestrav::platform {

// Keeps OpenSSL's state for the whole life of the process: no clean-up at exit. By default
// OpenSSL frees its global state from an exit handler while the worker threads, which are never
// joined, may still be hashing or downloading, and it drops the thread-exit hook with it, so a
// worker that ends after that point (an idle one whose keep-alive ran out) leaves its thread's
// error and random state behind. Call it first thing, before anything uses OpenSSL.
void keep_crypto_library_until_exit();

}  // namespace kestrav::platform
