// organize_scan's preview: filter, classify, group.

#include "modules/file_organizer/scan.h"

#include <map>

#include <fmt/format.h>

#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/filter.h"
#include "modules/file_organizer/messages.h"

namespace kestrav::file_organizer {

// Builds the scan preview from walked files in three steps: the date options are checked, the
// filter drops files, and the rest are grouped by their joined labels into JSON. Date options are
// checked apart from the grouping, so a bad one can be reported as an error before any file is
// classified; other dimension types pass unchecked here. The preview points into the list of kept
// files while it is built, so that list must stay unchanged until the JSON is complete.
std::expected<void, std::string> check_date_dimensions(const std::vector<OrganizeDimension>& dimensions) {
  for (const auto& d : dimensions) {
    if (d.dimension_type != "date") continue;
    auto options = parse_date_options(d.config);
    if (!options) return std::unexpected(options.error());
  }
  return {};
}

// Takes the list by value so that entries can be moved, not copied; a caller that still needs its
// own list must pass a copy.
std::vector<WalkedFile> apply_filter(std::vector<WalkedFile> files, const OrganizeFilter& filter) {
  const CompiledOrganizeFilter compiled = compile_organize_filter(filter);
  if (!compiled.active) return files;
  std::vector<WalkedFile> kept;
  kept.reserve(files.size());
  for (auto& f : files) {
    if (passes_organize_filter(compiled, f.info)) kept.push_back(std::move(f));
  }
  return kept;
}

namespace {

// `listed` is capped and holds borrowed pointers into the kept files, while `count` and `bytes`
// cover every file of the group.
struct Group {
  std::vector<const file_guard::FileInfo*> listed;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

}  // namespace

Json build_preview(const std::vector<WalkedFile>& kept, const std::vector<OrganizeDimension>& dimensions,
                   int current_year) {
  std::map<std::string, Group> groups;  // std::string orders by unsigned bytes
  for (const auto& f : kept) {
    auto labels = classify_file(f.info, f.raw_path, dimensions, current_year);
    // A file without labels joins no group but still counts in total_files, so the groups' counts
    // can add up to less.
    if (!labels) continue;
    std::string key;
    // Labels "A" and "B" give the key "A/B"; a single label stands without a slash.
    for (std::size_t i = 0; i < labels->size(); ++i) {
      if (i) key.push_back('/');
      key += (*labels)[i];
    }
    Group& g = groups[key];
    if (g.listed.size() < kPreviewFilesPerGroup) g.listed.push_back(&f.info);
    ++g.count;
    g.bytes += f.info.size;
  }
  Json preview = Json::array();
  bool any_truncated = false;
  for (const auto& [key, g] : groups) {
    Json group = Json::object();
    group["category"] = key;
    Json files = Json::array();
    for (const auto* info : g.listed) files.push_back(file_guard::to_json(*info));
    group["files"] = std::move(files);
    group["total_count"] = g.count;
    group["total_size"] = g.bytes;
    // With 250 files in a group, 200 are listed, total_count is 250 and truncated is true; with
    // exactly 200 it is false.
    const bool truncated = g.count > kPreviewFilesPerGroup;
    group["truncated"] = truncated;
    any_truncated = any_truncated || truncated;
    preview.push_back(std::move(group));
  }
  Json out = Json::object();
  out["preview"] = std::move(preview);
  out["total_files"] = static_cast<std::uint64_t>(kept.size());
  out["has_truncated"] = any_truncated;
  out["scanned_files"] = static_cast<std::uint64_t>(kept.size());
  return out;
}

std::string walk_errors_line(const std::vector<std::string>& errors) {
  std::string list = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) list += ", ";
    // Dumping as JSON quotes and escapes each error. The replace handler matters because a path
    // may hold invalid UTF-8, on which the default handler throws.
    list += Json(errors[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  list += "]";
  return fmt::format(fmt::runtime(kScanWalkErrors), errors.size(), list);
}

}  // namespace kestrav::file_organizer
