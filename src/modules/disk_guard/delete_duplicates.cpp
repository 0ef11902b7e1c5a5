/*
 * Decides whether a copy may be deleted and runs the deletion over whole groups. The pair check
 * compares the two paths as they are on disk at that moment, and the group check repeats it
 * against one member after another until one of them vouches for the target. The loop calls
 * neither check itself: it relies on the callback it is given to check and delete, then sorts each
 * outcome by its error text into deleted or failed rows.
 */
#include "modules/disk_guard/delete_duplicates.h"

#include <chrono>

#include <fmt/format.h>

#include "modules/disk_guard/messages.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "platform/file_ops.h"

namespace kestrav::disk_guard {

std::optional<std::string> check_before_delete(const std::string& kept, const std::string& target) {
  auto text = [&](std::string_view form, std::string_view arg) { return fmt::format(fmt::runtime(form), arg); };
  // The cheap tests come first, so file contents are read only for two distinct regular files.
  if (kept == target) return text(msg::kSameAsKept, kept);
  // Links are not followed: a link standing at the kept path does not count as a kept file.
  auto kept_st = platform::stat_path(kept, false);
  if (!kept_st || kept_st->kind != platform::FileKind::regular) return text(msg::kKeptMissing, kept);
  auto target_st = platform::stat_path(target, false);
  if (!target_st) {
    if (platform::is_not_found(target_st.error())) return std::nullopt;  // already gone
    return text(msg::kCheckFailed, fmt::format("{}: {}", target, platform::describe_error(target_st.error())));
  }
  // A link or anything else but a file is left to the guarded delete, which refuses links.
  if (target_st->kind != platform::FileKind::regular) return std::nullopt;
  // Two paths can lead to one file, such as hard links. The content comparison would then match a
  // file with itself and prove no second copy.
  if (target_st->dev == kept_st->dev && target_st->ino == kept_st->ino) return text(msg::kSameAsKept, kept);
  // A copy that cannot be read to its end is not shown to be equal either.
  if (!fs_noatime::same_content(kept, target)) return text(msg::kContentChanged, kept);
  return std::nullopt;
}

std::optional<std::string> check_against_group(const DuplicateGroup& group, const std::string& target) {
  std::optional<std::string> first_refusal;
  // With members A, B, C and target B, a missing A is noted as the first refusal, B is passed
  // over, and a matching C still allows the delete.
  for (const auto& member : group.files) {
    if (member.path == target) continue;
    auto refused = check_before_delete(member.path, target);
    if (!refused) return std::nullopt;
    if (!first_refusal) first_refusal = std::move(refused);
  }
  if (!first_refusal) return fmt::format(fmt::runtime(msg::kNoOtherCopy), target);
  return first_refusal;
}

DeleteDupResult delete_duplicate_groups(const DeleteDupRequest& request, const CancelToken& token,
                                        const DeleteOne& delete_one,
                                        const std::function<void(const ProgressEvent&)>& emit) {
  std::uint64_t total = 0;
  for (const auto& g : request.groups) {
    // Groups of 3, 1 and 2 files give 2 + 0 + 1 = 3. The test also keeps an empty group from
    // wrapping the unsigned subtraction.
    if (g.files.size() > 1) total += g.files.size() - 1;
  }
  DeleteDupResult result;
  std::uint64_t processed = 0;
  auto last_event = std::chrono::steady_clock::now();

  for (const auto& group : request.groups) {
    if (token.is_cancelled()) {
      result.errors.emplace_back();
      break;
    }
    // Also guards the front() below, which needs a non-empty group.
    if (group.files.size() < 2) continue;
    const std::string& kept = group.files.front().path;
    for (std::size_t i = 1; i < group.files.size(); ++i) {
      const auto& file = group.files[i];
      auto outcome = delete_one(kept, file);
      auto fail = [&](std::string text) {
        // The row takes a copy of the text before the next line moves it away.
        result.rows.failed.push_back(clean_engine::RowFailure{file.path, text});
        result.errors.push_back(std::move(text));
      };
      if (outcome) {
        ++result.deleted;
        result.freed_bytes += file.size;
        result.rows.done.push_back(file.path);
      } else {
        const std::string& t = outcome.error();
        if (t.find("PERMISSION_DENIED") != std::string::npos) {
          fail(fmt::format(fmt::runtime(msg::kCopyDeleteDenied), file.path));
        } else if (t.find("FILE_NOT_FOUND") != std::string::npos) {
          // A copy that is already gone counts as deleted, its scanned size included.
          ++result.deleted;
          result.freed_bytes += file.size;
          result.rows.done.push_back(file.path);
        } else if (t.find("FILE_IN_USE") != std::string::npos) {
          fail(fmt::format(fmt::runtime(msg::kCopyDeleteDenied), file.path));
        } else {
          fail(fmt::format(fmt::runtime(msg::kCopyDeleteFailed), file.path, t));
        }
      }
      ++processed;
      auto now = std::chrono::steady_clock::now();
      // The clock starts before the first delete, so a run shorter than 100 ms sends only the
      // closing event.
      if (now - last_event >= std::chrono::milliseconds(100)) {
        emit(ProgressEvent{"", result.freed_bytes, 0, processed, total, std::string(msg::kStageDeleting)});
        last_event = now;
      }
    }
  }
  emit(ProgressEvent{"", result.freed_bytes, result.freed_bytes, total, total, std::string(msg::kStageDone)});
  return result;
}

}  // namespace kestrav::disk_guard
