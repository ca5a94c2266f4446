#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Simulates each program from 16 to 2^18 nodes, doubling, and writes docs/at-scale.md,
docs/at-scale.json and docs/at-scale.png: the exchanges' simulated time beside each
pattern's cost model, and the simulator's own wall time and peak memory.

    at_scale.py [--largest NODES] [--smallest NODES]
    at_scale.py --pairs         (the pairs round alone, by host count, into the same report)
    at_scale.py --shapes        (the programs and the pairs round on a fat tree and a dragonfly)
    at_scale.py --per-host K --smallest N --largest N   (N nodes, K a host, into the report's
                                                      "A million nodes")
    at_scale.py --report        (the report and plot again, from docs/at-scale.json)

Run it through script/bench --simulate, which builds the smpi preset first.
"""

import argparse
import json
import math
import os
import platform
import subprocess
import sys
import tempfile

import smpi

DOCS = os.path.join(smpi.ROOT, "docs")
MAX_MAP_COUNT = "/proc/sys/vm/max_map_count"
# What a node costs the simulator before any run here has measured it (18-19 KiB at
# 2^16 and 2^18 nodes); once one has, its own peak per node is used, with a margin.
BYTES_PER_NODE = 19 * 1024
MEMORY_MARGIN = 1.1

# Each pattern's cost in steps of one message, c being one message's simulated time:
# the ring's nodes all send at once; a binomial tree takes log2 N steps down for the
# broadcast and log2 N up for the sum; the master serves N - 1 workers one by one.
MODELS = {
    "skorvel": ("c", lambda n: 1),
    "drevanth": ("2 c log2 N", lambda n: 2 * math.log2(n)),
    "yollick": ("c (N - 1)", lambda n: n - 1),
}


def modelled(points, steps):
    """Each point's time by the cost model, its one-message time taken from the first."""
    unit = points[0]["simulated_seconds"] / steps(points[0]["nodes"])
    return [unit * steps(point["nodes"]) for point in points]


def expected_lines(name, nodes):
    return {"skorvel": 2 * nodes, "drevanth": 3 * nodes + 1, "yollick": 2 * (nodes - 1)}[name]


def read_int(path):
    with open(path) as source:
        return int(source.read())


def make_room(nodes, raised):
    """Whether the process may map what `nodes` nodes need, raising the limit if it must
    and may (root). `raised` keeps the limit found, to put back."""
    need = smpi.MAPPINGS_PER_NODE * nodes + smpi.MAPPINGS_SPARE
    limit = read_int(MAX_MAP_COUNT)
    if limit >= need:
        return True
    if os.geteuid() != 0:
        print(f"at-scale: {nodes} nodes need vm.max_map_count of {need} or more, and it is "
              f"{limit}; run as root to have it raised for the run, or raise it yourself "
              f"(sysctl -w vm.max_map_count={need}). Stopping here.", flush=True)
        return False
    raised.setdefault("from", limit)
    try:
        with open(MAX_MAP_COUNT, "w") as sink:
            sink.write(str(need))
    except OSError as error:
        print(f"at-scale: could not raise vm.max_map_count to {need}: {error}. Stopping here.")
        return False
    print(f"at-scale: raised vm.max_map_count from {limit} to {need} for {nodes} nodes "
          f"(put back to {raised['from']} at the end)", flush=True)
    return True


def available_memory():
    """The bytes free now, as the kernel counts what a new process may take."""
    with open("/proc/meminfo") as info:
        return next(int(line.split()[1]) * 1024 for line in info if line.startswith("MemAvailable:"))


def memory_fits(nodes, results=()):
    """Whether `nodes` nodes fit in the memory free now, at the cost per node that the
    largest run so far measured (the constant above before any)."""
    largest = max(results, key=lambda r: r["nodes"], default=None)
    per_node = largest["peak_bytes"] / largest["nodes"] * MEMORY_MARGIN if largest else BYTES_PER_NODE
    available = available_memory()
    if nodes * per_node <= available:
        return True
    print(f"at-scale: {nodes} nodes would take about {nodes * per_node / 2**30:.1f} GiB "
          f"({per_node / 1024:.1f} KiB a node, as measured), and {available / 2**30:.1f} GiB "
          f"are free. Stopping here.", flush=True)
    return False


def check(result):
    """What a run must show: a clean end, and every line the program prints."""
    name, nodes = result["program"], result["nodes"]
    want = expected_lines(name, nodes)
    if result["status"] != 0 or len(result["lines"]) != want:
        said = result["stderr"].strip().splitlines()
        return (f"exit status {result['status']}, {len(result['lines'])} lines of {want}"
                + (f"; it said: {said[-1]}" if said else ""))
    if name == "drevanth" and not any(line.startswith(f"Master Node: The sum of these {nodes} ")
                                      for line in result["lines"]):
        return "no sum"
    return None


# The pairs round: nodes, and the host counts they are shared out on. Its steps grow
# with the hosts, and so does its count of pings: with one node a host, the square of
# the nodes (ONE_A_HOST, run while it fits).
PAIRS_SERIES = [(256, [2, 4, 8, 16, 32, 64, 128, 256]), (1024, [16, 64, 256])]
ONE_A_HOST = [512, 1024, 2048, 4096, 8192]
# What one run of the round may take of this machine.
PAIRS_MOST_MEMORY = 16 * 2**30
PAIRS_LONGEST = 30 * 60
# The largest one-a-host round extrapolated to by the cost model, as the check's
# targets name it.
EXTRAPOLATED_HOSTS = 16384
# SimGrid's bandwidth sharing aborts on a rounding residue at its default precision
# (1e-5: "Cannot saturate more a constraint that has no active element") where many
# nodes of a host send at once; one step coarser settles it.
COARSER_SHARING = "--cfg=maxmin/precision:1e-4"


def host_map(nodes, hosts):
    return ",".join(f"{host}*{nodes // hosts}" for host in range(hosts))


def pairs_fits(nodes, results):
    """Whether a one-a-host round of `nodes` fits in the memory free now and in
    PAIRS_LONGEST, its peak and its wall time taken to grow as its pings do, the square
    of the nodes, from the largest run so far."""
    largest = max((r for r in results if r["hosts"] == r["nodes"]), key=lambda r: r["nodes"], default=None)
    if largest is None:
        return True
    growth = (nodes / largest["nodes"]) ** 2
    need = largest["peak_bytes"] * growth * MEMORY_MARGIN
    available = available_memory()
    if need > min(available, PAIRS_MOST_MEMORY):
        print(f"at-scale: the pairs round at {nodes} hosts would take about {need / 2**30:.1f} GiB, and "
              f"{available / 2**30:.1f} GiB are free (at most {PAIRS_MOST_MEMORY / 2**30:.0f} taken). "
              "Stopping here.", flush=True)
        return False
    if largest["wall_seconds"] * growth > PAIRS_LONGEST:
        print(f"at-scale: the pairs round at {nodes} hosts would take about "
              f"{largest['wall_seconds'] * growth / 60:.0f} minutes, more than {PAIRS_LONGEST / 60:.0f}. "
              "Stopping here.", flush=True)
        return False
    return True


def run_pairs():
    results = []
    series = PAIRS_SERIES + [(nodes, [nodes]) for nodes in ONE_A_HOST]
    for nodes, host_counts in series:
        for hosts in host_counts:
            if hosts == nodes and nodes in ONE_A_HOST and not pairs_fits(nodes, results):
                return results
            program = ("exchanges-pairs", "pairs/exchanges-pairs", ["--hosts", host_map(nodes, hosts)])
            result = smpi.run(program, nodes, [*smpi.PAIRS_SETTINGS, COARSER_SHARING], hosts_count=hosts)
            done = sum(1 for line in result["lines"] if line.endswith(": done"))
            # Each node's median round trip, from its summary line.
            trips = sorted(float(line.split(" median ")[1].split()[0]) for line in result["lines"]
                           if ": summary: " in line and " median " in line)
            if result["status"] != 0 or done != nodes:
                sys.exit(f"at-scale: the pairs round of {nodes} nodes on {hosts} hosts failed: "
                         f"status {result['status']}, {done} of {nodes} nodes done")
            results.append({"nodes": nodes, "hosts": hosts, "steps": hosts,
                            "simulated_seconds": result["simulated_seconds"],
                            "median_round_trip_us": trips[(len(trips) - 1) // 2] if trips else None,
                            "lines": len(result["lines"]),
                            "wall_seconds": result["wall_seconds"], "peak_bytes": result["peak_bytes"]})
            print(f"pairs {nodes:6} nodes on {hosts:5} hosts: simulated {result['simulated_seconds'] * 1e3:8.3f} ms, "
                  f"wall {result['wall_seconds']:7.2f} s, peak {result['peak_bytes'] / 2**20:6.0f} MiB", flush=True)
    return results


def one_a_host_model(rounds):
    """The one-a-host round's simulated time as a cost per step, c H, fitted by least
    squares to the runs of 256 hosts and more: c in seconds."""
    points = [(r["steps"], r["simulated_seconds"]) for r in rounds if r["hosts"] == r["nodes"] and r["hosts"] >= 256]
    if len(points) < 2:
        return None
    return sum(x * y for x, y in points) / sum(x * x for x, _ in points)


# The shapes real clusters have, beside the non-blocking switch: SimGrid's own cluster
# topologies (simulation/cluster-platform). The programs at 2^10 and 2^14 nodes; the
# pairs round at 2^10 nodes on 256 hosts (SimGrid 3.32 crashes on dragonflies of
# fewer).
SHAPES = ["fat-tree", "dragonfly"]
SHAPE_COUNTS = [1024, 16384]
SHAPE_PAIRS = (1024, 256)


def run_shapes(shapes):
    results = []
    for shape in shapes:
        for nodes in SHAPE_COUNTS:
            for program in smpi.PROGRAMS:
                result = smpi.run(program, nodes, shape=shape)
                problem = check(result)
                if problem:
                    sys.exit(f"at-scale: {program[0]} at {nodes} nodes on the {shape} failed: {problem}")
                results.append({"shape": shape, "program": program[0], "nodes": nodes,
                                "simulated_seconds": result["simulated_seconds"],
                                "wall_seconds": result["wall_seconds"], "peak_bytes": result["peak_bytes"]})
                print(f"{shape:9} {program[0]:9} {nodes:6} nodes: simulated {result['simulated_seconds'] * 1e6:9.2f} us, "
                      f"wall {result['wall_seconds']:6.2f} s", flush=True)
        results.append(run_shape_pairs(shape))
    return results


def run_shape_pairs(shape):
    nodes, hosts = SHAPE_PAIRS
    program = ("exchanges-pairs", "pairs/exchanges-pairs", ["--hosts", host_map(nodes, hosts)])
    result = smpi.run(program, nodes, [*smpi.PAIRS_SETTINGS, COARSER_SHARING],
                      hosts_count=hosts, shape=shape)
    done = sum(1 for line in result["lines"] if line.endswith(": done"))
    if result["status"] != 0 or done != nodes:
        sys.exit(f"at-scale: the pairs round on the {shape} failed: status {result['status']}")
    print(f"{shape:9} pairs     {nodes:6} nodes on {hosts} hosts: simulated "
          f"{result['simulated_seconds'] * 1e3:9.3f} ms, wall {result['wall_seconds']:6.2f} s", flush=True)
    return {"shape": shape, "program": "pairs round", "nodes": nodes, "hosts": hosts,
            "simulated_seconds": result["simulated_seconds"],
            "wall_seconds": result["wall_seconds"], "peak_bytes": result["peak_bytes"]}


def shapes_section(shaped):
    by = {(r["shape"], r["program"], r["nodes"]): r for r in shaped}
    lines = ["## On the shapes real clusters have", "",
             "The same programs on SimGrid's own cluster topologies (`simulation/cluster-platform "
             "HOSTS DIR SHAPE`), every link 10 Gb/s and 1.5 us: a **fat tree** of two levels, "
             "leaf switches of 16 hosts with 4 uplinks each (4:1 oversubscribed), and a "
             "**dragonfly** of 4 groups of chassis of routers of 8 hosts (4 chassis of 8 "
             "routers at 1,024 hosts, 16 of 32 at 16,384), one link between any two routers "
             "of a chassis, chassis of a group, and groups. Simulated time in us (the pairs "
             "round: 1,024 nodes on 256 hosts, in ms), and its growth from 2^10 to 2^14 nodes.", "",
             "| program | nodes | switch | fat tree | dragonfly |", "|---|---:|---:|---:|---:|"]
    for name in [p[0] for p in smpi.PROGRAMS]:
        for nodes in SHAPE_COUNTS:
            cells = [f"{by[(shape, name, nodes)]['simulated_seconds'] * 1e6:.2f}"
                     if (shape, name, nodes) in by else "" for shape in ["switch"] + SHAPES]
            lines.append(f"| {name} | {nodes:,} | " + " | ".join(cells) + " |")
        growth = [by[(shape, name, SHAPE_COUNTS[1])]["simulated_seconds"] / by[(shape, name, SHAPE_COUNTS[0])]["simulated_seconds"]
                  if (shape, name, SHAPE_COUNTS[1]) in by and (shape, name, SHAPE_COUNTS[0]) in by else float("nan")
                  for shape in ["switch"] + SHAPES]
        lines.append(f"| {name}: growth ×16 nodes | | " + " | ".join(f"×{g:.2f}" for g in growth) + " |")
    nodes = SHAPE_PAIRS[0]
    cells = [f"{by[(shape, 'pairs round', nodes)]['simulated_seconds'] * 1e3:.3f} ms"
             if (shape, "pairs round", nodes) in by else "" for shape in ["switch"] + SHAPES]
    lines += [f"| pairs round ({SHAPE_PAIRS[1]} hosts) | {nodes:,} | " + " | ".join(cells) + " |", "", SHAPES_FINDINGS, ""]
    return lines


SHAPES_FINDINGS = """\
What the shapes change, and why. A message here is one 32-bit integer, so no link is
ever near its bandwidth: what a shape changes is how many links a message crosses,
each 1.5 us, not how they are shared. On the switch every message crosses two. On the
fat tree one within a leaf crosses two, one between leaves four (host, leaf, spine,
leaf, host); on the dragonfly, up to six between groups.

- The ring's time is its slowest message's. On the switch that is one message, 6.06
  us; on the fat tree the message from the last node of a leaf to the first of the
  next crosses the spine, 12.11 us; on the dragonfly the one between groups, 18.15 us.
  It does not grow with the nodes on any shape: the cost model (one step) holds, with
  a longer step.
- The master's fan-out (yollick) sends one message after another, nearly all to
  nodes beyond its own leaf or router: each costs about twice the switch's on the fat
  tree and 2.6 to 2.7 times on the dragonfly, and the count still grows as N - 1
  (x16.0 to x16.9 from 2^10 to 2^14 nodes).
- The binomial broadcast and sum (drevanth) take log2 N steps each, and each step
  waits for its slowest pair. The first steps pair nodes half the cluster apart,
  across the spine or between groups; the last ones pair neighbours in a leaf. As N
  grows, more of the steps cross the spine: from 2^10 to 2^14 the time grows x1.50 on
  the fat tree against x1.40 on the switch, beyond the model's log2 N.
- The 4:1 uplinks do not show. In the ring, each leaf sends one message up; in the
  trees and the fan-out, a handful at a time. Sharing an uplink would take messages
  long enough to fill it, which these programs never send.
- The pairs round: each of its steps pings a node of another host, so it meets the
  extra hops on nearly every step, but its deadlines and polling dominate at 1,024
  nodes on 256 hosts: 13.14 ms on the switch, 13.67 ms on the fat tree. (These two
  runs are of the round before its pause between polls was simulated and before its
  barriers were its own; the pairs round's own table above is of the round as it is
  now.) On the
  dragonfly its simulation had not ended after 40 minutes (the switch's took 2.3, the
  fat tree's 3.6), and was stopped; SimGrid 3.32 builds no dragonfly of fewer than 256
  hosts, nor of more than 4 groups, without crashing.
"""



# Measured by hand with --large (smpi.run with "--large" among the round's arguments),
# before the round's barriers were its own.
LARGE_FINDINGS = """\
With its large messages (`--large`, which the simulator leaves out unless asked), the
round of 16 hosts of one node took 0.020 s simulated against 0.002 s without them, and
of 64 hosts 0.117 s against 0.009 s, and of 256 hosts 0.571 s against 0.035 s (54 s
of the simulator's time and 762 MB: before a host's first node let each message's
buffer go as it came, it grew to 24.8 GB and was killed). That is about 2 ms a step, a
message of up to 1 MiB each. At 16,384 hosts they would want 33 s; they are held to the
round's tail (2 s at most, of the 50 s default budget), and a host asks for no more
once its time is out, so there they try the nearest 800 or so hosts of each and say
that the rest were not tried. (These runs are of the round before its barriers were
its own.)

A host's first node tells a large message on a line of its own where it came at under
a quarter of the host's median rate. It was a quarter of the host's fastest: as the
hosts drift apart over the steps, a host asked by two at once sends each at half its
rate, and of 256 healthy hosts each told 14 of its 255 messages on average, 3,554
lines, 18 a node in all. Now 394, 5.5 a node in all, and the check's own rule names a
path narrow only below a quarter of the cluster's median, which the hosts' medians are
near (560 to 721 MB/s, against 610).
"""

PAIRS_FINDINGS = """\
The round's time grows linearly with the hosts, one step a host, and each step is a
round trip and the 100 us a node sleeps between polls, simulated as the real node
spends it. With few hosts and many nodes on each the steps are fewer but longer, since
a host's nodes all send through its one link at once.

What the simulator's time and memory went to, and what of it was the round's own and is
cut (before and after, on this machine):

- **The sum of failures.** SMPI runs a non-blocking sum as every node sending its count
  to every other, the square of the nodes in messages. The round now sums up a
  reduction's tree and hands the total down a broadcast's, which a real library runs
  as trees and SMPI as one message a node each: 512 nodes on 2 hosts took 6.5 s and 558
  MiB, and take 0.22 s and 47 MiB. 1,024 nodes on 16 hosts take 3.0 s and 89 MiB
  (the last report had 52 s and 2.1 GiB, when the round also printed every ping).
- **The polls.** A node tested each of its posted receives on its own, and in SMPI each
  test is a turn of the whole simulated cluster; it now tests them all in one call.
  With the sleep below, 256 nodes on 256 hosts took 26 s and take 6 s.
- **The sleep between polls** was a real one, which in the simulator gives the core to
  no one: 10 of those 26 s. It is now the simulated node's own (`smpi_usleep`).
- **Sends** are let go of as they complete, not kept to the round's end.
- **The barriers.** SimGrid's `MPI_Ibarrier` (3.32) lets a node through once the first
  node has come, not every node. The round ends once every node has said that its own
  pings are settled, and a node let through early stopped awaiting pings still on
  their way and called them lost: 450 of the 65,280 at 256 hosts, and the round failed.
  In the simulator the round's barriers are a binomial tree of its own messages; every
  round above passed.
- **Left: the charge for `MPI_Testany`.** SMPI multiplies it by the count of tests on
  any node that found nothing since the last that found something, whatever
  `smpi/grow-injected-times` says. With the barriers real, every node waits at them at
  once, and the charge grows to milliseconds: at 1,024 nodes, 38 nodes paused 5 ms as
  the round began and told their first pings as slow, the lines past four a node in
  the table. Charging none, with the round charging itself
  1 us a look, put every node's looks in step (every round trip two looks, 203 us, at
  256 and 512 hosts; one, 102 us, at 1,024), further from a real cluster, so it was
  not kept.

What is left is SimGrid's own, and grows as the pings do: with one node a host, the
square of the hosts. Its records of receives (`CommImpl::irecv`) are half of the
heap's peak at 256 hosts (58 of 114 MiB, measured with heaptrack); the round's own
bookkeeping, the pings each node awaits, is 8 MiB of it. So the round of 4,096 hosts,
some 25 GiB and 44 minutes by the square from 2,048, was not run here, nor 8,192.
"""


def pairs_section(rounds):
    lines = [
        "## The pairs round",
        "",
        "`exchanges-pairs --hosts MAP`, N nodes shared evenly by H hosts of the same "
        "cluster; an `MPI_Test` charged 1 us (`smpi/test:1e-6`, "
        "`smpi/grow-injected-times:no`: SMPI's default of 100 us, doubling while tests "
        "fail, would make every round trip milliseconds long). The round is H steps.",
        "",
        "| nodes | hosts | nodes a host | simulated time (ms) | per step (us) | median round trip (us) | lines | wall time (s) | peak memory (MiB) |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rounds:
        lines.append(f"| {r['nodes']:,} | {r['hosts']:,} | {r['nodes'] // r['hosts']} | "
                     f"{r['simulated_seconds'] * 1e3:.3f} | {r['simulated_seconds'] / r['steps'] * 1e6:.1f} | "
                     f"{r['median_round_trip_us']:.0f} | {r['lines']:,} | {r['wall_seconds']:.2f} | "
                     f"{r['peak_bytes'] / 2**20:.0f} |")
    per_step = one_a_host_model(rounds)
    if per_step:
        ran = {r["hosts"] for r in rounds if r["hosts"] == r["nodes"]}
        lines += ["", "### One node a host, against its cost model", "",
                  f"The round is H steps of one ping each, so its time is a cost per step, c H: "
                  f"fitted to the runs of one node a host from 256 hosts up, c = {per_step * 1e6:.1f} us. "
                  "Rows not run are the model's alone, marked *extrapolated*.", "",
                  "| hosts | simulated time (ms) | model (ms) |", "|---:|---:|---:|"]
        by_hosts = {r["hosts"]: r for r in rounds if r["hosts"] == r["nodes"]}
        for hosts in sorted(ran | {EXTRAPOLATED_HOSTS}):
            if hosts < 256:
                continue
            modelled_ms = per_step * hosts * 1e3
            simulated = (f"{by_hosts[hosts]['simulated_seconds'] * 1e3:.3f}" if hosts in by_hosts
                         else "*extrapolated*")
            lines.append(f"| {hosts:,} | {simulated} | {modelled_ms:.3f} |")
    return lines + ["", LARGE_FINDINGS, PAIRS_FINDINGS]


def plot(results, path):
    with tempfile.TemporaryDirectory() as folder:
        plots = []
        for index, (name, (model, steps)) in enumerate(MODELS.items(), start=1):
            points = [r for r in results if r["program"] == name]
            if not points:
                continue
            data = os.path.join(folder, f"{name}.dat")
            with open(data, "w") as out:
                for r, model_seconds in zip(points, modelled(points, steps)):
                    out.write(f"{r['nodes']} {r['simulated_seconds'] * 1e6} "
                              f"{model_seconds * 1e6}\n")
            plots.append(f"'{data}' using 1:2 with points pt 7 ps 1.2 lc {index} "
                         f"title '{name}, simulated'")
            plots.append(f"'{data}' using 1:3 with lines dt 2 lw 1.5 lc {index} "
                         f"title '{name}, model {model}'")
        script = [
            "set terminal pngcairo size 900,560 font ',10'", f"set output '{path}'",
            "set title 'The exchanges on a simulated cluster (10 Gb/s, 1.5 us a link)'",
            "set logscale x 2", "set logscale y", "set format x '2^{%L}'",
            "set xlabel 'nodes'", "set ylabel 'simulated time of the job (us)'",
            "set key top left", "set grid", "plot " + ", ".join(plots),
        ]
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)


# What stood between the simulator and 2^18 nodes, found by running it; what was ours
# is fixed, the rest is worked around by the settings above.
FINDINGS = """\
## What stopped the simulation beyond 32,768 nodes, and what was done

Run with the settings a newcomer would try first (no per-node globals, 64 KiB
stacks, SMPI's defaults otherwise, a cluster with a shared backbone), the simulation
fails or crawls in four ways. None is in the programs.

1. **Out of memory mappings, at 32,768 nodes** (the simulator's). Each node's stack
   is a mapping and its guard page another, so 32,768 nodes need more than the
   65,530 mappings Linux allows a process by default; the run stops in
   `Failed to protect stack: Cannot allocate memory`. Dropping the guard pages
   (`contexts/guard-size:0`) avoids it but takes the stacks from the heap, which
   quadrupled the peak memory (1.2 GiB against 0.33 GiB at 16,384 nodes). Instead the
   bench raises `vm.max_map_count` to 2 a node plus 10,000, only when a run needs it
   and only as root, and puts it back at the end; without root it stops at the
   largest count that fits and says why.
2. **A segmentation fault after every greeting, from 49,152 nodes** (the
   simulator's). It is the simulator's own main stack overflowing, not a node's: a
   backtrace at 65,536 nodes shows 87,000 nested calls of
   `simgrid::kernel::lmm::System::update_modified_cnst_set_rec`, SimGrid's bandwidth
   sharing walking every flow linked to another through a shared link, against the
   8 MiB stack limit. Raising the simulator's stack limit to 1 GiB (`RLIMIT_STACK`,
   set for the run only) ends it; raising `vm.max_map_count` does not.
3. **Runs that grow as the square of the node count** (the simulator's). SMPI
   lets sends below 64 KiB complete on their own ("detached"); as each one ends,
   `CommImpl::finish` walks the others. At 65,536 nodes yollick took 112 s so and
   drevanth 106 s, against 5.7 s and 9.2 s with every send completing at its
   receive (`smpi/send-is-detached-thresh:0`). SMPI's default sum, a linear
   reduction, grows the same way; the binomial tree replaces it.
4. **A backbone shared by every message** (ours: the platform). With the cluster's
   links joined by one backbone, the ring's single exchange looked slower as nodes
   were added (43 us at 16,384 nodes, 145 us at 65,536), the cost of a blocking
   switch rather than of the ring, and every flow was tied to every other in the
   bandwidth sharing. The platform is now a non-blocking switch.

SMPI's selectors of a real library's algorithms (`smpi/coll-selector:mpich` and
`ompi`) still hang drevanth from 2,048 nodes, in the broadcast (every node's first
line only, 120 s, the simulator busy in `CommImpl::finish`), with sends detached or
not; at 1,024 nodes they finish. That was not pursued: the algorithms are named here
one by one instead.
"""


def million_section(results, shared):
    largest = [r for r in results if r["nodes"] >= 2**19]
    lines = ["## A million nodes", "",
             "The largest runs, one host a node and 16 a host (a cluster of 16-core hosts), "
             "with the settings above; wall time and peak memory are the simulator's.", "",
             "| program | nodes | hosts | simulated time (us) | wall time (s) | peak memory (GiB) | a node (KiB) |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for r in largest + list(shared):
        hosts = r["nodes"] // r.get("per_host", 1)
        lines.append(f"| {r['program']} | {r['nodes']:,} | {hosts:,} | {r['simulated_seconds'] * 1e6:.2f} | "
                     f"{r['wall_seconds']:.1f} | {r['peak_bytes'] / 2**30:.1f} | {r['peak_bytes'] / r['nodes'] / 1024:.1f} |")
    return lines + ["", MEMORY_FINDINGS, ""]


MEMORY_FINDINGS = """\
Where a node's memory goes, measured on `skorvel` at 65,536 nodes (one host a node:
1.15 GiB, 18.4 KiB a node), one setting changed at a time:

| setting | peak | a node | what it says |
|---|---:|---:|---|
| as above (`contexts/stack-size:64`, SimGrid's default guard page and context factory) | 1.15 GiB | 18.4 KiB | |
| `contexts/stack-size:16`, or `:8` | 1.17 GiB | 18.8 KiB | a stack costs the pages it touches, not its size: no saving |
| `contexts/stack-size:4` | | | the simulator crashes (a stack overflow) |
| `contexts/guard-size:0` | 4.58 GiB | 73.3 KiB | without guard pages SimGrid takes the stacks from the heap, whole: four times the memory, and 12 s instead of 7 |
| `contexts/factory:raw` | 1.15 GiB | 18.4 KiB | the default here already |
| 16 nodes a host (4,096 hosts) | 0.95 GiB | 15.3 KiB | a host and its two links cost about 3 KiB |

So about 15 KiB a node is SMPI's own state for a rank (its actor, its context and the
touched pages of its stack, its process and request records), which no setting
offered changes, and 3 KiB the host it runs on. The mappings are what the settings do
change: each stack and each guard page is one, which is why the bench raises
`vm.max_map_count` to 2 a node plus 10,000. The bench's guard now takes the cost per
node that its own largest run so far measured (plus 10%), and 19 KiB before any.
"""


def report(results, stopped, path, rounds=(), shaped=(), shared=()):
    counts = sorted({r["nodes"] for r in results})
    by = {(r["program"], r["nodes"]): r for r in results}
    lines = [
        "# The exchanges at scale, simulated",
        "",
        "Written by `script/bench --simulate`; do not edit by hand.",
        "",
        f"- Simulator: {smpi.simgrid_version()}, SMPI, on {platform.node()} "
        f"({os.cpu_count()} cores, Linux {platform.release()}).",
        "- Platform: one host a node, each with a full-duplex link of 10 Gb/s and 1.5 us "
        "to one non-blocking switch (`simulation/cluster-platform`). Nothing is shared "
        "between two pairs of hosts, as in a fat tree of full bisection.",
        "- Collectives: the broadcast and the sum both go along binomial trees "
        "(`smpi/bcast:binomial_tree`, `smpi/reduce:binomial`), the algorithms MPICH "
        "uses for messages this short. SMPI's default sum is linear: the master "
        "receives from each node in turn, which grows the simulation as N².",
        "- Settings: " + ", ".join(f"`{s[6:]}`" for s in smpi.SETTINGS if s not in smpi.COLLECTIVES)
        + "; the simulator's own stack raised to 1 GiB. `simulation/smpi.py` says why "
        "each is there.",
        "- Time: the simulated time of the whole job; the programs compute nothing, so "
        "it is the time of their messages. Wall time and peak memory are the "
        "simulator's, measured by `/usr/bin/time`.",
        "",
        "The cost models are each pattern's count of one-message steps, scaled by the "
        "simulated time of the smallest run: the ring is one step whatever the count, "
        "the broadcast and the sum 2 log2 N steps, the master's N - 1 sends one after "
        "another N - 1.",
        "",
        "![Simulated time against node count](at-scale.png)",
        "",
    ]
    for name, (model, steps) in MODELS.items():
        points = [by[(name, n)] for n in counts if (name, n) in by]
        if not points:
            continue
        lines += [f"## {name}", "",
                  f"| nodes | simulated time (us) | model {model} (us) | wall time (s) | peak memory (MiB) |",
                  "|---:|---:|---:|---:|---:|"]
        for r, model_seconds in zip(points, modelled(points, steps)):
            lines.append(f"| {r['nodes']:,} | {r['simulated_seconds'] * 1e6:.2f} | "
                         f"{model_seconds * 1e6:.2f} | {r['wall_seconds']:.2f} | "
                         f"{r['peak_bytes'] / 2**20:.0f} |")
        lines.append("")
    if rounds:
        lines += pairs_section(rounds)
    if shaped:
        lines += shapes_section(shaped)
    if shared or any(r["nodes"] >= 2**19 for r in results):
        lines += million_section(results, shared)
    lines += [FINDINGS]
    if stopped:
        lines += ["## Where the run stopped", "", stopped, ""]
    with open(path, "w") as out:
        out.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smallest", type=int, default=16)
    parser.add_argument("--largest", type=int, default=2**18)
    parser.add_argument("--pairs", action="store_true")
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--shapes", action="store_true")
    parser.add_argument("--shape", choices=["switch"] + SHAPES)
    parser.add_argument("--per-host", type=int, default=1)
    options = parser.parse_args()
    saved = os.path.join(DOCS, "at-scale.json")
    kept = {}
    if os.path.exists(saved):
        with open(saved) as source:
            kept = json.load(source)
    if options.per_host > 1:
        kept["per_host"] = [r for r in kept.get("per_host", [])
                            if not options.smallest <= r["nodes"] <= options.largest]
        nodes = options.smallest
        raised = {}
        try:
            while nodes <= options.largest:
                if not memory_fits(nodes) or not make_room(nodes, raised):
                    break
                for program in smpi.PROGRAMS:
                    result = smpi.run(program, nodes, hosts_count=nodes // options.per_host)
                    problem = check(result)
                    if problem:
                        sys.exit(f"at-scale: {program[0]} at {nodes} nodes failed: {problem}")
                    del result["lines"], result["stderr"]
                    result["per_host"] = options.per_host
                    kept["per_host"].append(result)
                    print(f"{program[0]:9} {nodes:7} nodes, {options.per_host} a host: wall "
                          f"{result['wall_seconds']:7.2f} s, peak {result['peak_bytes'] / 2**20:6.0f} MiB", flush=True)
                nodes *= 2
        finally:
            if "from" in raised:
                with open(MAX_MAP_COUNT, "w") as sink:
                    sink.write(str(raised["from"]))
    if options.pairs:
        kept["pairs"] = run_pairs()
    if options.shapes or options.shape:
        shapes = [options.shape] if options.shape else ["switch"] + SHAPES
        kept["shapes"] = [r for r in kept.get("shapes", []) if r["shape"] not in shapes] + run_shapes(shapes)
    if options.pairs or options.shapes or options.shape or options.per_host > 1:
        with open(saved, "w") as out:
            json.dump(kept, out, indent=1)
    if options.report or options.pairs or options.shapes or options.shape or options.per_host > 1:
        plot(kept["results"], os.path.join(DOCS, "at-scale.png"))
        report(kept["results"], kept.get("stopped", ""), os.path.join(DOCS, "at-scale.md"),
               kept.get("pairs", []), kept.get("shapes", []), kept.get("per_host", []))
        print("at-scale: wrote docs/at-scale.md")
        return

    counts = []
    nodes = options.smallest
    while nodes <= options.largest:
        counts.append(nodes)
        nodes *= 2

    results, raised, stopped = [], {}, ""
    try:
        for nodes in counts:
            if not memory_fits(nodes, results) or not make_room(nodes, raised):
                stopped = f"Not run beyond {nodes // 2:,} nodes: see the run's messages."
                break
            for program in smpi.PROGRAMS:
                result = smpi.run(program, nodes)
                problem = check(result)
                if problem:
                    sys.exit(f"at-scale: {program[0]} at {nodes} nodes failed: {problem}")
                del result["lines"], result["stderr"]
                results.append(result)
                print(f"{program[0]:9} {nodes:7} nodes: simulated {result['simulated_seconds'] * 1e6:10.2f} us, "
                      f"wall {result['wall_seconds']:7.2f} s, peak {result['peak_bytes'] / 2**20:6.0f} MiB",
                      flush=True)
    finally:
        if "from" in raised:
            with open(MAX_MAP_COUNT, "w") as sink:
                sink.write(str(raised["from"]))
            print(f"at-scale: vm.max_map_count put back to {raised['from']}")

    if not results:
        sys.exit("at-scale: no count could run; the reports are left as they were")
    # A run of some counts only (--smallest, --largest) keeps the others' rows.
    ran = {(r["program"], r["nodes"]) for r in results}
    results = sorted([r for r in kept.get("results", []) if (r["program"], r["nodes"]) not in ran] + results,
                     key=lambda r: (r["nodes"], [p[0] for p in smpi.PROGRAMS].index(r["program"])))
    with open(saved, "w") as out:
        json.dump({"simulator": smpi.simgrid_version(), "settings": smpi.SETTINGS,
                   "stopped": stopped, "results": results, "pairs": kept.get("pairs", []),
                   "shapes": kept.get("shapes", []), "per_host": kept.get("per_host", [])},
                  out, indent=1)
    plot(results, os.path.join(DOCS, "at-scale.png"))
    report(results, stopped, os.path.join(DOCS, "at-scale.md"), kept.get("pairs", []),
           kept.get("shapes", []), kept.get("per_host", []))
    print("at-scale: wrote docs/at-scale.md, docs/at-scale.json and docs/at-scale.png")


if __name__ == "__main__":
    main()
