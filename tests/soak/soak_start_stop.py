#!/usr/bin/env python3
"""Soak: many full-screen runs, each ended by a random cause: a key, a mouse
button, a mouse move of more than 4 pixels, focus taken by another client,
or a power broadcast from another process. Prints the figures and exits 1
when one is out of bounds.

    soak_start_stop.py [--cycles 500] [--seed N]

Needs KERAUNEL_BIN and KERAUNEL_BUILD_DIR (keraunel-msg). Bounds per cycle:
exit 0 within 5 s, no X error (KERAUNEL_X11_DEBUG), no saver window and no
keraunel process left, keyboard and pointer free for another client; over
the run, the X server holds no more top-level windows at the end than at
the start.
"""
import argparse
import collections
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import probes  # noqa: E402
from xsession import XServer, keraunel_bin, require  # noqa: E402

CAUSES = ["key", "button", "move", "focus", "power"]


def top_level_count(xs):
    r = xs.run(["xwininfo", "-root", "-children"])
    for line in r.stdout.splitlines():
        words = line.split()
        if len(words) == 2 and words[1] in ("child:", "children:"):
            return int(words[0])
    return 0


def keraunel_processes(display):
    """Live keraunel processes on this display (found by their DISPLAY), so
    savers of other tests on other displays do not count."""
    real = os.path.realpath(keraunel_bin())
    want = f"DISPLAY={display}".encode()
    n = 0
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                if os.path.realpath(f"/proc/{e}/exe") != real:
                    continue
                with open(f"/proc/{e}/environ", "rb") as f:
                    if want not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{e}/stat") as f:
                    n += f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except OSError:
                pass
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cycles", type=int, default=500)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--causes", default=",".join(CAUSES), help="comma-separated subset of " + ",".join(CAUSES))
    ap.add_argument("--delay-ms", type=float, nargs=2, default=(50, 400), metavar=("MIN", "MAX"),
                    help="wait between the window appearing and the cause (default 50 400)")
    a = ap.parse_args()
    causes_used = [c for c in a.causes.split(",") if c in CAUSES]
    rng = random.Random(a.seed)
    require("xclock")
    msg_tool = os.path.join(os.environ["KERAUNEL_BUILD_DIR"], "host", "keraunel-msg", "keraunel-msg")
    causes = collections.Counter()
    failures = []
    exit_ms = []
    x_errors = 0
    with XServer(1024, 768) as xs:
        other = xs.start(["xclock", "-geometry", "100x100+900+600", "-update", "1"])
        oid = xs.wait_window(cls="xclock", timeout=10)[0]
        windows_before = top_level_count(xs)
        for cycle in range(a.cycles):
            xs.xdotool("mousemove", 512, 384)
            p = xs.start([keraunel_bin(), "/s"], env={"KERAUNEL_X11_DEBUG": "1"})
            try:
                # "Appeared" is mapped on the screen: the window exists (and
                # has its name) a little before it is mapped, and input sent
                # in between goes to whatever is under the pointer.
                wid = xs.wait_window(name="Screen Saver", cls=probes.SAVER_CLASS, timeout=20, visible=True)[0]
            except TimeoutError:
                failures.append(f"cycle {cycle}: no saver window")
                probes.kill_quietly(p)
                continue
            delay = rng.uniform(a.delay_ms[0], a.delay_ms[1]) / 1000
            time.sleep(delay)
            cause = rng.choice(causes_used)
            causes[cause] += 1
            t0 = time.monotonic()
            if cause == "key":
                xs.xdotool("key", rng.choice(["a", "space", "Escape", "Return", "shift", "F1"]))
            elif cause == "button":
                xs.xdotool("click", rng.choice([1, 2, 3]))
            elif cause == "move":
                dx = rng.choice([-1, 1]) * rng.randint(5, 200)
                xs.xdotool("mousemove", 512 + dx, 384)
            elif cause == "focus":
                xs.xdotool("windowfocus", oid)
            else:
                xs.run([msg_tool, "--window", str(wid), "WM_POWERBROADCAST", "PWR_SUSPENDREQUEST", "0"])
            status, _, _ = probes.reap(p, 5)
            exit_ms.append((time.monotonic() - t0) * 1000)
            if status is None:
                # Still up 5 s after the cause: note where focus and pointer
                # were, then end it (reading its stderr first would wait).
                focus = xs.run(["xdotool", "getwindowfocus"]).stdout.strip()
                pointer = xs.run(["xdotool", "getmouselocation"]).stdout.strip()
                failures.append(f"cycle {cycle} ({cause} {delay * 1000:.0f} ms after the window appeared): "
                                f"still running 5 s later; focus {focus} (saver {wid}); {pointer}")
                probes.kill_quietly(p)
            err = p.stderr.read()
            p.stdout.close()
            p.stderr.close()
            x_errors += probes.x_errors(err)
            if status is not None and status != 0:
                failures.append(f"cycle {cycle} ({cause}): status {status} {err.strip()[-300:]}")
            if probes.saver_windows(xs):
                failures.append(f"cycle {cycle} ({cause}): a saver window was left")
            if not probes.grabs_free(xs.display):
                failures.append(f"cycle {cycle} ({cause}): grabs left")
            if keraunel_processes(xs.display):
                failures.append(f"cycle {cycle} ({cause}): a keraunel process was left")
            if (cycle + 1) % 50 == 0:
                print(f"{cycle + 1} cycles, {len(failures)} failures", flush=True)
        windows_after = top_level_count(xs)
        other.terminate()
        other.wait(5)
    exit_ms.sort()
    print(f"seed {a.seed}; {a.cycles} cycles; causes {dict(causes)}")
    print(f"time from cause to exit: median {exit_ms[len(exit_ms) // 2]:.0f} ms, max {exit_ms[-1]:.0f} ms")
    print(f"failures {len(failures)}; X errors {x_errors}; top-level windows {windows_before} -> {windows_after}")
    if x_errors:
        failures.append(f"{x_errors} X errors")
    if windows_after > windows_before:
        failures.append("top-level windows left on the server")
    for f in failures[:20]:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
