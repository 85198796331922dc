#!/usr/bin/env python3
"""Where the first frame's time goes: the floor and `keraunel /p` started
in turn in the same host window on a private Xvfb, each with trace_start.so
preloaded, and the median time of every stamp over the starts, side by side.

  python3 bench/compare/trace_start.py --build build-perf --size 1920x1080 --tries 9 \
      [--keraunel before=OTHER_TREE/keraunel]

Each stamp is milliseconds since just before the process was started. A
stamp one subject never reaches is left blank. Measures; asserts nothing.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from xsession import XServer, end_server  # noqa: E402


def run_once(x, argv, preload, extra_env):
    env = dict(x.env)
    env.update(extra_env)
    env["LD_PRELOAD"] = preload
    env["BENCH_T0"] = str(time.monotonic_ns())
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stamps = {}
    try:
        for line in proc.stderr:
            if not line.startswith("trace_start "):
                continue
            ms, what = line[len("trace_start "):].split(" ms  ", 1)
            what = what.rstrip("\n")
            if what.startswith("  ("):
                # "(N config attribute reads so far, T ms in all)"
                inner = what.strip()[1:-1].split()
                stamps.setdefault("config attribute reads", float(inner[0]))
                stamps.setdefault("config attribute reads, ms", float(inner[-4]))
                continue
            stamps.setdefault(what, float(ms))
            if what.startswith("first present"):
                break
    finally:
        end_server(proc)  # the same end as a test's X server: SIGTERM, SIGKILL after 5 s
    return stamps


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True)
    p.add_argument("--size", default="1920x1080")
    p.add_argument("--tries", type=int, default=9)
    p.add_argument("--skip", default="1", help="KERAUNEL_FRAME_SKIP for keraunel")
    p.add_argument("--keraunel", action="append", default=[],
                   help="NAME=PATH: another keraunel to run in turn with the rest (e.g. an older build)")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    w, h = (int(v) for v in args.size.split("x"))
    preload = os.path.join(build, "bench", "compare", "trace_start.so")
    host = os.path.join(build, "bench", "compare", "bench_host")
    with XServer(width=w, height=h) as x:
        hp = subprocess.Popen([host, str(w), str(h)], env=x.env, stdout=subprocess.PIPE, text=True)
        try:
            xid = str(int(hp.stdout.readline().strip()))
            subjects = [("floor", [os.path.join(build, "bench", "floor", "bench_floor"), "--window-id", xid], {}),
                        ("keraunel", [os.path.join(build, "keraunel"), "/p", xid],
                         {"KERAUNEL_FRAME_SKIP": args.skip})]
            for extra in args.keraunel:
                name, path = extra.split("=", 1)
                subjects.append((name, [os.path.abspath(path), "/p", xid], {"KERAUNEL_FRAME_SKIP": args.skip}))
            runs = {name: [] for name, _, _ in subjects}
            for _ in range(args.tries):
                for name, argv, env in subjects:
                    runs[name].append(run_once(x, argv, preload, env))
                    time.sleep(0.2)
        finally:
            hp.kill()
            hp.wait()
    order = []
    for name in runs:
        for r in runs[name]:
            for key in sorted(r, key=r.get):
                if key not in order and not key.startswith("config attribute"):
                    order.append(key)
    order.sort(key=lambda k: statistics.median(
        [r[k] for n in runs for r in runs[n] if k in r]))
    order += ["config attribute reads", "config attribute reads, ms"]
    names = list(runs)
    print(f"{args.size}, median of {args.tries} starts, ms since the start (keraunel skip={args.skip})")
    print("| stamp | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for key in order:
        cells = []
        for n in names:
            vals = [r[key] for r in runs[n] if key in r]
            cells.append(f"{statistics.median(vals):.1f}" if vals else "")
        print(f"| {key} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
