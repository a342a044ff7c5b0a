#include "platform/allocator_tuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocatorForLargeBuffers()
{
#if defined(__GLIBC__)
    // Above the largest message the links accept, so that no chunk is mapped
    // on its own; and the free end of the heap is handed back beyond 64 MiB,
    // about what one upload keeps in flight.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}
