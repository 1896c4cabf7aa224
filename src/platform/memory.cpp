#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void give_back_free_memory()
{
    ::malloc_trim(0);
}

} // namespace platform
