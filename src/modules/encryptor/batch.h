#pragma once
// Batch encryption and decryption: one blocking job per file, run in chunks of at most eight,
// results taken in list order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "modules/encryptor/folder.h"
#include "modules/encryptor/format.h"

namespace kestrav::encryptor {

struct BatchResult {
  std::uint64_t succeeded = 0;
  std::vector<std::string> errors;
  // The output path of every item that succeeded, in list order.
  std::vector<std::string> outputs;
};

// Files that one item reads or writes, resolved, so that items touching the same file never
// share a chunk.
using TouchSet = std::vector<std::filesystem::path>;

struct BatchSpec {
  std::vector<std::string> paths;
  std::string task_id;
  std::string stage;  // "encrypting" or "decrypting"
  CancelToken token;
  ProgressSink progress;
  std::function<TouchSet(const std::string&)> touches;
  // The per-file job: the output path, or a failure text.
  std::function<Outcome<std::string>(const std::string&)> item;
};

// The chunk size: the logical processors, at most 8; 4 when the system reports none.
std::size_t batch_chunk_size();

BatchResult run_batch(const BatchSpec& spec);

// The resolved form of a path for clash checks: the folder resolved, the name kept.
std::filesystem::path resolved_for_clash(const std::filesystem::path& path);

}  // namespace kestrav::encryptor
