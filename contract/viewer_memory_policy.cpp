#include "contract/viewer_memory_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void viewerKeepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Blocks below 16 MiB come from the heap and go back to it; the heap gives memory back to the
    // system only once 64 MiB at its top are free. Larger blocks (decoded photos) are still mapped
    // and unmapped on their own.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}
