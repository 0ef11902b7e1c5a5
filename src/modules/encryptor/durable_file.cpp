/*
 * Finds a path's folder, turning the empty parent of "report.enc" into "." instead.
 */
#include "modules/encryptor/durable_file.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace kestrav::encryptor
