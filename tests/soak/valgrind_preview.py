#!/usr/bin/env python3
"""A preview under valgrind memcheck for a while (30 s by default) on a
private Xvfb, then the host goes away. Reports memcheck's errors split into
those with a frame in our own source tree (must be 0) and the rest (Mesa,
libX11, fontconfig internals), and the leak summary for our frames.

    valgrind_preview.py [--seconds 30] [--keep DIR] [--resize]

With --resize the host is resized all along (single sizes and bursts, 1x1
to 600x450), so the buffers Mesa keeps for the preview are made anew again
and again.

Needs KERAUNEL_BIN and KERAUNEL_SOURCE_DIR. Mesa runs its plain software
rasterizer (softpipe): llvmpipe's JIT code only slows valgrind down.
Suppressions for the libraries: tests/support/valgrind.supp.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import XServer, keraunel_bin, require, source_dir  # noqa: E402

OUR_DIRS = ("shell", "scene", "platform", "resources", "host")


# Frames that only pass the fault on: allocators and the C library's string
# and memory functions. The frame below them decides whose fault it is.
PASS_ON = ("malloc", "calloc", "realloc", "free", "operator new", "operator delete", "strdup", "mem", "str",
           "__mem", "__str", "wmem", "bcmp")


def ours(frame, src):
    d = frame.findtext("dir") or ""
    return d.startswith(src) and any(d[len(src):].lstrip("/").startswith(x) for x in OUR_DIRS)


def blamed(error, src):
    """True when the innermost frame of the error's own stack that is not an
    allocator or a string/memory function is in our source tree."""
    stack = error.find("stack")
    for f in stack.findall("frame") if stack is not None else []:
        fn = f.findtext("fn") or ""
        if fn.startswith(PASS_ON):
            continue
        return ours(f, src)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--keep")
    ap.add_argument("--resize", action="store_true")
    a = ap.parse_args()
    require("valgrind")
    require("xclock")
    src = os.path.realpath(source_dir())
    work = a.keep or tempfile.mkdtemp(prefix="keraunel-vg-")
    os.makedirs(work, exist_ok=True)
    xml = os.path.join(work, "memcheck.xml")
    supp = os.path.join(src, "tests", "support", "valgrind.supp")
    with XServer(640, 480) as xs:
        host = xs.start(["xclock", "-geometry", "320x240+20+20", "-update", "1"])
        hid = xs.wait_window(cls="xclock", timeout=10)[0]
        cmd = ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite,indirect",
               "--track-origins=yes", "--num-callers=40", "--xml=yes", f"--xml-file={xml}",
               f"--suppressions={supp}", keraunel_bin(), "/p", str(hid)]
        saver = xs.start(cmd, env={"GALLIUM_DRIVER": "softpipe", "LIBGL_ALWAYS_SOFTWARE": "1",
                                   "KERAUNEL_X11_DEBUG": "1"})
        end = time.time() + a.seconds
        rng = random.Random(1)
        while time.time() < end:
            if a.resize:
                steps = []
                for _ in range(rng.choice([1, 1, 10])):
                    steps += ["windowsize", hid, rng.randint(1, 600), rng.randint(1, 450)]
                xs.xdotool(*steps, check=False)
            time.sleep(0.5 if a.resize else max(0.0, end - time.time()))
        running = saver.poll() is None
        host.terminate()
        try:
            status = saver.wait(120)
        except subprocess.TimeoutExpired:
            saver.kill()
            status = None
        err = saver.stderr.read()
        host.wait(5)
    root = ET.parse(xml).getroot()
    errors = root.findall("error")
    own, other = [], []
    for e in errors:
        (own if blamed(e, src) else other).append(e)
    kinds = lambda es: sorted({e.findtext("kind") for e in es})  # noqa: E731
    print(f"preview ran {a.seconds:.0f} s under memcheck (alive at the end: {running}); exit status {status}")
    print(f"errors: {len(errors)} in all; with a frame in our code: {len(own)} {kinds(own)}; "
          f"only in libraries: {len(other)} {kinds(other)}")
    for e in other[:5] if a.keep else []:
        what = e.findtext("what") or e.findtext("xwhat/text")
        top = [f"{f.findtext('fn')} ({f.findtext('obj')})" for f in e.findall("stack/frame")[:8]]
        print(f"  library {e.findtext('kind')}: {what}\n    " + "\n    ".join(top))
    for e in own[:10]:
        what = e.findtext("what") or e.findtext("xwhat/text")
        top = [f"{f.findtext('fn')} ({f.findtext('file')}:{f.findtext('line')})" for f in e.findall("stack/frame")[:6]]
        print(f"  {e.findtext('kind')}: {what}\n    " + "\n    ".join(top))
    supp = {p.findtext("name"): int(p.findtext("count")) for p in root.findall("suppcounts/pair")}
    print(f"suppressed (tests/support/valgrind.supp): {supp}")
    x_errors = sum(1 for l in err.splitlines() if "x error" in l.lower())
    print(f"X errors: {x_errors}; memcheck XML: {xml}")
    if not a.keep and not own:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if (running and status == 0 and not own) else 1


if __name__ == "__main__":
    sys.exit(main())
