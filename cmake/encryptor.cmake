# File encryption: Argon2id from libargon2 and the ZIP writer from libarchive (AES-256-GCM and the
# random source come from OpenSSL and the system, already linked).
pkg_check_modules(KESTRAV_ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(KESTRAV_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(kestrav_core PUBLIC PkgConfig::KESTRAV_ARGON2 PkgConfig::KESTRAV_ARCHIVE)
