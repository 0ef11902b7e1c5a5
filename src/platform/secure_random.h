#pragma once
// The operating system's cryptographically secure random source, with a seam for tests that
// need fixed nonces and salts.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kestrav::platform {

// Fills `out` with random bytes from getrandom(2). Fails with a short text when the source
// cannot deliver.
std::expected<void, std::string> fill_random(std::span<std::byte> out);

// Replaces the source for the whole process until reset with an empty function. Tests only.
using RandomSource = std::function<std::expected<void, std::string>(std::span<std::byte>)>;
void set_random_source_for_tests(RandomSource source);

}  // namespace kestrav::platform
