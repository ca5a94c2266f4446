# SPDX-License-Identifier: BSD-3-Clause
"""Running the programs under SimGrid's smpirun on a simulated cluster of any size,
with the settings that let one machine simulate a quarter of a million nodes."""

import os
import re
import resource
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "smpi")
PROGRAMS = [
    ("skorvel", "skorvel/skorvel", []),
    ("drevanth", "drevanth/drevanth", ["1000"]),
    ("yollick", "yollick/yollick", ["1000"]),
]

# The collectives: binomial trees for the broadcast and for the sum, as MPICH takes for
# messages this short. SMPI's own default reduction is linear, its master receiving
# from every node in turn, which costs the simulator the square of the node count.
COLLECTIVES = ["--cfg=smpi/bcast:binomial_tree", "--cfg=smpi/reduce:binomial"]
# What lets the simulator reach 2^18 nodes, each for its own reason:
SETTINGS = [
    # One set of globals for all nodes: per-node copies of the program cost each node
    # memory mappings and a copy of the file, and stop the run at 16,384 nodes.
    "--cfg=smpi/privatization:no",
    # The programs need little stack; 8 MiB a node would be 2 TiB at 2^18 nodes.
    "--cfg=contexts/stack-size:64",
    # The time between MPI calls is printing, not the exchange being measured.
    "--cfg=smpi/simulate-computation:no",
    # Every send completes when its receive does. Sends left running on their own
    # ("detached", SMPI's way below 64 KiB) cost the simulator a walk of all of them
    # as each one ends: yollick at 65,536 nodes took 112 s with them and 5.7 s without.
    "--cfg=smpi/send-is-detached-thresh:0",
    *COLLECTIVES,
]
# Each simulated node's stack is a mapping of its own and a guard page another.
MAPPINGS_PER_NODE = 2
MAPPINGS_SPARE = 10_000
# SimGrid's bandwidth sharing recurses through every flow that shares a link with
# another, on the simulator's own stack: 8 MiB overflows near 49,152 nodes.
SIMULATOR_STACK = 1 << 30


def write_platform(nodes, folder, per_host=1, shape="switch"):
    """The cluster of `nodes` hosts (simulation/cluster-platform) of that shape; its two
    files, the hostfile naming each host `per_host` times over, for as many ranks on it
    in turn."""
    subprocess.run([os.path.join(ROOT, "simulation", "cluster-platform"), str(nodes), folder, shape],
                   check=True)
    hosts = os.path.join(folder, "hosts")
    if per_host > 1:
        with open(hosts) as source:
            names = source.read().split()
        with open(hosts, "w") as sink:
            sink.writelines(f"{name}\n" for name in names for _ in range(per_host))
    return os.path.join(folder, "cluster.xml"), hosts


def _deep_stack():
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    wanted = SIMULATOR_STACK if hard == resource.RLIM_INFINITY else min(hard, SIMULATOR_STACK)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_STACK, (wanted, hard))


# The pairs round polls with MPI_Test between short sleeps. SMPI charges each test
# 100 us and doubles that while tests keep failing, which would make every round trip
# milliseconds long; a test is charged 1 us instead, flat.
PAIRS_SETTINGS = ["--cfg=smpi/test:1e-6", "--cfg=smpi/grow-injected-times:no"]


def run(program, nodes, extra=(), hosts_count=None, shape="switch"):
    """Runs one program on `nodes` simulated nodes, one a host unless `hosts_count`
    hosts share them evenly, on a cluster of that shape. Gives its exit status, its
    stdout lines, the simulated seconds, and the simulator's wall seconds and peak
    memory."""
    name, path, args = program
    with tempfile.TemporaryDirectory(prefix="xch-smpi.") as folder:
        per_host = nodes // hosts_count if hosts_count else 1
        platform, hosts = write_platform(hosts_count or nodes, folder, per_host, shape)
        measured = os.path.join(folder, "time")
        out_path = os.path.join(folder, "out")
        command = ["/usr/bin/time", "-f", "%e %M", "-o", measured,
                   "smpirun", "-np", str(nodes), "-platform", platform, "-hostfile", hosts,
                   *SETTINGS, "--cfg=smpi/display-timing:yes",
                   "--log=root.thres:warning", "--log=smpi_utils.thres:info", *extra,
                   os.path.join(BUILD, path), *args]
        with open(out_path, "w") as out:
            done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, text=True,
                                  preexec_fn=_deep_stack)
        with open(out_path) as out:
            lines = out.read().splitlines()
        with open(measured) as timing:
            wall, peak_kib = timing.read().split()[-2:]
    simulated = re.search(r"Simulated time: ([0-9.e+-]+) seconds", done.stderr)
    return {
        "program": name, "nodes": nodes, "status": done.returncode,
        "simulated_seconds": float(simulated.group(1)) if simulated else None,
        "wall_seconds": float(wall), "peak_bytes": int(peak_kib) * 1024,
        "lines": lines, "stderr": done.stderr,
    }


def simgrid_version():
    return subprocess.run(["smpirun", "-version"], capture_output=True, text=True).stdout.strip()
