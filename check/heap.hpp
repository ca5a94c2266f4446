// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The check's own heap. At thousands of hosts its reading makes and frees, in turn,
// arrays of millions of entries and as many strings. glibc maps each large block apart
// and unmaps it when freed, and the system then zeroes every page of the next one
// anew: a fifth of the reading's time. Kept in the heap, a block is made in memory
// freed before.

namespace heap {

// At the start, before anything large is made: no block mapped apart, and memory freed
// kept for the next one rather than given back at once.
void keep_freed_memory();

// Gives back what has been freed, once a large reading is over and the check goes on
// waiting on its next job: it need not hold its peak for the rest of its run.
void give_back_freed_memory();

}  // namespace heap
