#pragma once
// Flushing a whole file system at once, for a run that defers the flushes of many small steps.

#include "platform/file_ops.h"

namespace kestrav::platform {

// Makes everything written to the file system holding the folder `folder` durable (syncfs(2));
// `folder` may be a path-only (O_PATH) descriptor.
SysResult<void> sync_file_system(const File& folder);

// Another descriptor of the same open file (close-on-exec).
SysResult<File> duplicate(const File& file);

}  // namespace kestrav::platform
