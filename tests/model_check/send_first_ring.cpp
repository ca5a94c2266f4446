// SPDX-License-Identifier: BSD-3-Clause
// A ring written the naive way, for the model checker to refute: every node sends to the
// next before it receives from the previous one. Where a send waits for its receive
// (a library with no buffer to spare), every node waits in its send, and none receives.

#include "node_context.hpp"

int main(int argc, char** argv)
{
    NodeContext node;
    node.start(&argc, &argv);

    const int rank = node.rank();
    const int next = (rank + 1) % node.size();
    const int previous = (rank - 1 + node.size()) % node.size();
    int received = 0;
    node.send_int(&rank, next);
    node.receive_int(&received, previous);

    node.finish();
    return 0;
}
