// SPDX-License-Identifier: BSD-3-Clause
// Preloaded into a job to kill one node at its first exchange, as a crash or a lost
// host would; built with HANG_INSTEAD, the node hangs there for good, as one stuck in
// the kernel or behind a stalled link does, until a signal ends it. Through the MPI
// profiling interface each wrapped call passes on to the library's own; on the doomed
// rank the first one never starts.

#include <csignal>

#include <unistd.h>

#include <mpi.h>

namespace {

constexpr int kDoomedRank = 2;

void die_if_doomed()
{
    int rank = -1;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == kDoomedRank) {
#ifdef HANG_INSTEAD
        while (true) {
            pause();
        }
#else
        std::raise(SIGKILL);
#endif
    }
}

}  // namespace

extern "C" {

int MPI_Send(const void* buffer, int count, MPI_Datatype type, int destination, int tag,
             MPI_Comm comm)
{
    die_if_doomed();
    return PMPI_Send(buffer, count, type, destination, tag, comm);
}

int MPI_Recv(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
             MPI_Status* status)
{
    die_if_doomed();
    return PMPI_Recv(buffer, count, type, source, tag, comm, status);
}

int MPI_Sendrecv(const void* out, int out_count, MPI_Datatype out_type, int destination,
                 int out_tag, void* in, int in_count, MPI_Datatype in_type, int source,
                 int in_tag, MPI_Comm comm, MPI_Status* status)
{
    die_if_doomed();
    return PMPI_Sendrecv(out, out_count, out_type, destination, out_tag, in, in_count, in_type,
                         source, in_tag, comm, status);
}

int MPI_Bcast(void* buffer, int count, MPI_Datatype type, int root, MPI_Comm comm)
{
    die_if_doomed();
    return PMPI_Bcast(buffer, count, type, root, comm);
}

int MPI_Reduce(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op, int root,
               MPI_Comm comm)
{
    die_if_doomed();
    return PMPI_Reduce(in, out, count, type, op, root, comm);
}

}  // extern "C"
