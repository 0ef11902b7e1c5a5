// The program as the update tests run it: the updater's endpoint, public key and trusted
// certificate authorities come from the environment, so that a test can serve its own signed
// release from 127.0.0.1. Built for the tests only and never installed.

#include <cstdlib>
#include <string>

#include "lib.h"
#include "shell/updater.h"

namespace {
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

int main(int argc, char** argv) {
  kestrav::shell::UpdaterSettings settings{env_or_empty("KESTRAV_TEST_UPDATER_ENDPOINT"),
                                           env_or_empty("KESTRAV_TEST_UPDATER_PUBKEY"),
                                           env_or_empty("KESTRAV_TEST_UPDATER_CA")};
  return kestrav::run(argc, argv, settings);
}
