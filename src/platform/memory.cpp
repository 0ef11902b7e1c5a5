#include "platform/memory.h"

#include <malloc.h>

namespace kestrav::platform {

void return_free_memory() { (void)malloc_trim(0); }

}  // namespace kestrav::platform
