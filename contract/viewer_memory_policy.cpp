#include "contract/viewer_memory_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)
// Every thread allocates from the main arena. Each further arena (glibc makes up to eight per core)
// keeps the memory freed in it for the threads it serves, and malloc_trim leaves the free top of such
// an arena's heap in memory; the threads' own caches keep small allocations off the shared lock.
constexpr int kMallocArenas = 1;
#endif

} // namespace

void viewerKeepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Blocks below 16 MiB come from the heap and go back to it; the heap gives memory back to the
    // system only once 64 MiB at its top are free. Larger blocks (decoded photos) are still mapped
    // and unmapped on their own.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_ARENA_MAX, kMallocArenas);
#endif
}

void viewerReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
