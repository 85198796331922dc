#!/usr/bin/env python3
"""Soak: a preview left running for a long time while its host is resized
(single steps and dragged edges: bursts of sizes in one go), covered,
exposed and sent help, context-menu and system-command messages at random.
Prints the figures and exits 1 when one is out of bounds.

    soak_preview.py [--seconds 600] [--seed N]

Needs KERAUNEL_BIN and KERAUNEL_BUILD_DIR (keraunel-msg), as the CTest
registration sets them. Bounds: no crash, no X error while the host lives
(KERAUNEL_X11_DEBUG makes the saver print each one) and afterwards none but
about the vanished window, RSS growth at most 1 MB (VmRSS every 5 s;
the median of the last minute against the median of the first minute after
a 20 s warm-up, a third of a shorter run; each sample taken with the host back at its
starting size), no window or process left, and after every resize the
preview fills the host within 1 s.
"""
import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import probes  # noqa: E402
from xsession import XServer, keraunel_bin, require  # noqa: E402

SYSCOMMANDS = ["SC_SCREENSAVE", "SC_TASKLIST", "SC_NEXTWINDOW", "SC_PREVWINDOW", "SC_KEYMENU"]
WARM_UP = 20.0
HOST_SIZE = (320, 240)
MAX_SIZE = (1200, 900)  # resizes and drags go up to this
PRE_WARM_RESIZES = 150


def follows(xs, host, preview, timeout=1.0):
    """True once the preview covers the host's client area exactly."""
    deadline = time.time() + timeout
    while True:
        h, p = xs.geometry(host), xs.geometry(preview)
        if h and p and p[2:] == h[2:]:
            return True
        if time.time() > deadline:
            return False
        time.sleep(0.02)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--max-rss-growth-kb", type=int, default=1024)
    ap.add_argument("--without", action="append", default=[], choices=["resize", "drag", "cover", "expose",
                    "help", "contextmenu", "syscommand"], help="leave an action out (to find which one costs memory)")
    ap.add_argument("--samples", help="write the RSS samples (seconds, kB) to this file")
    a = ap.parse_args()
    warm_up = min(WARM_UP, a.seconds / 3)
    rng = random.Random(a.seed)
    require("xclock")
    msg_tool = os.path.join(os.environ["KERAUNEL_BUILD_DIR"], "host", "keraunel-msg", "keraunel-msg")
    counts = {"resize": 0, "drag": 0, "cover": 0, "expose": 0, "help": 0, "contextmenu": 0, "syscommand": 0}
    failures = []
    with XServer(1024, 768) as xs:
        host = xs.start(["xclock", "-geometry", "%dx%d+50+50" % HOST_SIZE, "-update", "1"])
        hid = xs.wait_window(cls="xclock", timeout=10)[0]
        cover = xs.start(["xclock", "-name", "cover", "-geometry", "200x150+100+100", "-update", "1"])
        cid = xs.wait_window(cls="cover", timeout=10)[0]
        xs.xdotool("windowunmap", "--sync", cid)
        saver = xs.start([keraunel_bin(), "/p", str(hid)], env={"KERAUNEL_X11_DEBUG": "1"})
        deadline = time.time() + 15
        preview = None
        while time.time() < deadline and preview is None:
            kids = [c[0] for c in probes.children(xs, hid) if c[0] in probes.saver_windows(xs)]
            preview = kids[0] if kids else None
            time.sleep(0.1)
        if preview is None:
            print("FAIL: no preview window", file=sys.stderr)
            return 1
        if not {"resize", "drag"} <= set(a.without):
            # The GL driver's memory rises with the frame sizes it has drawn
            # to a level it then keeps (anonymous memory 18 -> 62 MB over
            # the first ~120 resizes up to 1200 x 900, then flat for 240
            # more): resize through that many sizes before the first sample,
            # so that what is measured is growth, not that level.
            warm = random.Random(0)
            for _ in range(PRE_WARM_RESIZES):
                args = []
                for _ in range(warm.choice([1, 10])):
                    args += ["windowsize", hid, warm.randint(1, MAX_SIZE[0]), warm.randint(1, MAX_SIZE[1])]
                xs.xdotool(*args, check=False)
                time.sleep(0.08)
            xs.xdotool("windowsize", hid, *HOST_SIZE, check=False)
        start = time.time()
        samples = []  # (seconds since start, VmRSS kB)
        next_sample = start
        while time.time() - start < a.seconds:
            if saver.poll() is not None:
                failures.append(f"the preview ended after {time.time() - start:.0f} s with {saver.returncode}")
                break
            now = time.time()
            if now >= next_sample:
                # The frame buffers follow the host's size, some megabytes at
                # the largest: every sample is taken at the starting size, so
                # that they weigh the same in each.
                if not {"resize", "drag"} <= set(a.without):
                    xs.xdotool("windowsize", hid, *HOST_SIZE, check=False)
                    follows(xs, hid, preview)
                    time.sleep(1.0)  # frames at that size: the larger buffers are freed
                samples.append((time.time() - start, probes.rss_kb(saver.pid)))
                next_sample += 5
            action = rng.choice([k for k in counts if k not in a.without])
            counts[action] += 1
            if action in ("resize", "drag"):
                # A drag is a burst of sizes sent in one go, as an edge
                # dragged across the screen sends them.
                steps = 1 if action == "resize" else rng.randint(5, 40)
                args = []
                for _ in range(steps):
                    args += ["windowsize", hid, rng.randint(1, MAX_SIZE[0]), rng.randint(1, MAX_SIZE[1])]
                xs.xdotool(*args, check=False)
                if not follows(xs, hid, preview):
                    failures.append(f"after a {action} the preview is {xs.geometry(preview)}, "
                                    f"the host {xs.geometry(hid)}")
            elif action == "cover":
                xs.xdotool("windowmap", cid, check=False)
                xs.xdotool("windowraise", cid, check=False)
            elif action == "expose":
                xs.xdotool("windowunmap", cid, check=False)
            else:
                target = rng.choice([preview, preview, hid])  # mostly the preview, sometimes the host
                if action == "help":
                    args = ["WM_HELP", 0, 0]
                elif action == "contextmenu":
                    args = ["WM_CONTEXTMENU", target, rng.randint(0, 0xFFFFFFFF)]
                else:
                    args = ["WM_SYSCOMMAND", rng.choice(SYSCOMMANDS), 0]
                r = xs.run([msg_tool, "--window", str(target), *map(str, args)])
                if r.returncode != 0:
                    failures.append(f"keraunel-msg {args}: {r.returncode} {r.stderr.strip()}")
            time.sleep(rng.uniform(0.02, 0.3))
        cpu = probes.cpu_seconds(saver.pid) if saver.poll() is None else None
        lived = probes.drain(saver)  # stderr while the host lived: no X error at all
        host.terminate()
        status, _, waited = probes.reap(saver, 5)
        err = saver.stderr.read()
        errors = probes.x_errors(lived) + len(probes.x_errors_after_vanish(xs, err))
        left = probes.saver_windows(xs)
        cover.terminate()
        host.wait(5)
        cover.wait(5)
    if a.samples:
        with open(a.samples, "w") as f:
            f.writelines(f"{t:.1f} {kb}\n" for t, kb in samples)
    base = [kb for t, kb in samples if t >= warm_up]
    # Frames come and go with their buffers, so single samples swing by some
    # hundred kB; growth is the median of the last minute of samples against
    # the median of the first minute after the warm-up.
    window = max(1, min(12, len(base) // 3))
    median = lambda xs: sorted(xs)[len(xs) // 2]  # noqa: E731
    growth = (median(base[-window:]) - median(base[:window])) if len(base) >= 2 else None
    print(f"seed {a.seed}; {a.seconds:.0f} s of preview; actions {counts}")
    print(f"RSS kB: first {samples[0][1] if samples else None}, after warm-up {base[0] if base else None}, "
          f"last {base[-1] if base else None}, min {min(base) if base else None}, max {max(base) if base else None}; "
          f"growth {growth} kB (median of the last {window} samples against the first {window}; "
          f"last minus first sample {base[-1] - base[0] if base else None} kB)")
    print(f"saver CPU {cpu} s; exit {status} {waited * 1000:.0f} ms after the host went; X errors {errors}; "
          f"windows left {len(left)}")
    if status != 0:
        failures.append(f"exit status {status} (stderr: {err.strip()[-500:]})")
    if errors:
        failures.append(f"{errors} X errors: {(lived + err).strip()[-500:]}")
    if growth is None or growth > a.max_rss_growth_kb:
        failures.append(f"RSS growth {growth} kB")
    if left:
        failures.append(f"windows left: {left}")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
