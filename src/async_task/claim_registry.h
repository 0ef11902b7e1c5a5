#pragma once
// Claims on paths while a long task works on them.
//
// A task that writes, erases or replaces files claims what it acts on before it reads anything:
// a folder with everything below it, or one file's name. A second claim that meets a held one
// (the same path, a path inside it, or a folder around it) is refused at once with the holder's
// description, so that two tasks never work on one file, one folder or one output at a time.
// A claim is released when its handle goes, whichever way the task ends.
//
// A short action that meets a held claim may wait for it instead (claim_waiting): the triggers of
// one rule take turns on a file that way, and a rule's action on a file inside a folder that an
// encryption is packing and erasing waits until that task is done.
//
// Paths are compared as given, component by component: callers pass resolved, absolute paths
// (platform::resolve_user_path / resolve_user_item), so that two spellings of one place meet.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrav {

class ClaimRegistry;

// The held claims of one task; releases them when it goes.
class Claim {
 public:
  Claim() = default;
  Claim(Claim&& other) noexcept : registry_(other.registry_), id_(other.id_) { other.registry_ = nullptr; }
  Claim& operator=(Claim&& other) noexcept;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() { release(); }
  void release();
  bool held() const { return registry_ != nullptr; }

 private:
  friend class ClaimRegistry;
  Claim(ClaimRegistry* registry, std::uint64_t id) : registry_(registry), id_(id) {}
  ClaimRegistry* registry_ = nullptr;
  std::uint64_t id_ = 0;
};

// What a refused claim met: the path that is held and who holds it.
struct ClaimConflict {
  std::filesystem::path wanted;
  std::filesystem::path held;
  std::string holder;
};

class ClaimRegistry {
 public:
  // Claims every path of `paths` for `holder` (a short description: "encrypt_folder /data/photos"),
  // all or none. A path meets a held one when either lies within the other.
  std::expected<Claim, ClaimConflict> claim(const std::vector<std::filesystem::path>& paths, std::string holder);
  // The same, waiting while any of `paths` meets a held claim: `waiting` is told what the claim
  // waits for when it must wait, and again whenever that changes (another holder, another path),
  // always outside the registry's lock; `cancelled` is asked every 50 ms meanwhile, and true gives
  // up (nothing then). All or nothing: a waiting claim holds no part, so two waiting claims never
  // wait on each other.
  std::optional<Claim> claim_waiting(const std::vector<std::filesystem::path>& paths, std::string holder,
                                     const std::function<void(const ClaimConflict&)>& waiting,
                                     const std::function<bool()>& cancelled);
  // The number of claims held (for tests).
  std::size_t size() const;

  // The one registry of this process, shared by every subsystem.
  static ClaimRegistry& process();

 private:
  friend class Claim;
  void release(std::uint64_t id);
  struct Held {
    std::uint64_t id;
    std::filesystem::path path;
    std::string holder;
  };
  // The first held claim that one of `paths` meets; mu_ held.
  const Held* conflict(const std::vector<std::filesystem::path>& paths, const std::filesystem::path** wanted) const;
  Claim take(const std::vector<std::filesystem::path>& paths, std::string holder);

  mutable std::mutex mu_;
  std::condition_variable released_;
  std::vector<Held> held_;
  std::uint64_t next_id_ = 1;
};

// Whether one of two paths (absolute, lexically normal) is the other or lies below it.
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestrav
