// SPDX-License-Identifier: BSD-3-Clause
#include "heap.hpp"

#include <malloc.h>

namespace heap {

namespace {

// More than a reading frees between its steps: at 16,384 hosts its peak is some
// 750 MiB.
constexpr int kKeptFreed = 1 << 30;
// Asked of the system at once whenever the heap grows, so that its growth by many
// small strings is a few calls.
constexpr int kGrowth = 16 << 20;

}  // namespace

void keep_freed_memory()
{
    // Each is only advice: a library that refuses one (a sanitizer's own allocator)
    // leaves the check as it was, only slower.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, kKeptFreed);
    mallopt(M_TOP_PAD, kGrowth);
}

void give_back_freed_memory()
{
    malloc_trim(0);
}

}  // namespace heap
