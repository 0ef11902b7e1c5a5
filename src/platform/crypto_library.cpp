#include "platform/crypto_library.h"

#include <openssl/crypto.h>

namespace kestrav::platform {

void keep_crypto_library_until_exit() {
  // Only the first initialisation decides whether the exit handler is registered.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace kestrav::platform
