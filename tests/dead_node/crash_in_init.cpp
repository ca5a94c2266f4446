// SPDX-License-Identifier: BSD-3-Clause
// Preloaded into a job so that rank 1 dies of SIGSEGV inside MPI_Init, once the library
// is far enough in to have set up its own handler, as where the library's start races
// with a peer's first message: the crash is the MPI stack's, not its host's.

#include <csignal>

#include <mpi.h>

extern "C" int MPI_Init(int* argc, char*** argv)
{
    const int started = PMPI_Init(argc, argv);
    int rank = -1;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 1) {
        std::raise(SIGSEGV);
    }
    return started;
}
