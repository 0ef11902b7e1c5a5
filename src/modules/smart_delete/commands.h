#pragma once
// Smart delete: the similar-file scan, the deletion of chosen files, and the
// delta files.

#include "dispatch/command.h"

namespace kestrav::smart_delete {

Result smartdelete_scan(dispatch::Call& call);
Result smartdelete_delete(dispatch::Call& call);
Result smartdelete_store_delta(dispatch::Call& call);
Result smartdelete_restore_delta(dispatch::Call& call);
Result smartdelete_list_deltas(dispatch::Call& call);
Result smartdelete_delete_delta(dispatch::Call& call);

}  // namespace kestrav::smart_delete
