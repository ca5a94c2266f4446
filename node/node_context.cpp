// SPDX-License-Identifier: BSD-3-Clause
#include "node_context.hpp"

#include <cstdio>

#include <mpi.h>

namespace {

// Holds stdout's line buffer, so that none is taken from the heap.
char stdout_buffer[BUFSIZ];

}  // namespace

void NodeContext::start(int* argc, char*** argv)
{
    // Line by line, so that every line a node has printed reaches the launcher even
    // when the job is aborted later, as when another node dies: those lines show where
    // the exchange broke.
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    MPI_Init(argc, argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

void NodeContext::finish()
{
    MPI_Finalize();
}

void NodeContext::send_int(const int* value, int destination) const
{
    MPI_Send(value, 1, MPI_INT, destination, kMessageTag, MPI_COMM_WORLD);
}

void NodeContext::receive_int(int* value, int source) const
{
    MPI_Status status;
    MPI_Recv(value, 1, MPI_INT, source, kMessageTag, MPI_COMM_WORLD, &status);
}

void NodeContext::send_receive_int(const int* outgoing, int destination, int* incoming,
                                   int source) const
{
    MPI_Status status;
    MPI_Sendrecv(outgoing, 1, MPI_INT, destination, kMessageTag, incoming, 1, MPI_INT, source,
                 kMessageTag, MPI_COMM_WORLD, &status);
}

void NodeContext::broadcast_int(int* value) const
{
    MPI_Bcast(value, 1, MPI_INT, kMasterRank, MPI_COMM_WORLD);
}

void NodeContext::sum_to_master(const int* value, std::int64_t* sum) const
{
    const std::int64_t widened = *value;
    MPI_Reduce(&widened, sum, 1, MPI_INT64_T, MPI_SUM, kMasterRank, MPI_COMM_WORLD);
}
