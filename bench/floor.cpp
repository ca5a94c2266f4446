// SPDX-License-Identifier: BSD-3-Clause
// The floor: a node that joins the group and leaves it, and does nothing else. No
// program built on MPI can start and end a job faster than this.

#include <mpi.h>

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    MPI_Finalize();
    return 0;
}
