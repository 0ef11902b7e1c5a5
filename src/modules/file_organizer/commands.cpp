#include "modules/file_organizer/commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/messages.h"
#include "modules/file_organizer/scan.h"
#include "modules/file_organizer/types.h"
#include "modules/file_organizer/walk.h"
#include "modules/preferences/preferences.h"
#include "platform/file_ops.h"

namespace kestrav::file_organizer {

namespace {

std::string fill(std::string_view form, std::string_view text) { return fmt::format(fmt::runtime(form), text); }

}  // namespace

Result organize_scan(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<OrganizeScanRequest>("request", read_scan_request);
  if (!request) return std::unexpected(request.error());
  if (auto dates = check_date_dimensions(request->dimensions); !dates) return std::unexpected(dates.error());
  auto meta = platform::stat_path(request->path, true);
  if (!meta) return std::unexpected(fill(kPathNotFound, request->path));
  if (meta->kind != platform::FileKind::directory) return std::unexpected(fill(kPathNotDirectory, request->path));
  const bool skip_hidden = preferences::read_skip_hidden_files((*state)->db);

  std::string failure;
  auto walked = runtime::Runtime::get().run_blocking(
      [path = request->path, recursive = request->recursive, skip_hidden] {
        OrganizeWalk walk;
        walk_organize_tree(path, walk, recursive, skip_hidden);
        return walk;
      },
      failure);
  if (!walked) return std::unexpected(fill(kJobFailed, failure));

  // Filtering and classifying (which reads photo dates) stay off the handler's thread too.
  auto preview = runtime::Runtime::get().run_blocking(
      [walk = std::move(*walked), req = std::move(*request)]() mutable {
        auto kept = apply_filter(std::move(walk.files), req.filter);
        if (!walk.errors.empty()) {
          std::string line = walk_errors_line(walk.errors);
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return build_preview(kept, req.dimensions, current_local_year());
      },
      failure);
  if (!preview) return std::unexpected(fill(kJobFailed, failure));
  return std::move(*preview);
}

}  // namespace kestrav::file_organizer
