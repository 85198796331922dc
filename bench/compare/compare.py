#!/usr/bin/env python3
"""Measures keraunel's preview against the floor and two GL hacks.

For each window size it starts its own Xvfb of that size and a host window
filling it, then runs every subject inside the host window, first one after
another (A B C ...) and then interleaved in shorter slices (A B C A B C ...),
so that a drift in the machine's load reaches all subjects alike. Figures:

  cpu      CPU seconds per second of the subject (all its threads, from
           the scheduler's run time in /proc/PID/task/*/schedstat)
  main     the same for its main thread alone (llvmpipe rasterizes in
           threads of its own; the scene's calls run on the main thread)
  xcpu     CPU seconds per second of the X server during the same window
  wakeups  voluntary context switches per second of the main thread
  rss      peak resident set (VmHWM) at the end of the run, in MB
  first    milliseconds from starting the process to its first buffer swap
           having reached the X server (median of several starts; measured
           by the first_swap.so preload, the same for every subject)

Each run discards its first second (start-up). The table gives each figure
as the median over all runs of a subject; each comparison with the floor
(ratio or difference) is the median over rounds of that round's comparison,
subject and floor measured back to back. The first-frame starts are
interleaved the same way; their comparison is the difference of the medians
(a start that never presented leaves no figure, so starts do not pair up).

  anon     the subject's anonymous memory at the end of a run, from
           /proc/PID/smaps_rollup: peak RSS also counts the file pages of
           the libraries (Mesa's, LLVM's) that drawing touches

  python3 bench/compare/compare.py --build build-perf --out bench/RESULTS.md
"""
import argparse
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from xsession import XServer  # noqa: E402

HACK_DIR = "/usr/libexec/xscreensaver"


def cpu_seconds(pid):
    """CPU time of the whole process: the sum over its threads of the
    scheduler's run time (/proc/PID/task/TID/schedstat, in nanoseconds),
    finer than the clock ticks of /proc/PID/stat."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended between listing and reading
    return total / 1e9


def main_thread_cpu_seconds(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def status_field(path, name):
    with open(path) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def main_thread_switches(pid):
    return status_field(f"/proc/{pid}/task/{pid}/status", "voluntary_ctxt_switches")


def peak_rss_mb(pid):
    return status_field(f"/proc/{pid}/status", "VmHWM") / 1024.0


def anon_mb(pid):
    """The process's anonymous memory now (heap, stacks, written data, JIT
    code), without the file pages of libraries that RSS also counts. (The
    kernel's "private" would count those too: pages of libLLVM that only
    this process has touched are private to it.)"""
    kb = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Anonymous:"):
                kb += int(line.split()[1])
    return kb / 1024.0


class Subject:
    def __init__(self, name, argv, env=None):
        self.name, self.argv, self.env = name, argv, env or {}
        self.samples = []  # dicts of cpu, main, xcpu, wakeups, rss, anon; one per round
        self.firsts = []   # ms


def start(x, subject, extra_env=None):
    env = dict(x.env)
    env.update(subject.env)
    if extra_env:
        env.update(extra_env)
    return subprocess.Popen(subject.argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure(x, subject, seconds, warmup=1.0):
    proc = start(x, subject)
    try:
        time.sleep(warmup)
        if proc.poll() is not None:
            raise RuntimeError(f"{subject.name} exited early with {proc.returncode}")
        pid = proc.pid
        t0 = time.monotonic()
        c0, x0, w0 = cpu_seconds(pid), cpu_seconds(x.proc.pid), main_thread_switches(pid)
        m0 = main_thread_cpu_seconds(pid)
        time.sleep(seconds)
        t1 = time.monotonic()
        c1, x1, w1 = cpu_seconds(pid), cpu_seconds(x.proc.pid), main_thread_switches(pid)
        m1 = main_thread_cpu_seconds(pid)
        rss, anon = peak_rss_mb(pid), anon_mb(pid)
        dt = t1 - t0
        subject.samples.append({"cpu": (c1 - c0) / dt, "main": (m1 - m0) / dt, "xcpu": (x1 - x0) / dt,
                                "wakeups": (w1 - w0) / dt,
                                "rss": rss, "anon": anon, "dt": dt})
    finally:
        stop(proc)


def first_frame(x, subject, preload, tries):
    for _ in range(tries):
        fd, path = tempfile.mkstemp(prefix="first_swap.")
        os.close(fd)
        os.unlink(path)
        env = {"LD_PRELOAD": preload, "BENCH_FIRST_SWAP_FILE": path}
        t0 = time.monotonic_ns()
        proc = start(x, subject, env)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(path) and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.002)
            time.sleep(0.01)  # the writer may still be closing the file
            if os.path.exists(path):
                with open(path) as f:
                    subject.firsts.append((int(f.read().strip()) - t0) / 1e6)
                os.unlink(path)
        finally:
            stop(proc)
        time.sleep(0.2)


def median(values):
    return statistics.median(values) if values else float("nan")


def cpu_and_kernel():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return [f"- CPU: {model}, {os.cpu_count()} cores", f"- kernel: {platform.release()}"]


def machine():
    lines = cpu_and_kernel()
    try:
        with XServer() as x:
            out = subprocess.run(["glxinfo", "-B"], env=x.env, capture_output=True, text=True, timeout=30).stdout
        for key in ("OpenGL renderer string", "OpenGL version string"):
            m = re.search(key + r": (.*)", out)
            if m:
                lines.append(f"- {key.replace(' string', '')}: {m.group(1).strip()}")
    except (OSError, RuntimeError, subprocess.SubprocessError) as e:
        lines.append(f"- glxinfo failed: {e}")
    try:
        xvfb = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "xvfb"], capture_output=True, text=True).stdout
        lines.append(f"- Xvfb: {xvfb}")
    except OSError:
        pass
    return lines


def run_size(args, width, height):
    build = args.build
    keraunel = os.path.join(build, "keraunel")
    floor = os.path.join(build, "bench", "floor", "bench_floor")
    host = os.path.join(build, "bench", "compare", "bench_host")
    preload = os.path.join(build, "bench", "compare", "first_swap.so")
    with XServer(width=width, height=height) as x:
        hp = subprocess.Popen([host, str(width), str(height)], env=x.env, stdout=subprocess.PIPE, text=True)
        try:
            xid = int(hp.stdout.readline().strip())
            subjects = [Subject("floor", [floor, "--window-id", str(xid)])]
            for mode in args.skip:
                subjects.append(Subject(f"keraunel skip={mode}", [keraunel, "/p", str(xid)],
                                        {"KERAUNEL_FRAME_SKIP": mode}))
            if args.damage_off:
                subjects.append(Subject("keraunel skip=1 damage=0", [keraunel, "/p", str(xid)],
                                        {"KERAUNEL_FRAME_SKIP": "1", "KERAUNEL_DAMAGE": "0"}))
            for hack in args.hacks:
                subjects.append(Subject(hack, [os.path.join(HACK_DIR, hack), "--window-id", hex(xid)]))
            if not args.first_only:
                # One after another, each for the whole time...
                for s in subjects:
                    measure(x, s, args.seconds)
                # ...then interleaved, in slices adding up to the same time.
                slices = max(2, args.slices)
                for _ in range(slices):
                    for s in subjects:
                        measure(x, s, args.seconds / slices)
            for _ in range(args.first_tries):
                for s in subjects:
                    first_frame(x, s, preload, 1)
        finally:
            hp.kill()
            hp.wait()
    return subjects


def paired(subject, floor, key, combine):
    """The median over rounds of combine(subject, floor), each round's pair
    measured back to back, so that a drift of the machine's load between
    rounds cancels out instead of adding to the spread."""
    return median([combine(a[key], b[key]) for a, b in zip(subject.samples, floor.samples)])


def pooled(subject, floor, key):
    """All of a subject's runs together against all of the floor's: the
    CPU seconds of every run over those of the floor's. Unlike the median
    of the runs, this counts the strikes as they came: the shortest runs
    (2 s in a slice) often see none, and their median would hide them."""
    a = sum(v[key] * v["dt"] for v in subject.samples)
    b = sum(v[key] * v["dt"] for v in floor.samples)
    return a / b if b else float("nan")


def table(size, subjects, server="X server", total="(cpu+X)/floor", first_frame=True):
    """The Markdown table of one size. server and total name the display
    server's columns (the compositor's on Wayland); first_frame=False leaves
    the first-frame columns out."""
    floor = subjects[0]
    f_first = median(floor.firsts)
    ratio = lambda a, b: a / b if b else float("nan")  # noqa: E731
    diff = lambda a, b: a - b  # noqa: E731
    head = (f"| subject | cpu s/s | x/floor | main thread s/s | x/floor | {server} s/s | x/floor | {total} | "
            f"{total}, all runs | wake-ups/s | +/s vs floor | peak RSS MB | +MB vs floor | anon MB | +MB vs floor |")
    columns = 15
    if first_frame:
        head += " first frame ms | +ms vs floor |"
        columns += 2
    rows = [f"### {size}", "", head, "|" + "---|" * columns]
    for s in subjects:
        for v in s.samples:
            v["total"] = v["cpu"] + v["xcpu"]
    for s in subjects:
        m = {k: median([v[k] for v in s.samples]) for k in ("cpu", "main", "xcpu", "wakeups", "rss", "anon")}
        row = (
            f"| {s.name} | {m['cpu']:.4f} | {paired(s, floor, 'cpu', ratio):.3f} | "
            f"{m['main']:.4f} | {paired(s, floor, 'main', ratio):.3f} | {m['xcpu']:.4f} | "
            f"{paired(s, floor, 'xcpu', ratio):.3f} | {paired(s, floor, 'total', ratio):.3f} | "
            f"{pooled(s, floor, 'total'):.3f} | {m['wakeups']:.1f} | {paired(s, floor, 'wakeups', diff):+.1f} | "
            f"{m['rss']:.1f} | {paired(s, floor, 'rss', diff):+.1f} | "
            f"{m['anon']:.1f} | {paired(s, floor, 'anon', diff):+.1f} |")
        if first_frame:
            first = median(s.firsts)
            row += f" {first:.0f} | {first - f_first:+.0f} |"
        rows.append(row)
    rows.append("")
    return rows


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="build tree with keraunel, bench_floor, bench_host, first_swap.so")
    p.add_argument("--out", help="write the tables to this Markdown file")
    p.add_argument("--sizes", default="640x480,1920x1080,3840x2160")
    p.add_argument("--seconds", type=float, default=20.0, help="measured seconds per subject and phase")
    p.add_argument("--slices", type=int, default=8, help="interleaved slices per subject")
    p.add_argument("--hacks", default="gears,cubestack", help="xscreensaver-gl hacks, comma-separated")
    p.add_argument("--skip", default="0,1", help="KERAUNEL_FRAME_SKIP values to run, comma-separated")
    p.add_argument("--first-tries", type=int, default=9)
    p.add_argument("--damage-off", action="store_true",
                   help="also run keraunel with KERAUNEL_DAMAGE=0 (skipping on, every frame drawn whole)")
    p.add_argument("--first-only", action="store_true",
                   help="measure only the first frames and print their table (writes no --out)")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    args.hacks = [h for h in args.hacks.split(",") if h]
    args.skip = [s for s in args.skip.split(",") if s]
    for hack in args.hacks:
        if not os.access(os.path.join(HACK_DIR, hack), os.X_OK):
            sys.exit(f"compare: {HACK_DIR}/{hack} is missing (apt-get install xscreensaver-gl)")
    if not shutil.which("Xvfb"):
        sys.exit("compare: Xvfb is missing (tools/install-deps.sh test)")

    started = time.strftime("%Y-%m-%d %H:%M:%S")
    out = ["# Benchmark results", "",
           f"Made by `python3 bench/compare/compare.py --build <tree> --sizes {','.join(args.sizes.split(','))} "
           f"--seconds {args.seconds:g} --slices {args.slices} --hacks {','.join(args.hacks)} "
           f"--skip {','.join(args.skip)}{' --damage-off' if args.damage_off else ''}` on {started}.", "",
           "Machine:", *machine(), "",
           "Ratios and differences are to the floor (bench_floor in the same host window), each the median "
           "over rounds of that round's comparison (subject and floor measured back to back). `skip=0` is "
           "keraunel with KERAUNEL_FRAME_SKIP=0 (every frame replayed and presented), `skip=1` with repeated "
           "frames skipped, `damage=0` with KERAUNEL_DAMAGE=0 (a changed frame drawn and presented whole). "
           "The \"all runs\" column pools every run of a subject against every run of the floor (CPU seconds "
           "over CPU seconds): with skipping on, the cost is in the strike frames, about one every 2.5 s, and "
           "a median over runs of a few seconds mostly sees runs without one. Peak RSS counts the file pages "
           "of libraries; anonymous memory (at the end of a run) does not.", ""]
    for size in args.sizes.split(","):
        w, h = (int(v) for v in size.split("x"))
        subjects = run_size(args, w, h)
        if args.first_only:
            f_first = median(subjects[0].firsts)
            print(f"### {size}: first frame, median of {args.first_tries} starts each, interleaved\n")
            print("| subject | first frame ms | +ms vs floor | starts (ms) |\n|---|---|---|---|")
            for s in subjects:
                first = median(s.firsts)
                starts = ", ".join(f"{v:.0f}" for v in s.firsts)
                print(f"| {s.name} | {first:.0f} | {first - f_first:+.0f} | {starts} |", flush=True)
            print()
            continue
        rows = table(size, subjects)
        print("\n".join(rows), flush=True)
        out.extend(rows)
    if args.out and not args.first_only:
        # The Wayland section (bench/compare/wayland.py) is its own run: kept.
        kept = ""
        if os.path.exists(args.out):
            m = re.search(r"^## Wayland$", open(args.out).read(), re.M)
            if m:
                kept = "\n" + m.string[m.start():]
        with open(args.out, "w") as f:
            f.write("\n".join(out) + "\n" + kept)
        print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
