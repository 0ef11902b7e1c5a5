#pragma once
// Folder encryption: the folder is packed into a ZIP archive whose bytes are encrypted as they
// are made, straight into the durable temporary of "<folder>.zip.enc" beside the folder; the
// archive never lies anywhere in the clear, neither on disk nor whole in memory. The output
// never replaces a file: a taken name gives way to "<folder>.zip_1.enc", "_2" ...
//
// While it runs the job holds a claim on the folder and on the output's name: a second task on
// the same folder, a folder inside or around it, or the same output is refused before it reads
// anything. The packing records every entry it reads (its identity and, for a file, its size
// and time as read); the erase afterwards acts on that record alone (erase_recorded), so that a
// file that arrived or changed after packing stays, and is named in the answer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "async_task/claim_registry.h"
#include "async_task/task_registry.h"
#include "modules/encryptor/erase.h"
#include "modules/encryptor/format.h"
#include "modules/encryptor/messages.h"

namespace kestrav::encryptor {

struct FolderOutcome {
  std::string output_path;
  std::uint64_t original_size = 0;  // the packed files' total length
  std::uint64_t file_count = 0;
  // What the erase did, when one was asked for (it ran only once the archive was complete).
  std::optional<TreeOutcome> erase;
};

// Where the job's progress events go (the application's emitter, or a test's recorder).
using ProgressSink = std::function<void(const ProgressEvent&)>;

// The names derived from a folder path: trailing separators and "." components are dropped.
struct FolderNames {
  std::string folder_name;       // "folder" when the path has no final component
  std::filesystem::path parent;  // "." when it has none
  std::filesystem::path output;
};
FolderNames folder_names(const std::string& path);

// Counts the regular files below `folder` (links to files included, links to folders not).
std::uint64_t count_folder_files(const std::filesystem::path& folder);

struct FolderJob {
  std::string path;
  const SecretBuffer* password = nullptr;
  bool secure_erase = false;
  std::string task_id;
  CancelToken token;
  ProgressSink progress;
  std::uint64_t cap = kMaxSourceBytes;  // the largest archive accepted
  ClaimRegistry* claims = &ClaimRegistry::process();
  EraseIo erase_io;  // the stop flag is the token's
};

Outcome<FolderOutcome> encrypt_folder_job(const FolderJob& job);

}  // namespace kestrav::encryptor
