// SPDX-License-Identifier: BSD-3-Clause
// Master to workers: the master draws one random number for each worker, in rank
// order, and sends it; each worker reports the number it received.

#include <cstdio>

#include "node_context.hpp"
#include "range_bound.hpp"
#include "symmetric_draw.hpp"

int main(int argc, char** argv)
{
    // The bound and the seed are settled before the MPI environment opens, on every
    // node alike; only the master's draws are ever used.
    int bound = 0;
    const bool bound_given = read_range_bound(argc, argv, &bound);
    int number = 0;
    seed_from_clock();

    NodeContext node;
    node.start(&argc, &argv);

    // Without a bound there is nothing to draw; every node still leaves MPI properly,
    // so the launcher reports a failed job rather than a crash.
    if (!bound_given) {
        report_usage(node, "yollick N");
        node.finish();
        return kUsageStatus;
    }

    // The master serves the workers one at a time, in rank order: each number is
    // announced before it is sent, and the next is drawn only once that send returns.
    if (node.is_master()) {
        for (int destination = 1; destination < node.size(); ++destination) {
            number = draw_symmetric(bound);
            std::printf("Master Node: The random number %d between -%d and %d is being sent to "
                        "node %d\n",
                        number, bound, bound, destination);
            node.send_int(&number, destination);
        }
    }

    // Each worker waits for its own number from the master.
    if (!node.is_master()) {
        node.receive_int(&number, kMasterRank);
        std::printf("Node %d: The random number %d was received from node %d\n", node.rank(),
                    number, kMasterRank);
    }

    node.finish();
    return 0;
}
