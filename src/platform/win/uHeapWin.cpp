#include "uHeap.h"

namespace kivo {

// The Windows heap serves all threads from one low-fragmentation heap and gives whole
// free segments back by itself: nothing to set, nothing to trim.
void LimitHeapArenas() {}

bool TrimHeap() {
    return false;
}

} // namespace kivo
