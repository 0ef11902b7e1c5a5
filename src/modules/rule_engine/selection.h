#pragma once
// Which files a rule acts on, the same for a whole run and for its watcher: the name pattern,
// the conditions with their logic, the excluded sub-folders and the walk's depth, and, for
// copies and moves with `skip_duplicates`, the files whose content the target already holds.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modules/rule_engine/patterns.h"
#include "modules/rule_engine/types.h"

namespace kestrav::rule_engine {

class RuleSelection {
 public:
  // The rule with its folders as the run or the watcher resolved them.
  explicit RuleSelection(const Rule& rule);

  // What the selection makes of one file.
  enum class Verdict {
    act,          // the action applies
    passed_over,  // the pattern or the conditions leave it out, or it lies in an excluded folder
    duplicate,    // its content already lies in the target under its name
  };

  bool name_matches(std::string_view name) const { return pattern_.matches(name); }

  // Whether the walk leaves a sub-folder out: an exclude entry equals its name, or its full path
  // (as text) ends with the entry.
  bool excludes_folder(std::string_view name, std::string_view path) const;

  // Whether a file that a watcher saw below `watch` lies where a run's walk would not take it: in
  // an excluded sub-folder (at any depth) or deeper than the walk goes.
  bool out_of_walk(const std::filesystem::path& file, const std::filesystem::path& watch) const;

  // The pattern (on `name`), the conditions (on the file) and the duplicate skip, in that order.
  Verdict judge(const std::filesystem::path& file, const std::string& name) const;

 private:
  NamePattern pattern_;
  std::vector<FileCondition> conditions_;
  std::string condition_logic_;
  std::vector<std::string> excludes_;
  bool skip_duplicates_ = false;
  std::string target_path_;
};

}  // namespace kestrav::rule_engine
