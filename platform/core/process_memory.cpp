/*
 * Wraps one Linux process setting and one glibc heap call, keeping no state.
 */
#include "platform/core/process_memory.h"

#include <malloc.h>
#include <sys/prctl.h>

namespace ProcessMemory {

bool avoidHugePages()
{
    return prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
}

void releaseFreedMemory()
{
    malloc_trim(0);
}

} // namespace ProcessMemory
