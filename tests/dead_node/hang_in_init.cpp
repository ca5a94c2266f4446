// SPDX-License-Identifier: BSD-3-Clause
// Preloaded into a job so that no node gets past MPI_Init, as where the library's own
// start cannot cross between the hosts (a process-management exchange that waits on a
// cut path). A plain command of the same launch is not held: it calls no MPI_Init.

#include <mpi.h>
#include <unistd.h>

extern "C" int MPI_Init(int*, char***)
{
    for (;;) {
        pause();
    }
}
