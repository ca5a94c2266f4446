// SPDX-License-Identifier: BSD-3-Clause
#include "symmetric_draw.hpp"

#include <climits>
#include <cstdlib>
#include <ctime>

// Built with -ffp-contract=off: the product and the sum must each be rounded on their
// own, or the values at the edges of each unit interval change.

void seed_from_clock()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

int draw_symmetric(int bound)
{
    return symmetric_from_output(std::rand(), bound);
}

int symmetric_from_output(int output, int bound)
{
    const double r = static_cast<double>(output) / kDrawDivisor;
    // Formed in double, where both are exact for every 32-bit bound; in int,
    // -INT_MIN and 2 * bound would overflow.
    const double low = -static_cast<double>(bound);
    const double width = 2.0 * static_cast<double>(bound);
    const double spread = width * r;
    const double x = low + spread;
    // Only a bound of INT_MIN reaches 2^31, which no int holds: give the nearest value.
    if (x >= 2147483648.0) {
        return INT_MAX;
    }
    return static_cast<int>(x);
}
