#!/usr/bin/env python3
"""Prints the benchmark lines of a driver written as Google Benchmark cases, in the form that
bench_compare prints (ours, each peer, the ratio peer / ours; above 1: ours is faster), from the
driver's JSON output. The median of the repetitions is used when there are several.

    gbench_lines.py RESULT.json SMOKE "LABEL=OURS_CASE,PEER:PEER_CASE,PEER:-" ...

A peer given as PEER:- is reported as not installed.
"""
import json
import sys


def seconds(run):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def main():
    with open(sys.argv[1]) as f:
        runs = json.load(f)["benchmarks"]
    smoke = sys.argv[2] == "1"
    times = {}
    for run in runs:
        if run.get("error_occurred"):
            sys.exit(f"{run['name']}: {run.get('error_message', 'failed')}")
        # "Case/min_time:3.000/real_time": the case is the part before the first slash.
        name = run.get("run_name", run["name"]).split("/")[0]
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                times[name] = (seconds(run), True)
        elif not times.get(name, (0, False))[1]:
            times[name] = (seconds(run), False)

    def fmt(s):
        return f"{s:.3f} s" if s >= 1 else f"{s * 1e3:.1f} ms"

    for spec in sys.argv[3:]:
        label, cases = spec.split("=", 1)
        ours, *peers = cases.split(",")
        if ours not in times:
            sys.exit(f"no result for {ours}")
        mine = times[ours][0]
        line = f"{label:<28} ours {fmt(mine)}"
        for peer in peers:
            peer_name, case = peer.split(":", 1)
            if case == "-":
                line += f" | {peer_name} not installed"
                continue
            if case not in times:
                sys.exit(f"no result for {case}")
            theirs = times[case][0]
            line += f" | {peer_name} {fmt(theirs)} ({theirs / mine if mine > 0 else 0:.2f}x)"
        if smoke:
            line += "  [smoke]"
        print(line)


if __name__ == "__main__":
    main()
