#include "uHeap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivo {

void LimitHeapArenas() {
#if defined(__GLIBC__)
    // Two: the main thread's and one that the other threads share. They seldom allocate
    // at the same moment, and a fader send allocates nothing on its way.
    mallopt(M_ARENA_MAX, 2);
#endif
}

bool TrimHeap() {
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

} // namespace kivo
