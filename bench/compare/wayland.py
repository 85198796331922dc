#!/usr/bin/env python3
"""Measures the full-screen saver under Wayland against the Wayland floor.

For each output size it starts its own headless sway with one output of
that size (tests/support/wsession.py: the compositor as an unprivileged
user, pixman renderer) and runs every subject there in turn:
bench_floor_wayland (one overlay layer surface, glClear and a swap on 19 of
20 ticks of 50 ms) and `keraunel /s` with KERAUNEL_FRAME_SKIP=0 and =1,
forced onto Wayland. As in compare.py each subject runs first alone for
--seconds (A B C), then interleaved in --slices slices adding up to the
same time (A B C A B C ...), every run dropping its first second. Figures
are those of compare.py, with the compositor (the sway process) in place
of the X server: the client's CPU, its main thread's, the compositor's in
the same span, and their sum against the floor's (each ratio the median
over rounds of that round's pair, subject and floor back to back).

  python3 bench/compare/wayland.py --build build-perf --out bench/RESULTS.md

With --out the Wayland section of that file (from its heading to the end)
is replaced, and whatever comes before it is kept.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import compare  # noqa: E402
from wsession import WaylandSession  # noqa: E402

HEADING = "## Wayland"


def run_size(args, width, height):
    keraunel = os.path.join(args.build, "keraunel")
    floor = os.path.join(args.build, "bench", "floor", "bench_floor_wayland")
    subjects = [compare.Subject("floor", [floor])]
    for mode in args.skip:
        subjects.append(compare.Subject(f"keraunel skip={mode}", [keraunel, "/s"],
                                        {"KERAUNEL_FRAME_SKIP": mode, "KERAUNEL_BACKEND": "wayland"}))
    if args.damage_off:
        subjects.append(compare.Subject("keraunel skip=1 damage=0", [keraunel, "/s"],
                                        {"KERAUNEL_FRAME_SKIP": "1", "KERAUNEL_DAMAGE": "0",
                                         "KERAUNEL_BACKEND": "wayland"}))
    with WaylandSession(outputs=((width, height, 0, 0),)) as s:
        for subject in subjects:
            compare.measure(s, subject, args.seconds)
        slices = max(2, args.slices)
        for _ in range(slices):
            for subject in subjects:
                compare.measure(s, subject, args.seconds / slices)
    return subjects


def machine():
    lines = compare.cpu_and_kernel()
    for pkg in ("sway", "libwlroots10", "libegl-mesa0"):
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True)
        if r.returncode == 0:
            lines.append(f"- {pkg}: {r.stdout}")
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="build tree with keraunel and bench_floor_wayland")
    p.add_argument("--out", help="replace the Wayland section of this Markdown file")
    p.add_argument("--sizes", default="640x480,1280x800")
    p.add_argument("--seconds", type=float, default=20.0, help="measured seconds per subject and phase")
    p.add_argument("--slices", type=int, default=8, help="interleaved slices per subject")
    p.add_argument("--skip", default="0,1", help="KERAUNEL_FRAME_SKIP values to run, comma-separated")
    p.add_argument("--damage-off", action="store_true",
                   help="also run keraunel with KERAUNEL_DAMAGE=0 (skipping on, every frame drawn whole)")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    args.skip = [s for s in args.skip.split(",") if s]
    for tool in ("sway", "swaymsg", "setpriv"):
        if not shutil.which(tool):
            sys.exit(f"wayland: {tool} is missing (tools/install-deps.sh test)")

    started = time.strftime("%Y-%m-%d %H:%M:%S")
    out = [HEADING, "",
           f"Made by `python3 bench/compare/wayland.py --build <tree> --sizes {args.sizes} "
           f"--seconds {args.seconds:g} --slices {args.slices} --skip {','.join(args.skip)}{' --damage-off' if args.damage_off else ''}` on {started}.", "",
           "Machine:", *machine(), "",
           "`keraunel /s` under a headless sway (pixman renderer, one output of the size given), against "
           "`bench_floor_wayland` in the same session: one overlay layer surface drawn through EGL, in the opaque "
           "XRGB8888 format of 8 bits a channel the saver's window gets, that "
           "clears and swaps on 19 of 20 ticks of 50 ms. The compositor's CPU is the sway process's in the "
           "same span; (cpu+compositor)/floor is the median over rounds of that round's sum against the "
           "floor's; \"all runs\" pools every run of a subject against every run of the floor. `skip=0` is "
           "keraunel with KERAUNEL_FRAME_SKIP=0, `skip=1` with repeated frames skipped, `damage=0` with "
           "KERAUNEL_DAMAGE=0 as well.",
           ""]
    for size in args.sizes.split(","):
        w, h = (int(v) for v in size.split("x"))
        rows = compare.table(size, run_size(args, w, h), server="compositor", total="(cpu+compositor)/floor",
                             first_frame=False)
        print("\n".join(rows), flush=True)
        out.extend(rows)
    if args.out:
        text = open(args.out).read() if os.path.exists(args.out) else ""
        m = re.search(r"^" + re.escape(HEADING) + r"$", text, re.M)
        keep = text[:m.start()] if m else text
        with open(args.out, "w") as f:
            f.write(keep.rstrip("\n") + "\n\n" + "\n".join(out) + "\n")
        print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
