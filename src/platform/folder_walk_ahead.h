#pragma once
// The walk of walk_tree (platform/folder_listing.h) with folders listed ahead of it by worker
// threads. The handlers see exactly the calls walk_tree makes, in exactly its order, on the
// calling thread; only the reading of folders moves to the workers. So a scan whose answer
// depends on the order it meets entries (which of two equally large files stays in a bounded
// set) gives the sequential answer, at the speed of a parallel walk.
//
// The workers list the folders the walk will enter, in the walk's own order: each listing a
// worker reads offers its subfolders at once, so the workers run ahead of the walk through the
// whole tree rather than only through the subfolders of the folder the walk is in. At most
// `window` listings are read ahead and not yet walked, so memory stays bounded whatever the
// tree's size; a subfolder the caller reaches before any worker took it is listed by the caller.
// A folder the caller decides not to enter is dropped, with everything read below it, unread
// when possible.

#include <cstddef>
#include <string>

#include "platform/folder_listing.h"

namespace kestrav::platform {

struct WalkAhead {
  std::size_t threads = 0;  // 0: one per processor, at most 8
  std::size_t window = 256;
};

void walk_tree_ahead(const std::string& root, const WalkHandlers& handlers, const WalkAhead& ahead = {});

}  // namespace kestrav::platform
