// SPDX-License-Identifier: BSD-3-Clause
// The ring greeting: every node greets the next node of a ring closed from the last
// node back to node 0, sends it its rank, and acknowledges the rank of the previous one.

#include <cstdio>

#include "node_context.hpp"

int main(int argc, char** argv)
{
    NodeContext node;
    node.start(&argc, &argv);

    // The ring runs in rank order and closes at both ends: the last node sends to
    // node 0, and node 0 hears from the last node. A single node is its own neighbour.
    const int rank = node.rank();
    const int next = (rank + 1) % node.size();
    const int previous = (rank - 1 + node.size()) % node.size();

    std::printf("Goodbye cruel world, this is node %d sending my regards to node %d. \n", rank,
                next);

    // Every node sends its rank on and takes its neighbour's in one combined call, so
    // no node waits for a receive that its neighbour cannot post until its own send ends.
    int received = 0;
    node.send_receive_int(&rank, next, &received, previous);

    std::printf("Don't do it node %d, this is node %d receiving your cry for help! \n", received,
                rank);

    node.finish();
    return 0;
}
