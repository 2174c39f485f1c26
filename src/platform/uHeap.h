#pragma once
// The allocator's share of a program that runs for months. Every thread that allocates
// gets an arena of its own by default (up to eight per core on glibc), and memory freed
// in one stays with it: the status page's pool threads, the hub and the console worker
// each keep pages the program no longer uses. Two calls keep that flat.
#include <cstddef>

namespace kivo {

// At start, before any thread: a few shared arenas instead of one per thread.
void LimitHeapArenas();
// Now and then, on any thread: hands freed pages back to the system. Returns whether
// the allocator gave any back (false where the system has no such call).
bool TrimHeap();

} // namespace kivo
