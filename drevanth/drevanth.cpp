// SPDX-License-Identifier: BSD-3-Clause
// Broadcast and sum: the master draws a random number and broadcasts it; every worker
// reports it and draws its own; the numbers of all nodes are summed onto the master.

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "node_context.hpp"
#include "range_bound.hpp"
#include "symmetric_draw.hpp"

int main(int argc, char** argv)
{
    int bound = 0;
    const bool bound_given = read_range_bound(argc, argv, &bound);
    int number = 0;
    std::int64_t sum = 0;

    NodeContext node;
    node.start(&argc, &argv);

    // Without a bound there is nothing to draw; every node still leaves MPI properly,
    // so the launcher reports a failed job rather than a crash.
    if (!bound_given) {
        report_usage(node, "drevanth N");
        node.finish();
        return kUsageStatus;
    }

    // The master draws the number to broadcast. Each worker shows its number before the
    // broadcast, still 0, so the broadcast's effect can be seen.
    if (node.is_master()) {
        std::printf("\nMaster Node: The number you entered was %d \n", bound);
        seed_from_clock();
        number = draw_symmetric(bound);
        std::printf("Master Node: A random number between -%d and %d is %d\n", bound, bound,
                    number);
    } else {
        std::printf("Node %d: My random number between -%d and %d is %d\n", node.rank(), bound,
                    bound, number);
    }

    node.broadcast_int(&number);

    // Every worker now holds the master's number. It then seeds from its own clock; in
    // the same second as the master it draws the master's number again.
    if (!node.is_master()) {
        std::printf("Node %d: My random number between -%d and %d is %d\n", node.rank(), bound,
                    bound, number);
        seed_from_clock();
        number = draw_symmetric(bound);
        std::printf("Node %d: The next random number between -%d and %d is %d\n", node.rank(),
                    bound, bound, number);
    }

    // The sum is taken in 64 bits, so a large bound on many nodes cannot wrap it.
    node.sum_to_master(&number, &sum);
    if (node.is_master()) {
        std::printf("Master Node: The sum of these %d random numbers is %" PRId64 "\n",
                    node.size(), sum);
    }

    node.finish();
    return 0;
}
