// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <climits>
#include <cstdint>

static_assert(sizeof(int) * CHAR_BIT == 32, "MPI_INT must be a 32-bit integer");

// Rank of the node that broadcasts, collects sums and serves the workers.
constexpr int kMasterRank = 0;
// Every point-to-point message carries this tag, and every receive asks for it.
constexpr int kMessageTag = 1;

// A node's membership in the world group, and the only door to MPI. It moves single
// integers between nodes; the integers themselves belong to the caller. MPI return
// codes are not examined: an error ends the job through MPI's default handler.
class NodeContext {
public:
    NodeContext() = default;
    NodeContext(const NodeContext&) = delete;
    NodeContext& operator=(const NodeContext&) = delete;

    // Opens the MPI environment and learns this node's rank and the group size.
    void start(int* argc, char*** argv);
    // Closes the MPI environment; called once on every path through a program.
    void finish();

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool is_master() const { return rank_ == kMasterRank; }

    void send_int(const int* value, int destination) const;
    void receive_int(int* value, int source) const;
    // Sends to one node and receives from another in one call, so a ring of nodes that
    // all send first cannot wait on each other, whatever the library buffers.
    void send_receive_int(const int* outgoing, int destination, int* incoming, int source) const;
    // The master's value is sent and kept; every worker's value is overwritten with it.
    void broadcast_int(int* value) const;
    // Sums every node's value onto the master; only the master's sum is written. The
    // sum is taken in 64 bits, where no sum of 32-bit values from a real job overflows.
    void sum_to_master(const int* value, std::int64_t* sum) const;

private:
    int rank_ = 0;
    int size_ = 0;
};
