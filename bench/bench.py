#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Times each program's whole MPI job against the floor, a job that only joins and
leaves the group, and writes the report and its plot.

    bench.py [--scale] [--runs N] [--warmup N] [--only-check | --judging | --flood | --large]

Run it through script/bench, which builds what it needs first.
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = os.path.join(ROOT, "docs")

# Each library: its build tree, its launcher, and the flags that let nodes outnumber
# cores.
LIBRARIES = [
    ("Open MPI", "build/openmpi", "mpiexec.openmpi", ["--oversubscribe"]),
    ("MPICH", "build/mpich", "mpiexec.mpich", []),
]
PROGRAMS = [
    ("floor", "bench/floor", []),
    ("skorvel", "skorvel/skorvel", []),
    ("drevanth", "drevanth/drevanth", ["10"]),
    ("yollick", "yollick/yollick", ["10"]),
]
NODE_COUNTS = [1, 4, 16, 64]
SCALE_COUNTS = [1, 2, 4, 8, 16, 32, 64, 128, 256]
# Settings that change how a job starts on one host, tried in the scale run.
SCALE_SETTINGS = {
    "Open MPI": [
        ("default", []),
        ("--mca pml ob1", ["--mca", "pml", "ob1"]),
        ("--mca pml ob1 --mca btl self,vader", ["--mca", "pml", "ob1", "--mca", "btl", "self,vader"]),
    ],
    "MPICH": [("default", [])],
}


def launch_line(library, nodes, program, settings=(), wrapper=()):
    _, build, mpiexec, flags = library
    _, path, args = program
    return [mpiexec, *flags, *settings, "-n", str(nodes), *wrapper,
            os.path.join(ROOT, build, path), *args]


def hyperfine(command, runs, warmup):
    """Wall times of `runs` runs of one command, after `warmup` unmeasured ones."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        # Its advice on outliers is for a single call; taking turns takes care of drift.
        done = subprocess.run(
            ["hyperfine", "--shell=none", "--style=none", "--warmup", str(warmup),
             "--runs", str(runs), "--export-json", export.name,
             " ".join(_quote(word) for word in command)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"bench: {' '.join(command)} failed:\n{done.stderr}")
        with open(export.name) as result:
            return json.load(result)["results"][0]["times"]


def spread(times):
    """The interquartile range relative to the median: how much a run varies."""
    quartiles = statistics.quantiles(times, n=4)
    return (quartiles[2] - quartiles[0]) / statistics.median(times)


def _quote(word):
    return "'" + word.replace("'", "'\\''") + "'" if any(c in word for c in " '\"") else word


def peak_rss_kib(library, nodes, program):
    """The largest peak resident size of any one node of a job, in KiB."""
    with tempfile.TemporaryDirectory() as folder:
        wrapper = [os.path.join(ROOT, "bench", "peak-rss"), folder]
        subprocess.run(launch_line(library, nodes, program, wrapper=wrapper), check=True,
                       stdout=subprocess.DEVNULL)
        sizes = [int(open(os.path.join(folder, name)).read().split()[-1])
                 for name in os.listdir(folder)]
    return max(sizes)


def measure(libraries, counts, runs, warmup):
    """Median wall time and peak RSS for every library, count and program.

    The floor and the programs take turns run by run, in a rotating order, so that
    whatever drifts on the machine weighs on the floor and on them alike, and each
    program's run is compared with the floor's run of the same turn.
    """
    results = {}
    for library in libraries:
        for nodes in counts:
            lines = {name: launch_line(library, nodes, program)
                     for program in PROGRAMS for name in [program[0]]}
            for line in lines.values():
                hyperfine(line, warmup, 0)
            times = {name: [] for name in lines}
            names = list(lines)
            for turn in range(runs):
                # Each turn starts with the next command, so that none always runs
                # first, or always after the same one.
                for name in names[turn % len(names):] + names[:turn % len(names)]:
                    times[name] += hyperfine(lines[name], 1, 0)
            for program in PROGRAMS:
                name = program[0]
                results[(library[0], nodes, name)] = {
                    "median": statistics.median(times[name]),
                    "spread": spread(times[name]),
                    "ratio": statistics.median(t / f for t, f in zip(times[name], times["floor"])),
                    "times": times[name],
                    "rss": peak_rss_kib(library, nodes, program),
                }
            print(f"{library[0]}, {nodes} nodes: "
                  + ", ".join(f"{name} {results[(library[0], nodes, name)]['median']:.3f} s"
                              for name in lines), flush=True)
    return results


def version_of(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True).stdout
    except OSError:
        return "not installed"
    for line in out.splitlines():
        if line.strip():
            return line.strip()
    return "unknown"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory = int(info.readline().split()[1]) // (1024 * 1024)
    mpich = [line for line in subprocess.run(["mpiexec.mpich", "--version"], capture_output=True,
                                             text=True).stdout.splitlines()
             if "Version:" in line]
    return [
        f"- Cores: {os.cpu_count()} ({model}), memory {memory} GiB, Linux {platform.release()}",
        f"- Open MPI: {version_of(['mpiexec.openmpi', '--version'])}",
        f"- MPICH: {mpich[0].split(':', 1)[1].strip() if mpich else 'unknown'} (Hydra)",
        f"- {version_of(['hyperfine', '--version'])}",
    ]


def write_report(results, libraries, counts, runs, warmup):
    lines = [
        "# Benchmarks: what a job costs, against the MPI floor",
        "",
        "Made by `script/bench`. Each figure is the median wall time of a whole job, from",
        f"the launcher's start to its end, over {runs} runs after {warmup} unmeasured warm-up",
        "run. The floor, a job whose nodes only call `MPI_Init` and `MPI_Finalize`, and the",
        "programs take turns run by run, in a rotating order, so that the machine's drift",
        "and the order weigh on all alike;",
        "the ratio to the floor is the median, over the turns, of a program's run against",
        "the floor's run of the same turn. Peak RSS is the largest peak resident size of",
        "any one node.",
        "",
        "## Machine",
        "",
        *machine(),
        "",
        "![Wall time against node count](benchmarks.png)",
        "",
        "What `exchanges-check` adds to the jobs it launches: [check-cost.md](check-cost.md).",
        "",
        "## Results",
        "",
        "The spread is the interquartile range of the runs over their median: how much",
        "one run of the same job varies. Raw times are in `benchmarks.json`.",
        "",
        "| library | nodes | program | median wall time | spread | ratio to floor | peak RSS per node | RSS over floor |",
        "|---|---:|---|---:|---:|---:|---:|---:|",
    ]
    misses = []
    for library in libraries:
        for nodes in counts:
            floor = results[(library[0], nodes, "floor")]
            for name, _, _ in PROGRAMS:
                r = results[(library[0], nodes, name)]
                ratio = r["ratio"]
                extra = r["rss"] - floor["rss"]
                lines.append(f"| {library[0]} | {nodes} | {name} | {r['median'] * 1000:.1f} ms | "
                             f"{r['spread'] * 100:.1f}% | {ratio:.3f} | {r['rss'] / 1024:.1f} MiB | "
                             f"{extra:+d} KiB |")
                if name != "floor" and ratio > 1.02:
                    noise = max(floor["spread"], r["spread"])
                    verdict = ("within the runs' own spread of "
                               f"{noise * 100:.1f}%, so not a cost of the program"
                               if ratio - 1 < noise else "beyond the runs' spread")
                    misses.append(f"{name} on {library[0]} at {nodes} nodes: {ratio:.3f} of the "
                                  f"floor's time, {verdict}")
                if name != "floor" and extra > 1024:
                    misses.append(f"{name} on {library[0]} at {nodes} nodes: {extra} KiB over "
                                  "the floor's peak memory")
    lines += ["", "## Against the targets", "",
              "Targets: every program within 2% of the floor's median wall time, and within",
              "1 MiB of its peak memory per node, at every node count. The programs do",
              "nothing beyond the floor but a few one-integer messages and a few lines.", ""]
    lines += [f"- Missed: {miss}" for miss in misses] or ["- Every program met both targets."]
    lines.append("")
    raw = [{"library": key[0], "nodes": key[1], "program": key[2], **value}
           for key, value in sorted(results.items())]
    with open(os.path.join(DOCS, "benchmarks.json"), "w") as out:
        json.dump(raw, out, indent=1)
    with open(os.path.join(DOCS, "benchmarks.md"), "w") as report:
        report.write("\n".join(lines))


def plot(results, libraries, counts, path, title):
    """One panel per library: wall time against node count, a line per program."""
    with tempfile.TemporaryDirectory() as folder:
        script = [
            "set terminal pngcairo size 1100,460 font ',10'",
            f"set output '{path}'",
            f"set multiplot layout 1,{len(libraries)} title '{title}'",
            "set logscale x 2", "set logscale y",
            "set xlabel 'nodes'", "set ylabel 'median wall time (s)'",
            "set key top left", "set grid",
        ]
        for library in libraries:
            names = sorted({key[2] for key in results if key[0] == library[0]},
                           key=lambda name: (name != "floor", name))
            plots = []
            for name in names:
                data = os.path.join(folder, f"{library[0]}-{name}.dat".replace(" ", "_"))
                with open(data, "w") as out:
                    for nodes in counts:
                        if (library[0], nodes, name) in results:
                            out.write(f"{nodes} {results[(library[0], nodes, name)]['median']}\n")
                style = "lw 3 dt 2" if name == "floor" else "lw 1.5"
                plots.append(f"'{data}' using 1:2 with linespoints {style} title '{name}'")
            script += [f"set title '{library[0]}'", "plot " + ", ".join(plots)]
        script.append("unset multiplot")
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)


def scale(libraries, runs, warmup):
    """The floor from 1 to 256 nodes, under each library and setting."""
    results = {}
    floor = PROGRAMS[0]
    for library in libraries:
        for label, settings in SCALE_SETTINGS[library[0]]:
            for nodes in SCALE_COUNTS:
                times = hyperfine(launch_line(library, nodes, floor, settings), runs, warmup)
                results[(library[0], nodes, label)] = {"median": statistics.median(times),
                                                       "times": times}
                print(f"{library[0]} {label}, {nodes} nodes: {results[(library[0], nodes, label)]['median']:.3f} s",
                      flush=True)
    return results


def write_scale_report(results, libraries, runs, warmup):
    lines = [
        "# Scaling the floor to 256 nodes on one machine",
        "",
        "Made by `script/bench --scale`: the median wall time of a job that only joins and",
        f"leaves the group, over {runs} runs after {warmup} warm-up run, under each library",
        "and each setting tried. The cost per node is the time added by each doubling,",
        "divided by the nodes it added; where it stays flat the cost grows linearly.",
        "",
        *machine(),
        "",
        "![Floor against node count](scaling.png)",
        "",
        "| library | setting | " + " | ".join(str(n) for n in SCALE_COUNTS) + " |",
        "|---|---|" + "---:|" * len(SCALE_COUNTS),
    ]
    knees = []
    for library in libraries:
        for label, _ in SCALE_SETTINGS[library[0]]:
            medians = [results[(library[0], n, label)]["median"] for n in SCALE_COUNTS]
            lines.append(f"| {library[0]} | {label} | "
                         + " | ".join(f"{m:.2f} s" for m in medians) + " |")
            per_node = [(medians[i] - medians[i - 1]) / (SCALE_COUNTS[i] - SCALE_COUNTS[i - 1])
                        for i in range(1, len(SCALE_COUNTS))]
            lines.append(f"| | cost per added node | – | "
                         + " | ".join(f"{c * 1000:.1f} ms" for c in per_node) + " |")
            knees.append((library[0], label, per_node))
    lines += ["", "## Where the cost stops growing linearly", ""]
    cores = os.cpu_count()
    for name, label, per_node in knees:
        # The linear cost is what each added node costs while nodes are no more than
        # cores; the knee is the first doubling that costs more than twice as much per
        # node as any of those.
        # The knee must stand out from the noise of those small counts, too.
        settled = [c for n, c in zip(SCALE_COUNTS[1:], per_node) if n <= cores] or per_node[:1]
        linear = statistics.median(settled)
        knee = next((n for n, c in zip(SCALE_COUNTS[1:], per_node)
                     if c > 2 * max(settled) and n > max(2, cores // 4)), None)
        where = (f"going from {knee // 2} to {knee} nodes" if knee
                 else "nowhere up to 256 nodes")
        lines.append(f"- {name}, {label}: about {linear * 1000:.1f} ms per added node while nodes "
                     f"are at most the {cores} cores; the cost per node more than doubles {where}.")
    lines += ["", "## What the settings change", ""]
    for library in libraries:
        settings = SCALE_SETTINGS[library[0]]
        for label, _ in settings[1:]:
            changes = []
            for nodes in (SCALE_COUNTS[0], 16, SCALE_COUNTS[-1]):
                base = results[(library[0], nodes, settings[0][0])]["median"]
                tried = results[(library[0], nodes, label)]["median"]
                changes.append(f"{(tried - base) * 1000:+.0f} ms ({(tried / base - 1) * 100:+.0f}%) "
                               f"at {nodes}")
            lines.append(f"- {library[0]}, {label} against the default: " + ", ".join(changes)
                         + " nodes.")
    raw = [{"library": key[0], "nodes": key[1], "setting": key[2], **value}
           for key, value in sorted(results.items())]
    with open(os.path.join(DOCS, "scaling.json"), "w") as out:
        json.dump(raw, out, indent=1)
    lines.append("")
    with open(os.path.join(DOCS, "scaling.md"), "w") as report:
        report.write("\n".join(lines))


CHECK_COUNTS = [16, 64]


def check_overhead(libraries, runs):
    """exchanges-check's wall time against the sum of the jobs it launches."""
    results = {}
    for library in libraries:
        name, build, mpiexec, flags = library
        check = os.path.join(ROOT, build, "check", "exchanges-check")
        for nodes in CHECK_COUNTS:
            rows = []
            for _ in range(runs):
                started = time.monotonic()
                done = subprocess.run([check, "--json", "--", mpiexec, *flags, "-n", str(nodes)],
                                      capture_output=True, text=True)
                wall = time.monotonic() - started
                report = json.loads(done.stdout)
                if not report["passed"]:
                    troubles = [t for p in report["programs"] for t in p["troubles"]]
                    sys.exit(f"bench: exchanges-check failed on {name} at {nodes} nodes: {troubles[:3]}")
                programs = sum(p["seconds"] for p in report["programs"])
                paired = report["pairs_round"]["seconds"]
                jobs = (programs + report["placement_seconds"] + paired +
                        report["launcher"]["version_seconds"])
                rows.append({"wall": wall, "jobs": jobs, "programs": programs, "round": paired,
                             "placement": report["placement_seconds"]})
            results[(name, nodes)] = rows
    return results


def write_check_report(results, runs):
    lines = [
        "# The cluster check's own cost",
        "",
        "Made by `script/bench`. `exchanges-check --json -- mpiexec -n N` on one machine,",
        f"{runs} runs each. Its jobs are the launcher's `--version`, the placement job (a plain",
        "command on every rank that tells where it runs), the pairs round where the ranks run",
        "on more than one host (on one machine it is left out: the three programs try every",
        "exchange there is), and the three programs; the overhead is the check's wall time",
        "over the sum of its jobs' own times: what the check itself adds. Target: at most 5%",
        "at 16 and 64 nodes. Against the three programs alone, the check adds the",
        "`--version` and the placement job.",
        "",
        "## Machine",
        "",
        *machine(),
        "",
        "| library | nodes | check wall time | its jobs | overhead | the placement job | the pairs round | the three programs alone | the check against the programs |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    raw = []
    for (library, nodes), rows in sorted(results.items()):
        wall = statistics.median(r["wall"] for r in rows)
        jobs = statistics.median(r["jobs"] for r in rows)
        programs = statistics.median(r["programs"] for r in rows)
        paired = statistics.median(r.get("round", 0) for r in rows)
        placed = statistics.median(r.get("placement", 0) for r in rows)
        overhead = statistics.median(r["wall"] / r["jobs"] - 1 for r in rows)
        against = statistics.median(r["wall"] / r["programs"] for r in rows)
        lines.append(f"| {library} | {nodes} | {wall:.3f} s | {jobs:.3f} s | {overhead * 100:.2f}% | "
                     f"{placed:.3f} s | {paired:.3f} s | {programs:.3f} s | {against:.2f}x |")
        raw.append({"library": library, "nodes": nodes, "runs": rows})
    lines.append("")
    with open(os.path.join(DOCS, "check-cost.json"), "w") as out:
        json.dump(raw, out, indent=1)
    with open(os.path.join(DOCS, "check-cost.md"), "w") as report:
        report.write("\n".join(lines))


# The judging benchmark's sizes: the programs on one host a node, and the pairs round
# as nodes/hosts, as it prints by default (a few lines a node) and with every ping told
# (--pairs-detail, whose output grows as nodes times hosts).
JUDGING_NODES = [4096, 16384, 65536]
JUDGING_ROUNDS = ["4096/64", "16384/64", "65536/16", "256/256", "1024/1024", "4096/4096", "16384/16384"]
JUDGING_DETAIL = ["4096/64", "256/256", "512/512"]
# With a hundredth of the pairs of hosts cut, both ends telling each, a node's failed
# pings told together: at 16,384 hosts 1.3 million pairs in 0.44 million lines.
JUDGING_FAILING = ["1024/1024", "4096/4096", "16384/16384"]
# Stopped before any node summed the round up: every node told only where it runs.
JUDGING_STOPPED = ["4096/4096", "16384/16384"]


def judging(runs):
    """The check's own CPU time for reading and reporting made-up healthy runs."""
    program = os.path.join(ROOT, "build", "openmpi", "bench", "judging")
    rows = {}
    for _ in range(runs):
        done = subprocess.run([program, *map(str, JUDGING_NODES), "--round", *JUDGING_ROUNDS,
                               "--detail", *JUDGING_DETAIL, "--failing", *JUDGING_FAILING,
                               "--stopped", *JUDGING_STOPPED],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"bench: judging failed: {done.stderr.strip()}")
        for line in done.stdout.splitlines():
            words = line.split()
            kind, sizes, steps = words[0], [], {}
            at = 1
            while not words[at].isalpha():
                sizes.append(int(words[at]))
                at += 1
            for name, value in zip(words[at::2], words[at + 1::2]):
                steps[name] = float(value)
            rows.setdefault((kind, *sizes), []).append(steps)
    # Each round's peak memory, a run of its own for each size: the whole process's
    # peak is the largest size's.
    for flag, sizes in (("--round", JUDGING_ROUNDS), ("--detail", JUDGING_DETAIL), ("--failing", JUDGING_FAILING),
                        ("--stopped", JUDGING_STOPPED)):
        for size in sizes:
            with tempfile.NamedTemporaryFile(mode="r") as measured:
                done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured.name, program, flag, size],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    sys.exit(f"bench: judging {flag} {size} failed: {done.stderr.strip()}")
                words = done.stdout.split()
                key = (words[0], *(int(word) for word in words[1:4]))
                peak_mib = int(measured.read().strip() or 0) / 1024
                for steps in rows.get(key, []):
                    steps["peak_mib"] = peak_mib
    return rows


def table(medians, kind, header, row):
    """A markdown table of the measurements of one kind, by size; `row` gives a row's
    cells from its key and its medians."""
    lines = ["| " + " | ".join(header) + " |", "|" + "---:|" * len(header)]
    for key in sorted(k for k in medians if k[0] == kind):
        lines.append("| " + " | ".join(str(cell) for cell in row(key, medians[key])) + " |")
    return lines


def write_judging_report(rows, runs):
    steps = ["split", "place", "judge", "text", "json"]
    columns = ["split", "place", "judge", "text report", "JSON report"]

    def cells(m):
        return ([f"{m[step]:.3f}" for step in steps if step in m] + ([f"{m['junit']:.3f}"] if "junit" in m else [])
                + ([f"{m['map']:.3f}"] if "map" in m else []))

    round_steps = [*steps, "junit", "map"]  # the rounds' reports include JUnit's and the map's
    # The map's size, a cell of its own beside the times (which the totals sum).
    map_kib = {key: runs_of[0]["map_bytes"] / 1024 for key, runs_of in rows.items() if "map_bytes" in runs_of[0]}
    # The reports' sizes, where they name every failed pair.
    report_mib = {key: (runs_of[0]["json_bytes"] / 2**20, runs_of[0]["junit_bytes"] / 2**20)
                  for key, runs_of in rows.items() if "json_bytes" in runs_of[0]}
    medians = {key: {step: statistics.median(r[step] for r in runs_of)
                     for step in (steps if key[0] == "programs" else round_steps)}
               for key, runs_of in rows.items()}
    peaks = {key: runs_of[0]["peak_mib"] for key, runs_of in rows.items() if "peak_mib" in runs_of[0]}
    lines = [
        "# The check's judging alone",
        "",
        "Made by `script/bench --judging`: `bench/judging` makes up the tagged output of",
        "healthy runs, as Open MPI prints it, and times the check's own CPU for each step:",
        "splitting the output by rank, placing the nodes, judging, and writing the text and",
        "the JSON report (and for the pairs round the JUnit report, a case for each pair of",
        "hosts, or past 128 hosts for each pair that failed and each host, and the map of",
        "host pairs, `--map`, with its size). Median of",
        f"{runs} runs, in seconds; the peak memory is a run's of its own, with each report",
        "made and let go in turn, as the check writes them. Its heap is the check's own:",
        "what is freed is kept for the next large block, where glibc would map each one",
        "apart and the system zero its pages anew (`check/heap.hpp`).",
        "",
        "## Machine",
        "",
        *machine(),
        "",
        "## The three programs, each node on a host of its own",
        "",
        "The placement is the plain-command job's (`exchanges-pairs --where` on every rank).",
        "",
        *table(medians, "programs", ["nodes", *columns, "total"],
               lambda key, m: [key[1], *cells(m), f"{sum(m.values()):.3f}"]),
        "",
        "## The pairs round",
        "",
        "N nodes in even shares on H hosts. As the round prints by default, a healthy node",
        "prints four lines, so the output grows as N; a host's first node ends its summary",
        "with what came of its large messages, here a thousand at most, after which it",
        "stopped, as in 2 s of 1 MiB at 500 MB/s. The check keeps a record of its own",
        "only for the pairs of hosts that something was told of; the rest, nearly all of",
        "the H times H pairs, it knows host by host.",
        "",
        *table(medians, "round", ["nodes", "hosts", "lines", *columns[:2], "read", *columns[3:], "JUnit report",
                                  "map", "map (KiB)", "total", "peak memory (MiB)"],
               lambda key, m: [*key[1:4], *cells(m), f"{map_kib.get(key, 0):.0f}", f"{sum(m.values()):.3f}",
                               f"{peaks.get(key, 0):.0f}"]),
        "",
        "With `--pairs-detail` every node prints two lines for each step it pings or is",
        "pinged in, so the output grows as N times H: here read per line, in all and in",
        "lines a second through the reading alone (split, place and read).",
        "",
        *table(medians, "detail", ["nodes", "hosts", "lines", *columns[:2], "read", *columns[3:], "JUnit report",
                                   "map", "map (KiB)", "per line", "reading (lines/s)", "peak memory (MiB)"],
               lambda key, m: [*key[1:4], *cells(m), f"{map_kib.get(key, 0):.0f}",
                               f"{sum(m.values()) / key[3] * 1e6:.2f} µs",
                               f"{key[3] / (m['split'] + m['place'] + m['judge']) / 1e6:.1f} M",
                               f"{peaks.get(key, 0):.0f}"]),
        "",
        "With a hundredth of the pairs of hosts cut, chosen by a hash, one node a host: both",
        "ends of each cut pair tell it, and the check names every cut path. Each node tells",
        "its failed pings together, as the round does: those it pinged as they fall due, up",
        "to 64 a line and a line at least every half second (here the steps' time is taken",
        "as 10 s, in 20 slices), and those it never heard at the end, 64 a line. At 16,384",
        "hosts that is 1.3 million cut pairs in 0.44 million lines, where a line for each",
        "ping was 2.7 million, past what the check keeps of one job (128 MiB). The check's",
        "own time there goes to its record of each direction told (one sorted array, a row",
        "a host, each direction knowing its opposite), and to the JSON and the JUnit",
        "reports, which name every cut pair and go to their files a megabyte at a time",
        "(JUnit's cases made once to be counted and once as they are written, never all",
        "kept); the text report names the first 24 paths and counts the rest. Its memory",
        "goes to that record, 2.7 million directions, the 1.3 million faults it names, and the job's lines.",
        "A check run as it is by default writes the text report alone: its cost is the",
        "reading and that report (\"text only\"). `--json` writes the JSON in its place;",
        "the JUnit report and the map are made only where asked for.",
        "",
        *table(medians, "failing", ["nodes", "hosts", "lines", *columns[:2], "read", *columns[3:], "JUnit report",
                                    "map", "map (KiB)", "JSON (MiB)", "JUnit (MiB)", "text only", "total",
                                    "peak memory (MiB)"],
               lambda key, m: [*key[1:4], *cells(m), f"{map_kib.get(key, 0):.0f}",
                               *(f"{size:.0f}" for size in report_mib.get(key, (0, 0))),
                               f"{m['split'] + m['place'] + m['judge'] + m['text']:.3f}", f"{sum(m.values()):.3f}",
                               f"{peaks.get(key, 0):.0f}"]),
        "",
        "Stopped before any node summed the round up, one node a host: every node told only",
        "where it runs, and no pair was tried. The pairs of such silent hosts are counted,",
        "not kept one by one.",
        "",
        *table(medians, "stopped", ["nodes", "hosts", "lines", *columns[:2], "read", *columns[3:], "JUnit report",
                                    "map", "map (KiB)", "total", "peak memory (MiB)"],
               lambda key, m: [*key[1:4], *cells(m), f"{map_kib.get(key, 0):.0f}", f"{sum(m.values()):.3f}",
                               f"{peaks.get(key, 0):.0f}"]),
    ]
    lines.append("")
    with open(os.path.join(DOCS, "judging.md"), "w") as report:
        report.write("\n".join(lines))


# The budgets the flood is given, in seconds.
FLOOD_BUDGETS = [12, 30]


def flood(runs):
    """exchanges-check against a launcher that floods one node's line for the whole
    budget: its peak memory and its wall time, against the budget."""
    check = os.path.join(ROOT, "build", "openmpi", "check", "exchanges-check")
    launcher = os.path.join(ROOT, "tests", "edge", "rewriting-launcher")
    environment = dict(os.environ, REWRITE="flood:skorvel", REAL_LAUNCHER="mpiexec.openmpi")
    rows = {}
    for budget in FLOOD_BUDGETS:
        for _ in range(runs):
            with tempfile.NamedTemporaryFile(mode="r") as measured:
                done = subprocess.run(["/usr/bin/time", "-f", "%M %e", "-o", measured.name, check, "--json",
                                       "--timeout", str(budget), "--", launcher, "--oversubscribe", "-n", "3"],
                                      capture_output=True, text=True, env=environment)
                kib, wall = measured.read().split()[-2:]
            report = json.loads(done.stdout)
            said = [t["what"] for p in report["programs"] for t in p["troubles"] if "was not read" in t["what"]]
            if done.returncode != 1 or not said:
                sys.exit(f"bench: the flood was not told: status {done.returncode}, {report['programs']}")
            rows.setdefault(budget, []).append({"peak_kib": int(kib), "wall": float(wall), "said": said[0]})
    return rows


def write_flood_report(rows, runs):
    lines = [
        "# The check against a launcher that floods its output",
        "",
        "Made by `script/bench --flood`: `exchanges-check --timeout B -- rewriting-launcher -n 3`, the",
        "edge tests' launcher, whose `skorvel` job prints one node's line of 100 bytes again and again,",
        "as fast as it can, for the whole budget (Open MPI's launcher runs the other jobs). The check",
        "keeps at most 128 MiB of a job's lines and reads the rest only to count it. Targets: the",
        "check's peak memory under 256 MiB, and its end within the budget and 5 s.",
        f"Median of {runs} runs (`/usr/bin/time`).",
        "",
        "## Machine",
        "",
        *machine(),
        "",
        "| budget | wall time | past the budget | peak resident memory |",
        "|---:|---:|---:|---:|",
    ]
    raw = []
    for budget, runs_of in sorted(rows.items()):
        wall = statistics.median(r["wall"] for r in runs_of)
        peak = statistics.median(r["peak_kib"] for r in runs_of) / 1024
        lines.append(f"| {budget} s | {wall:.1f} s | {wall - budget:.1f} s | {peak:.0f} MiB |")
        raw.append({"budget": budget, "runs": runs_of})
    lines += ["", "What it said, once: \"" + rows[FLOOD_BUDGETS[0]][0]["said"] + "\"", ""]
    with open(os.path.join(DOCS, "check-flood.json"), "w") as out:
        json.dump(raw, out, indent=1)
    with open(os.path.join(DOCS, "check-flood.md"), "w") as report:
        report.write("\n".join(lines))


# The large messages' cost: the pairs round's job alone, with them and without, on
# namespaced hosts of one rank and of eight, and on one host, where the round has none.
LARGE_SHAPES = [(8, 1), (8, 8), (1, 64)]  # (hosts, ranks a host)
LARGE_CLUSTER = "xbenchl"


def large_cost(runs):
    """Wall times of the pairs round under Open MPI with its large messages and with
    --no-large, on namespaced hosts (root's network namespaces, as the suite's)."""
    if os.geteuid() != 0:
        sys.exit("bench: --large takes root, for the namespaced hosts")
    netns = os.path.join(ROOT, "tests", "cluster", "netns-cluster")
    agent = os.path.join(ROOT, "tests", "cluster", "netns-agent")
    pairs = os.path.join(ROOT, "build", "openmpi", "pairs", "exchanges-pairs")
    version = subprocess.run(["mpiexec.openmpi", "--version"], capture_output=True, text=True).stdout
    major = int(version.split("(Open MPI) ")[1].split(".")[0]) if "(Open MPI) " in version else 4
    placing = ["--mca", "rtc_hwloc_vmhole", "none"] if major < 5 else ["--map-by", "slot"]
    rows = []
    subprocess.run([netns, "up", LARGE_CLUSTER, "8"], check=True, stdout=subprocess.DEVNULL)
    try:
        with tempfile.NamedTemporaryFile("w", suffix=".hosts") as hostfile:
            for hosts, each in LARGE_SHAPES:
                hostfile.seek(0)
                hostfile.truncate()
                hostfile.write("".join(f"198.18.0.{10 + i} slots={each}\n" for i in range(1, hosts + 1)))
                hostfile.flush()
                if hosts > 1:
                    line = ["ip", "netns", "exec", f"{LARGE_CLUSTER}-launch", "mpiexec.openmpi", "--hostfile",
                            hostfile.name, "--mca", "plm_rsh_agent", agent, "--mca", "btl", "tcp,self",
                            "--mca", "btl_tcp_if_include", "eth0", *placing]
                else:
                    line = ["mpiexec.openmpi", "--oversubscribe"]
                line += ["-n", str(hosts * each), pairs, "--within", "20"]
                times = {}
                for setting in ("large", "no-large"):
                    times[setting] = hyperfine(line + (["--no-large"] if setting == "no-large" else []), runs, 1)
                rows.append({"hosts": hosts, "ranks": hosts * each, "times": times})
    finally:
        subprocess.run([netns, "down", LARGE_CLUSTER], stdout=subprocess.DEVNULL)
    return rows


def write_large_report(rows, runs):
    lines = [
        "# The pairs round's large messages: their cost",
        "",
        "Made by `script/bench --large`. The pairs round's job alone (`exchanges-pairs",
        f"--within 20` under Open MPI's `mpiexec`), {runs} runs each, with its large messages",
        "and with `--no-large`, on the suite's namespaced hosts (each a network namespace",
        "with one veth link to a bridge, TCP only) and on one host, where the round takes",
        "none. Target: at most 1.15 times the round without them.",
        "",
        "## Machine",
        "",
        *machine(),
        "",
        "| hosts | ranks | with large messages | without | ratio |",
        "|---:|---:|---:|---:|---:|",
    ]
    for row in rows:
        large = statistics.median(row["times"]["large"])
        small = statistics.median(row["times"]["no-large"])
        lines.append(f"| {row['hosts']} | {row['ranks']} | {large * 1e3:.1f} ms | {small * 1e3:.1f} ms | "
                     f"{large / small:.3f} |")
    lines.append("")
    with open(os.path.join(DOCS, "large-messages.json"), "w") as out:
        json.dump(rows, out, indent=1)
    with open(os.path.join(DOCS, "large-messages.md"), "w") as report:
        report.write("\n".join(lines))


def load(name, key):
    with open(os.path.join(DOCS, name)) as saved:
        return {(row["library"], row["nodes"], row[key]): row for row in json.load(saved)}


def rewrite_reports(options):
    results = load("benchmarks.json", "program")
    libraries = [lib for lib in LIBRARIES if any(key[0] == lib[0] for key in results)]
    runs = len(next(iter(results.values()))["times"])
    write_report(results, libraries, NODE_COUNTS, runs, options.warmup)
    plot(results, libraries, NODE_COUNTS, os.path.join(DOCS, "benchmarks.png"),
         "Whole-job wall time against node count")
    if os.path.exists(os.path.join(DOCS, "scaling.json")):
        scaled = load("scaling.json", "setting")
        runs = len(next(iter(scaled.values()))["times"])
        write_scale_report(scaled, libraries, runs, options.warmup)
        plot(scaled, libraries, SCALE_COUNTS, os.path.join(DOCS, "scaling.png"),
             "The floor against node count, by setting")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", action="store_true", help="also scale the floor to 256 nodes")
    parser.add_argument("--runs", type=int, default=15, help="measured runs of each command")
    parser.add_argument("--warmup", type=int, default=1, help="warm-up runs of each command")
    parser.add_argument("--only-check", action="store_true",
                        help="measure only exchanges-check's overhead")
    parser.add_argument("--judging", action="store_true",
                        help="measure only the check's judging of made-up runs, up to 2^16 nodes")
    parser.add_argument("--flood", action="store_true",
                        help="measure only the check against a launcher that floods its output")
    parser.add_argument("--large", action="store_true",
                        help="measure only the pairs round's large messages' cost, on namespaced hosts")
    parser.add_argument("--report", action="store_true",
                        help="rewrite the reports and plots from the saved times, measuring nothing")
    options = parser.parse_args()
    if options.report:
        rewrite_reports(options)
        return

    libraries = [lib for lib in LIBRARIES
                 if shutil.which(lib[2]) and os.path.isdir(os.path.join(ROOT, lib[1]))]
    if not libraries:
        sys.exit("bench: no MPI library built; run script/bench")
    os.makedirs(DOCS, exist_ok=True)
    if options.flood:
        runs = max(1, min(options.runs, 3))
        write_flood_report(flood(runs), runs)
        print("bench: wrote docs/check-flood.md")
        return
    if options.large:
        runs = max(3, min(options.runs, 10))
        write_large_report(large_cost(runs), runs)
        print("bench: wrote docs/large-messages.md")
        return
    if options.judging:
        write_judging_report(judging(max(1, min(options.runs, 3))), max(1, min(options.runs, 3)))
        print("bench: wrote docs/judging.md")
        return

    checked = check_overhead(libraries, max(3, min(options.runs, 5)))
    write_check_report(checked, max(3, min(options.runs, 5)))
    print("bench: wrote docs/check-cost.md")
    if options.only_check:
        return

    results = measure(libraries, NODE_COUNTS, options.runs, options.warmup)
    write_report(results, libraries, NODE_COUNTS, options.runs, options.warmup)
    plot(results, libraries, NODE_COUNTS, os.path.join(DOCS, "benchmarks.png"),
         "Whole-job wall time against node count")
    print("bench: wrote docs/benchmarks.md and docs/benchmarks.png")

    if options.scale:
        scaled = scale(libraries, max(3, options.runs), options.warmup)
        write_scale_report(scaled, libraries, max(3, options.runs), options.warmup)
        plot(scaled, libraries, SCALE_COUNTS, os.path.join(DOCS, "scaling.png"),
             "The floor against node count, by setting")
        print("bench: wrote docs/scaling.md and docs/scaling.png")


if __name__ == "__main__":
    main()
