// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Maps a generator output, 0 to RAND_MAX = 2147483647, onto the unit interval.
constexpr double kDrawDivisor = 2147483647.0;

// Seeds the process's generator with the low 32 bits of the seconds since the epoch;
// processes that seed within the same second draw the same sequence.
void seed_from_clock();

// Consumes one generator output and returns an integer from -|bound| to |bound|.
int draw_symmetric(int bound);

// The arithmetic of one draw, given the generator's output: -bound + 2 * bound * r
// with r = output / kDrawDivisor, truncated toward zero.
int symmetric_from_output(int output, int bound);
