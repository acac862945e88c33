// Counts the measuring thread's heap allocations while switched on, by
// standing in for malloc, calloc and realloc. Include in one source file of
// a benchmark program only: it defines those functions for the program.
#pragma once

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

namespace bench {

// Counting happens only on the measuring thread, only while it is switched
// on; other threads (the simulators', ser2net's) allocate freely.
inline thread_local bool counting = false;
inline thread_local long allocations = 0;

inline void CountAllocation() {
    if (counting) ++allocations;
}

}  // namespace bench

extern "C" {
void *malloc(size_t size) { bench::CountAllocation(); return __libc_malloc(size); }
void *calloc(size_t count, size_t size) { bench::CountAllocation(); return __libc_calloc(count, size); }
void *realloc(void *block, size_t size) { bench::CountAllocation(); return __libc_realloc(block, size); }
}
