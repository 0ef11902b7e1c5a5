#include "modules/rule_engine/preview.h"

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/patterns.h"
#include "modules/rule_engine/walk.h"
#include "platform/file_ops.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {

Result preview_rule(const RuleCreateRequest& request) {
  namespace fs = std::filesystem;
  const fs::path watch(request.watch_path);
  auto root = platform::stat_path(file_guard::to_long_path(watch), true);
  if (!root) return std::unexpected(fmt::format(fmt::runtime(msg::kPathNotFound), request.watch_path));

  std::vector<WalkedFile> candidates;
  if (root->kind == platform::FileKind::regular) {
    candidates.push_back({watch.native(), {}, {}, {}, false, false});
  } else {
    // The preview excludes sub-folders by their name only.
    const auto excludes = exclude_entries(request.exclude_dirs);
    collect_files(
        watch, request.recursive,
        [&excludes](std::string_view name, std::string_view) {
          for (const auto& e : excludes) {
            if (name == e) return true;
          }
          return false;
        },
        candidates);
  }

  // As a run would: a move or delete passes over what a link led the walk to outside the folder.
  const bool removes = request.action_type == "move" || request.action_type == "delete";
  // A file on another mount than the watched folder that the walk could not see as such (a
  // bind-mounted file) is judged as the action will judge it.
  std::optional<platform::MountOf> watch_mount;
  if (removes && root->kind != platform::FileKind::regular) watch_mount = platform::mount_of(*root);
  const auto conditions = parse_conditions(request.conditions);
  const NamePattern pattern(request.pattern, request.pattern_type);
  Json out = Json::array();
  const std::size_t examined = std::min(candidates.size(), kPreviewLimit);
  for (std::size_t i = 0; i < examined; ++i) {
    auto name = file_name_text(candidates[i].path);
    if (!name || !pattern.matches(*name)) continue;
    const fs::path path(candidates[i].path);
    if (!conditions_pass(conditions, request.condition_logic, path)) continue;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    if (auto st = platform::stat_path(file_guard::to_long_path(path), true)) {
      size = st->size;
      modified = st->mtime_sec < 0 ? 0 : static_cast<std::uint64_t>(st->mtime_sec);
    }
    const WalkedFile& found = candidates[i];
    const std::string link = text::lossy_utf8(found.link);
    Json passed_over = nullptr;
    if (removes && found.outside) {
      passed_over = outside_text(found);
    } else if (watch_mount) {
      if (auto crossed = mount_crossed(file_guard::to_long_path(fs::path(found.acted_on())).native(),
                                       file_guard::to_long_path(watch).native(), *watch_mount)) {
        passed_over = fmt::format(fmt::runtime(msg::kOutsideThroughMount), text::lossy_utf8(*crossed));
      }
    }
    Json file = Json::object();
    file["file_link"] = found.file_link;
    file["link"] = link.empty() ? Json(nullptr) : Json(link);
    file["modified"] = modified;
    file["mount"] = found.mount.empty() ? Json(nullptr) : Json(text::lossy_utf8(found.mount));
    file["name"] = *name;
    file["passed_over"] = std::move(passed_over);
    file["path"] = text::lossy_utf8(path.native());
    // Below the watched folder; a watched file is its own name.
    file["relative_path"] = root->kind == platform::FileKind::regular ? *name : below_start(found.path, watch.native());
    file["size"] = size;
    out.push_back(std::move(file));
  }
  return out;
}

}  // namespace kestrav::rule_engine
