// SPDX-License-Identifier: BSD-3-Clause
// Preloaded into a job so that one node, having narrated everything, never returns
// from MPI_Finalize, as a library stuck in its teardown does. The others finalize as
// usual and wait for it.

#include <mpi.h>
#include <unistd.h>

namespace {

constexpr int kStuckRank = 1;

}  // namespace

extern "C" int MPI_Finalize()
{
    int rank = -1;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    while (rank == kStuckRank) {
        pause();
    }
    return PMPI_Finalize();
}
