"""Faults and hostile conditions, end to end: the real keraunel on a private
Xvfb, each row of FAULTS one fault and the outcome it must have. A row
fails when the saver crashes, hangs, spins, leaves a window or a grab
behind, reports X errors, or touches a registry file it could not read.

    python3 -m unittest -v test_faults          # all rows
    python3 test_faults.py --table              # the table, as Markdown
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import probes
from xsession import XServer, keraunel_bin, require, stop, wait_exit

BUILD = os.environ.get("KERAUNEL_BUILD_DIR", "")
REG_TOOL = os.path.join(BUILD, "host", "keraunel-reg", "keraunel-reg")
DESKTOP = "HKCU\\Control Panel\\Desktop"
NOBODY = 65534  # uid and gid of nobody/nogroup: root would read a mode 000 file anyway
VALID_REGISTRY = ("keraunel-registry 1\n[Control Panel\\Desktop]\n"
                  "\"ScreenSaveUsePassword\"=dword:00000001\nend\n")
# Protection on with a stored password (yescrypt of "Storm 42!"): without
# one that can be checked the saver takes no lock.
LOCKED_REGISTRY = ("keraunel-registry 1\n[Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:00000001\n"
                   "\"ScreenSavePasswordHash\"=\"$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4\"\n"
                   "end\n")


class Fault:
    def __init__(self, name, fault, outcome):
        self.name, self.fault, self.outcome = name, fault, outcome


FAULTS = [
    Fault("x_server_killed_full_screen", "the X server is killed (SIGKILL) under a running /s",
          "the saver exits with 0 within 2 s, using under 0.3 s of CPU after the kill"),
    Fault("x_server_killed_preview", "the X server is killed under a running /p",
          "the preview exits with 0 within 2 s, using under 0.3 s of CPU after the kill"),
    Fault("sigterm_full_screen", "SIGTERM to a running /s (95/98 family, protection on: grabs held)",
          "exit 0 at once (within 100 ms of a SIGKILL's CPU cost; in time 100 ms plus 3 x its, at least "
          "1 s); no saver window left; the screen stays locked: keraunel-lock keeps keyboard, pointer "
          "and its cover and asks for the password"),
    Fault("sigterm_preview", "SIGTERM to a running /p",
          "exit 0 at once (within 100 ms of a SIGKILL's CPU cost; in time 100 ms plus 3 x its, at least "
          "1 s); grabs free; no saver window left in the host"),
    Fault("host_destroyed", "the host destroys its window under /p",
          "exit 0 within 5 s; no X error while the host lived; afterwards only BadWindow, BadDrawable or "
          "GLXBadDrawable about the vanished window (a frame already on its way)"),
    Fault("no_glx", "/s on a server without the GLX extension",
          "the \"ChoosePixelFormat failed\" box; Enter ends the saver with 0; no window left"),
    Fault("display_refused", "DISPLAY names a display that does not answer, is malformed, or is unset",
          "exit 255 within 5 s with one line on stderr naming the display"),
    Fault("host_1x1", "/p in a 1 x 1 host window (X has no 0 x 0 window)",
          "the preview runs a 1 x 1 child; exit 0 when the host goes; no X error"),
    Fault("host_resized", "the host is resized 300x200 -> 1x1 -> 8192x8192 -> 120x90 under /p",
          "the preview keeps running; exit 0 when the host goes; no X error"),
    Fault("host_unmapped", "the host is unmapped under /p, then mapped again",
          "the preview keeps running without spinning (under 0.5 s CPU in 2 s unmapped, 1 s sanitized); "
          "exit 0 at the end"),
    Fault("host_8192", "/p in an 8192 x 8192 host window",
          "the preview fills it (8192 x 8192 child); exit 0 when the host goes; no X error"),
    Fault("registry_corrupt", "the registry file is garbage, 95/98 family",
          "no password protection (a key ends /s with 0, no prompt); the file stays byte for byte; "
          "keraunel-reg query and add fail with exit 1 and a message naming the file"),
    Fault("registry_truncated", "the registry file is cut in the middle of a line, 95/98 family",
          "as for a corrupt file"),
    Fault("registry_unreadable", "the registry file is mode 000 (run as the unprivileged user nobody)",
          "as for a corrupt file"),
    Fault("registry_unwritable", "the registry file is mode 0400 in a 0500 directory (as nobody)",
          "still read (keraunel-reg query shows the value); keraunel-reg add fails with exit 1 and a "
          "message; the file stays byte for byte"),
    Fault("sigsegv_in_mode", "SIGSEGV sent to a running /s, 95/98 family, password protection on",
          "the fault guard's handler runs: exit 70; no saver window left; the screen stays locked by "
          "keraunel-lock, which asks for the password"),
]


def snapshot(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), st.st_mode, st.st_size, st.st_mtime_ns


class FaultTable(unittest.TestCase):
    def setUp(self):
        require("xdotool")
        require("xclock")
        require("xdpyinfo")
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="keraunel-faults-")
        os.chmod(self.tmp, 0o755)
        self.config = os.path.join(self.tmp, "config")
        os.makedirs(self.config)

    def tearDown(self):
        for p in self.procs:
            probes.kill_quietly(p)
            for f in (p.stdout, p.stderr):
                if f:
                    f.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ------------------------------------------------------------ helpers
    def server(self, *extra, width=1024, height=768):
        xs = XServer(width, height, extra_args=extra)
        self.addCleanup(xs.stop)
        return xs

    def saver(self, xs, *args, env=None, user=None):
        # Every X error the saver meets is printed, so a row can count them.
        e = {"XDG_CONFIG_HOME": self.config, "KERAUNEL_X11_DEBUG": "1"}
        e.update(env or {})
        cmd = [keraunel_bin(), *map(str, args)]
        if user:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--", *cmd]
            e.update(self.sanitizer_env_for_others())
        p = xs.start(cmd, env=e)
        self.procs.append(p)
        return p

    def sanitizer_env_for_others(self):
        """LSAN_OPTIONS for a program run as another user: the suppressions
        file copied where that user can read it (the checkout may sit in a
        home only root may enter, and a sanitizer that cannot read its
        suppressions ends the program)."""
        options = os.environ.get("LSAN_OPTIONS", "")
        parts = []
        for part in filter(None, options.split(":")):
            key, _, value = part.partition("=")
            if key == "suppressions" and value:
                copy = os.path.join(self.tmp, "lsan.supp")
                shutil.copyfile(value, copy)
                os.chmod(copy, 0o644)
                part = f"suppressions={copy}"
            parts.append(part)
        return {"LSAN_OPTIONS": ":".join(parts)} if parts else {}

    def host(self, xs, width, height):
        p = xs.start(["xclock", "-geometry", f"{width}x{height}+10+10", "-update", "1"])
        self.procs.append(p)
        return xs.wait_window(cls="xclock", timeout=10)[0], p

    def preview_child(self, xs, wid, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            kids = [c for c in probes.children(xs, wid) if c[0] in probes.saver_windows(xs)]
            if kids:
                return kids[0]
            time.sleep(0.1)
        self.fail(f"no preview window inside host {wid}")

    def full_screen(self, xs, timeout=20):
        return xs.wait_window(name="Screen Saver", cls=probes.SAVER_CLASS, timeout=timeout)[0]

    def stderr_of(self, p):
        """What the program wrote on stderr; only once it has ended (reading
        a live program's pipe would wait for its end)."""
        if p.returncode is None and p.poll() is None:
            return "(still running)"
        try:
            return p.stderr.read()
        except ValueError:
            return ""

    def assert_clean_end(self, xs, p, code, timeout=5, host_gone=None):
        """The program ends with code, without X errors, windows or grabs
        left. host_gone: stderr drained just before the host destroyed its
        window; after that moment only errors about the vanished window may
        come (probes.x_errors_after_vanish)."""
        status, _, _ = probes.reap(p, timeout)
        err = self.stderr_of(p)
        self.assertEqual(status, code, f"stderr: {err}")
        if host_gone is not None:
            self.assertEqual(probes.x_errors(host_gone), 0, host_gone)
            self.assertEqual(probes.x_errors_after_vanish(xs, err), [], err)
        else:
            self.assertEqual(probes.x_errors(err), 0, err)
        self.assertEqual(probes.saver_windows(xs), [], "a saver window was left behind")
        self.assertTrue(probes.grabs_free(xs.display), "keyboard or pointer still grabbed")

    def write_registry(self, text, mode=0o600):
        d = os.path.join(self.config, "keraunel")
        os.makedirs(d, mode=0o700, exist_ok=True)
        path = os.path.join(d, "registry")
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    # ------------------------------------------------------------ X server lost
    def x_server_killed(self, preview):
        xs = self.server()
        if preview:
            wid, _ = self.host(xs, 320, 240)
            p = self.saver(xs, "/p", wid)
            self.preview_child(xs, wid)
        else:
            p = self.saver(xs, "/s")
            self.full_screen(xs)
        time.sleep(0.5)  # mid-run: frames are being drawn
        before = probes.cpu_seconds(p.pid)
        # A sanitized build checks for leaks as it exits: give it longer.
        limit, cpu_limit = (10.0, 1.0) if probes.sanitized(keraunel_bin()) else (2.0, 0.3)
        xs.proc.kill()
        xs.proc.wait(5)
        status, cpu, waited = probes.reap(p, limit)
        print(f"\n  X server killed: status {status} after {waited * 1000:.0f} ms, "
              f"CPU after the kill {None if cpu is None else round(cpu - before, 3)} s")
        self.assertIsNotNone(status, f"still running {limit:.0f} s after the X server died")
        self.assertEqual(status, 0, self.stderr_of(p))
        self.assertLess(cpu - before, cpu_limit)

    def test_x_server_killed_full_screen(self):
        self.x_server_killed(preview=False)

    def test_x_server_killed_preview(self):
        self.x_server_killed(preview=True)

    # ------------------------------------------------------------ SIGTERM
    def locked_saver(self, xs=None):
        """A full-screen saver on the 95/98 family with password protection
        on: it holds the keyboard and pointer grabs, so their release can be
        seen. Checks the probe itself: while the saver runs the grabs are taken."""
        self.write_registry(LOCKED_REGISTRY.encode())
        xs = xs or self.server()
        p = self.saver(xs, "/s", env={"KERAUNEL_FAMILY": "9x"})
        self.full_screen(xs)
        time.sleep(0.5)
        self.assertNotEqual(probes.try_grab(xs.display), ("GrabSuccess", "GrabSuccess"))
        return xs, p

    def assert_still_locked(self, xs):
        """The saver is gone but its grab holder keeps the lock: the grabs
        are not to be had, and the cover shows the holder's own prompt (its
        one child, no saver window)."""
        deadline = time.time() + 5
        while time.time() < deadline and len(xs.lock_cover_children()) != 1:
            time.sleep(0.05)
        kids = xs.lock_cover_children()
        self.assertEqual(len(kids), 1, kids)
        self.assertNotEqual(kids[0][2], probes.SAVER_CLASS)
        self.assertEqual(probes.saver_windows(xs), [])
        self.assertEqual(probes.try_grab(xs.display), ("AlreadyGrabbed", "AlreadyGrabbed"))

    def signal_cost(self, p, sig):
        """Sends sig and reaps: (status, CPU seconds used after the signal,
        seconds from the signal to the reap)."""
        before = probes.cpu_seconds(p.pid)
        status, cpu, waited = probes.signal_and_reap(p, sig, 30)
        return status, None if cpu is None else cpu - before, waited

    def kill_reference(self, xs):
        """(seconds, CPU seconds) from SIGKILL to the reap of a preview of
        the same program, measured now: what the kernel alone takes to end
        such a process on this machine (a sanitized build's large mappings
        take a while on a busy one). A SIGTERM that the program answers at
        once costs about as much; one it answered late (a frame finished
        first, a wait) would not."""
        wid, clock = self.host(xs, 320, 240)
        p = self.saver(xs, "/p", wid)
        self.preview_child(xs, wid)
        time.sleep(0.5)
        status, cpu, waited = self.signal_cost(p, signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)
        stop(clock)
        return waited, cpu

    def assert_ended_at_once(self, cost, reference, what):
        """Within 100 ms of a SIGKILL's cost in CPU: no work done after the
        signal. In time, with room for a busy machine, whose teardown of a
        process varies tenfold from one moment to the next (a SIGKILL's 20 ms
        and a SIGTERM's 400 ms seen side by side): 100 ms plus 3 x the
        reference, at least 1 s, and 5 s for a sanitized build."""
        (waited, cpu), (ref_waited, ref_cpu) = cost, reference
        limit = max(0.1 + 3 * ref_waited, 5.0 if probes.sanitized(keraunel_bin()) else 1.0)
        print(f"\n  SIGTERM {what}: ended after {waited * 1000:.1f} ms, {cpu * 1000:.0f} ms CPU "
              f"(SIGKILL of a preview: {ref_waited * 1000:.1f} ms, {ref_cpu * 1000:.0f} ms CPU; "
              f"limit {limit * 1000:.0f} ms)")
        self.assertLessEqual(cpu, ref_cpu + 0.1)
        self.assertLess(waited, limit)

    def test_sigterm_full_screen(self):
        xs = self.server()
        reference = self.kill_reference(xs)
        xs, p = self.locked_saver(xs)
        status, cpu, waited = self.signal_cost(p, signal.SIGTERM)
        self.assertEqual(status, 0)
        self.assert_ended_at_once((waited, cpu), reference, "/s")
        self.assertEqual(probes.x_errors(self.stderr_of(p)), 0)
        self.assert_still_locked(xs)

    def test_sigterm_preview(self):
        xs = self.server()
        reference = self.kill_reference(xs)
        wid, _ = self.host(xs, 320, 240)
        p = self.saver(xs, "/p", wid)
        self.preview_child(xs, wid)
        time.sleep(0.5)
        status, cpu, waited = self.signal_cost(p, signal.SIGTERM)
        self.assertEqual(status, 0)
        self.assert_ended_at_once((waited, cpu), reference, "/p")
        self.assert_clean_end(xs, p, 0)  # no window of the saver's class, in the host or anywhere

    # ------------------------------------------------------------ the host
    def test_host_destroyed(self):
        xs = self.server()
        wid, clock = self.host(xs, 320, 240)
        p = self.saver(xs, "/p", wid)
        self.preview_child(xs, wid)
        time.sleep(0.5)
        before = probes.drain(p)
        clock.terminate()
        self.assert_clean_end(xs, p, 0, timeout=5, host_gone=before)

    def run_preview_in(self, width, height, expect_child=None, during=None):
        xs = self.server()
        wid, clock = self.host(xs, width, height)
        p = self.saver(xs, "/p", wid)
        child = self.preview_child(xs, wid)
        if expect_child:
            self.assertEqual(child[1:], expect_child)
        if during:
            during(xs, wid, p)
        time.sleep(0.5)
        self.assertIsNone(p.poll(), f"the preview ended early: {self.stderr_of(p)}")
        before = probes.drain(p)
        clock.terminate()
        self.assert_clean_end(xs, p, 0, timeout=5, host_gone=before)

    def test_host_1x1(self):
        self.run_preview_in(1, 1, expect_child=(1, 1))

    def test_host_8192(self):
        self.run_preview_in(8192, 8192, expect_child=(8192, 8192))

    def test_host_resized(self):
        def resize(xs, wid, p):
            for w, h in ((1, 1), (8192, 8192), (120, 90)):
                xs.xdotool("windowsize", wid, w, h)
                time.sleep(0.4)
                self.assertIsNone(p.poll(), f"ended after a resize to {w}x{h}: {self.stderr_of(p)}")
        self.run_preview_in(300, 200, during=resize)

    def test_host_unmapped(self):
        def unmap(xs, wid, p):
            xs.xdotool("windowunmap", "--sync", wid)
            before = probes.cpu_seconds(p.pid)
            time.sleep(2.0)
            used = probes.cpu_seconds(p.pid) - before
            print(f"\n  unmapped host: {used:.2f} s CPU in 2 s")
            # A spinning loop would use about 2 s. The sanitized build spends
            # about 0.4 s on its instrumented ticks alone, more under load.
            self.assertLess(used, 1.0 if probes.sanitized(keraunel_bin()) else 0.5)
            self.assertIsNone(p.poll(), self.stderr_of(p))
            xs.xdotool("windowmap", "--sync", wid)
        self.run_preview_in(320, 240, during=unmap)

    # ------------------------------------------------------------ no GLX, no display
    def test_no_glx(self):
        xs = self.server("-extension", "GLX")
        p = self.saver(xs, "/s")
        box = xs.wait_window(name="Error", cls="#32770", timeout=15)[0]
        xs.wait_window(name="ChoosePixelFormat failed", cls="Static", timeout=5)
        self.assertIsNone(wait_exit(p, 0.3))
        xs.xdotool("windowfocus", box)
        xs.xdotool("key", "Return")
        self.assert_clean_end(xs, p, 0, timeout=10)

    def test_display_refused(self):
        free = next(n for n in range(999, 1100) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        cases = [(f":{free}", f"cannot open X display ':{free}'"),
                 ("bogus::x", "cannot open X display 'bogus::x'"),
                 (None, "$DISPLAY is not set")]
        for display, message in cases:
            for mode in (["/s"], ["/p", "123"], ["/c"]):
                with self.subTest(display=display, mode=mode[0]):
                    env = dict(os.environ, XDG_CONFIG_HOME=self.config)
                    env.pop("DISPLAY", None)
                    if display is not None:
                        env["DISPLAY"] = display
                    r = subprocess.run([keraunel_bin(), *mode], env=env, capture_output=True, text=True,
                                       timeout=5)
                    self.assertEqual(r.returncode, 255, r.stderr)
                    lines = [l for l in r.stderr.splitlines() if l.strip()]
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertIn(message, lines[0])

    # ------------------------------------------------------------ registry
    def reg_tool(self, *args, user=None):
        cmd = [REG_TOOL, *args]
        env = dict(os.environ, XDG_CONFIG_HOME=self.config)
        if user:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--", *cmd]
            env.update(self.sanitizer_env_for_others())
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=10)

    def registry_fault(self, path, user=None):
        """A file the store cannot use: no protection, the file untouched,
        keraunel-reg refusing with a message that names it."""
        before = snapshot(path)
        xs = self.server()
        p = self.saver(xs, "/s", env={"KERAUNEL_FAMILY": "9x"}, user=user)
        wid = self.full_screen(xs)
        time.sleep(0.5)
        xs.xdotool("mousemove", 500, 400)
        xs.xdotool("key", "a")
        status = wait_exit(p, 5)
        self.assertEqual(status, 0, "with an unusable registry the saver must not ask for a password: "
                         + (self.stderr_of(p) if status is not None else "still running"))
        for args in (("query", DESKTOP), ("add", DESKTOP, "/v", "X", "/t", "REG_DWORD", "/d", "1", "/f")):
            r = self.reg_tool(*args, user=user)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn(path, r.stderr)
        self.assertEqual(snapshot(path), before, "the registry file was changed")
        del wid

    def test_registry_corrupt(self):
        self.registry_fault(self.write_registry(b"\x00\xffnot a registry\n[\n"))

    def test_registry_truncated(self):
        self.registry_fault(self.write_registry(VALID_REGISTRY.encode()[:-12]))

    def as_nobody(self, path):
        for d in (self.config, os.path.dirname(path)):
            os.chown(d, 65534, 65534)
        os.chown(path, 65534, 65534)

    def test_registry_unreadable(self):
        path = self.write_registry(VALID_REGISTRY.encode(), mode=0o000)
        self.as_nobody(path)
        self.registry_fault(path, user=NOBODY)

    def test_registry_unwritable(self):
        path = self.write_registry(VALID_REGISTRY.encode(), mode=0o400)
        self.as_nobody(path)
        os.chmod(os.path.dirname(path), 0o500)
        before = snapshot(path)
        r = self.reg_tool("query", DESKTOP, "/v", "ScreenSaveUsePassword", user=NOBODY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0x1", r.stdout)
        r = self.reg_tool("add", DESKTOP, "/v", "X", "/t", "REG_DWORD", "/d", "1", "/f", user=NOBODY)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("ERROR", r.stderr)
        self.assertEqual(snapshot(path), before, "the registry file was changed")

    # ------------------------------------------------------------ a fault in the mode
    def test_sigsegv_in_mode(self):
        xs, p = self.locked_saver()
        status, _, waited = probes.signal_and_reap(p, signal.SIGSEGV, 5)
        err = self.stderr_of(p)
        print(f"\n  SIGSEGV /s: status {status} after {waited * 1000:.0f} ms; stderr {err.strip()!r}")
        self.assertEqual(status, 70, err)
        self.assertIn("processor fault", err)
        self.assert_still_locked(xs)


def _check_table():
    names = {f.name for f in FAULTS}
    tests = {n[5:] for n in dir(FaultTable) if n.startswith("test_")}
    missing = (names - tests) | (tests - names)
    if missing:
        raise AssertionError(f"fault table and tests differ: {sorted(missing)}")


_check_table()

if __name__ == "__main__":
    if sys.argv[1:] == ["--table"]:
        print("| fault | expected outcome | test |\n|---|---|---|")
        for f in FAULTS:
            print(f"| {f.fault} | {f.outcome} | `test_{f.name}` |")
    else:
        unittest.main()
