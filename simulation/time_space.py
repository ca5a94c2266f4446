#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Draws a time-space diagram of each program at 8 simulated nodes, from the
simulator's trace: one line per node, a bar for each MPI call while the node is in it,
an arrow for each message, the messages inside the broadcast and the sum included.
Writes docs/time-space-<program>.png.

    time_space.py [--nodes N]
    time_space.py --nodes 64 --shape fat-tree --program drevanth   (one program, one shape)

Run it through script/bench --simulate, which builds the smpi preset first.
"""

import argparse
import os
import shlex
import subprocess
import tempfile

import smpi

DOCS = os.path.join(smpi.ROOT, "docs")
# Paje events of the trace that matter here, by their numbers in its header.
CREATE_CONTAINER, PUSH_STATE, POP_STATE, START_LINK, END_LINK, ENTITY_VALUE = (
    "6", "12", "13", "15", "16", "5")
COLOURS = {"Send": "#1f77b4", "Recv": "#ff7f0e", "Sendrecv": "#9467bd",
           "Bcast": "#2ca02c", "Reduce": "#d62728"}


def read_trace(path):
    """The trace's nodes' MPI calls, as (rank, call, start, end), and its messages, as
    (from rank, start, to rank, end); times in seconds."""
    ranks, calls, open_calls, starts, messages, values = {}, [], {}, {}, [], {}
    with open(path) as trace:
        for line in trace:
            if line.startswith(("%", "#")):
                continue
            words = shlex.split(line)
            if not words:
                continue
            event = words[0]
            if event == CREATE_CONTAINER and words[5].startswith("rank-"):
                ranks[words[2]] = int(words[5][len("rank-"):])
            elif event == ENTITY_VALUE:
                values[words[1]] = words[3].removeprefix("PMPI_")
            elif event == PUSH_STATE:
                open_calls.setdefault(words[3], []).append((values[words[4]], float(words[1])))
            elif event == POP_STATE and open_calls.get(words[3]):
                call, start = open_calls[words[3]].pop()
                calls.append((ranks[words[3]], call, start, float(words[1])))
            elif event == START_LINK:
                starts[words[6]] = (ranks[words[5]], float(words[1]))
            elif event == END_LINK and words[6] in starts:
                source, start = starts.pop(words[6])
                messages.append((source, start, ranks[words[5]], float(words[1])))
    return sorted(ranks.values()), calls, messages


def draw(name, nodes, ranks, calls, messages, path, where="10 Gb/s, 1.5 us a link"):
    with tempfile.TemporaryDirectory() as folder:
        plots = []
        for call, colour in COLOURS.items():
            spans = [c for c in calls if c[1] == call]
            if not spans:
                continue
            data = os.path.join(folder, f"{call}.dat")
            with open(data, "w") as out:
                for rank, _, start, end in spans:
                    out.write(f"{start * 1e6} {rank} {(end - start) * 1e6}\n")
            plots.append(f"'{data}' using 1:2:3:(0) with vectors nohead lw 9 "
                         f"lc rgb '{colour}' title 'in MPI_{call}' noenhanced")
        arrows = os.path.join(folder, "messages.dat")
        with open(arrows, "w") as out:
            for source, start, target, end in messages:
                out.write(f"{start * 1e6} {source} {(end - start) * 1e6} {target - source}\n")
        plots.append(f"'{arrows}' using 1:2:3:4 with vectors head filled size screen 0.012,20 "
                     "lw 1.2 lc rgb 'black' title 'a message'")
        last = max([c[3] for c in calls] + [m[3] for m in messages]) * 1e6
        script = [
            "set terminal pngcairo size 900,420 font ',10'", f"set output '{path}'",
            f"set title '{name} at {nodes} simulated nodes ({where})' noenhanced",
            "set xlabel 'simulated time (us)'", "set ylabel 'node'",
            f"set yrange [{max(ranks) + 0.7}:-0.7]", f"set ytics {max(1, len(ranks) // 16)}",
            f"set xrange [0:{last * 1.04}]", "set grid ytics",
            "set key outside right top", "plot " + ", ".join(plots),
        ]
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=8)
    parser.add_argument("--shape", default="switch")
    parser.add_argument("--program")
    options = parser.parse_args()
    for program in smpi.PROGRAMS:
        if options.program and program[0] != options.program:
            continue
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            # The messages inside the collectives are traced too, so that their trees show.
            result = smpi.run(program, options.nodes,
                              extra=["--cfg=tracing:yes", "--cfg=tracing/smpi:yes",
                                     "--cfg=tracing/smpi/internals:yes",
                                     f"--cfg=tracing/filename:{trace}"], shape=options.shape)
            if result["status"] != 0:
                raise SystemExit(f"time-space: {program[0]} failed:\n{result['stderr']}")
            ranks, calls, messages = read_trace(trace)
        suffix = "" if options.shape == "switch" else f"-{options.shape}-{options.nodes}"
        path = os.path.join(DOCS, f"time-space-{program[0]}{suffix}.png")
        where = ("10 Gb/s, 1.5 us a link" if options.shape == "switch"
                 else "fat tree, 16 a leaf switch, 4:1 uplinks" if options.shape == "fat-tree"
                 else options.shape)
        draw(program[0], options.nodes, ranks, calls, messages, path, where)
        print(f"time-space: wrote {os.path.relpath(path, smpi.ROOT)} "
              f"({len(messages)} messages)")


if __name__ == "__main__":
    main()
