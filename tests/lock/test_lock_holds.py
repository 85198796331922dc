"""The lock holds, tried as a hostile user would: the screen grows under it,
a client draws into the composite overlay, the server breaks the grabs, and
the drawing process is killed while locked. The real keraunel (95/98 family,
password protection on, a stored password) and its grab holder keraunel-lock
run on a private Xvfb, or Xephyr -resizeable inside one; the other client is
lock_probe (a bright window, a grabber polling every 1 ms, a screen reader
taking a shot every 5 ms) and an xev window for keys that must not arrive.

    LOCK_CRASH_RUNS=50 python3 -m unittest -v test_lock_holds   # via CTest
"""
import concurrent.futures
import os
import random
import resource
import signal
import subprocess
import tempfile
import time
import unittest

from xsession import XServer, end_server, keraunel_bin, require, wait_exit

PROBE = os.environ.get("LOCK_PROBE", "")
PASSWORD = "Storm 42!"
# yescrypt of PASSWORD with a fixed salt (libcrypt's crypt(3)).
HASH = "$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4"
REGISTRY = ("keraunel-registry 1\n[Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:00000001\n"
            f"\"ScreenSavePasswordHash\"=\"{HASH}\"\nend\n")
BRIGHT = "ff00ff"  # the colour of what must never show

def sanitized():
    with open(keraunel_bin(), "rb") as f:
        return b"__asan_init" in f.read()


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Xephyr:
    """Xephyr -resizeable on a private Xvfb: a screen that RandR can grow."""

    def __init__(self, width, height):
        require("Xephyr")
        self.host = XServer(1700, 1300)
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xephyr", "-displayfd", str(wfd), "-resizeable", "-screen", f"{width}x{height}", "-nolisten", "tcp",
             "-noreset"], pass_fds=(wfd,), env=self.host.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd, "rb") as r:
            data = r.readline()
        if not data.strip():
            self.stop()
            raise RuntimeError("Xephyr did not start")
        # Borrow XServer's helpers for the nested display.
        self.x = XServer.__new__(XServer)
        self.x.proc = self.proc
        self.x.width, self.x.height = width, height
        self.x.display = ":" + data.decode().strip()
        self.x.env = dict(os.environ, DISPLAY=self.x.display)
        self.x.env.pop("XAUTHORITY", None)

    def stop(self):
        end_server(self.proc)
        self.host.stop()


class Session:
    """One display with a config home holding the password: starts savers,
    probes and xev windows on it and stops them all at the end."""

    def __init__(self, x):
        self.x = x
        self.home = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.home.name, "keraunel"))
        with open(os.path.join(self.home.name, "keraunel", "registry"), "w") as f:
            f.write(REGISTRY)
        self.procs = []
        self.logs = []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            for f in (p.stdout, p.stderr):
                if f:
                    f.close()
        for log in self.logs:
            log.close()
        self.home.cleanup()

    def start(self, args, env=None, **kw):
        e = dict(self.x.env, XDG_CONFIG_HOME=self.home.name)
        e.update(env or {})
        p = subprocess.Popen(args, env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
        self.procs.append(p)
        return p

    def saver(self, family="9x"):
        p = self.start([keraunel_bin(), "/s"], env={"KERAUNEL_FAMILY": family}, preexec_fn=no_core)
        self.x.wait_window(name="Screen Saver", timeout=20)
        return p

    def bright(self, x, y, w, h, how="raise"):
        """A window of the bright colour; raised every 5 ms unless how is
        "still", in the composite overlay for "overlay"."""
        p = self.start([PROBE, "window", str(x), str(y), str(w), str(h), BRIGHT, how])
        line = p.stdout.readline()
        assert line.startswith("READY"), line
        return p

    def probe(self, *args):
        r = subprocess.run([PROBE, *map(str, args)], env=self.x.env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        words = r.stdout.split()
        return {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}

    def probe_async(self, *args):
        return self.start([PROBE, *map(str, args)])

    @staticmethod
    def result(p):
        out, err = p.communicate(timeout=120)
        words = out.split()
        assert p.returncode == 0 and words, err
        return {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}

    def grabs_free(self):
        r = self.probe("grabs", 3)
        return r["successes"] > 0

    def type(self, text):
        self.x.xdotool("type", "--delay", "15", text)

    def xev(self, name):
        log = tempfile.TemporaryFile(mode="w+")
        self.logs.append(log)
        p = subprocess.Popen(["xev", "-name", name, "-geometry", "200x150+40+40", "-event", "keyboard"],
                             env=self.x.env, stdout=log, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        wid = self.x.wait_window(name=name, timeout=10)[0]
        return wid, log

    def saver_prompt(self):
        """Wakes the saver with a key until its own prompt is up."""
        deadline = time.time() + 10
        while time.time() < deadline:
            self.x.xdotool("key", "shift")
            try:
                return self.x.wait_window(name="Unlock Screen", timeout=0.5)[0]
            except TimeoutError:
                pass
        raise AssertionError("no password prompt")

    def holder_prompt(self, timeout=5):
        """The holder's own prompt: the cover's one child, once the saver is gone."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            kids = self.x.lock_cover_children()
            if len(kids) == 1 and kids[0][2] is None:
                return kids[0][0]
            time.sleep(0.02)
        return None


def written_so_far(proc):
    """What an ended program wrote on stderr, without waiting for the end of
    the pipe (its grab holder, a child, may still hold it open)."""
    fd = proc.stderr.fileno()
    os.set_blocking(fd, False)
    data = b""
    try:
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
    except BlockingIOError:
        pass
    return data.decode(errors="replace")


def key_presses(log):
    log.seek(0)
    return [line for line in log.read().splitlines() if line.startswith("KeyPress")]


def holder_of(saver, timeout=5):
    """The pid of the saver's grab holder (its child)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["pgrep", "-P", str(saver.pid), "-x", "keraunel-lock"], capture_output=True, text=True)
        if r.stdout.split():
            return int(r.stdout.split()[0])
        time.sleep(0.02)
    return None


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_gone(pid, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.01)
    return False


def geometry_within(x, wid, want, timeout):
    """Polls xwininfo until the window has the wanted size; seconds taken, or None."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        g = x.geometry(wid)
        if g and (g[2], g[3]) == want:
            return time.monotonic() - start
    return None


class LockHolds(unittest.TestCase):
    def setUp(self):
        if not PROBE:
            self.skipTest("run through CTest (LOCK_PROBE)")
        require("xdotool")
        require("xev")

    def session(self, x):
        s = Session(x)
        self.addCleanup(s.close)
        return s

    # ------------------------------------------------------------ growing screen
    def test_screen_grows_under_the_saver(self):
        """xrandr -s to a larger size, unlocked (NT) and locked (95/98 with the
        prompt up): the saver window takes the new size within 100 ms, the
        prompt is centred again, and nothing of a window in the new area shows."""
        require("xrandr")
        for family in ("nt", "9x"):
            with self.subTest(family=family):
                nest = Xephyr(1280, 800)
                self.addCleanup(nest.stop)
                x = nest.x
                s = self.session(x)
                # Like the xterm a user left there: an ordinary window.
                s.bright(1300, 850, 280, 300, "still")
                saver = s.saver(family)
                wid = x.wait_window(name="Screen Saver")[0]
                time.sleep(0.5)
                prompt = s.saver_prompt() if family == "9x" else None
                self.assertEqual(x.geometry(wid)[2:], (1280, 800))
                start = time.monotonic()
                r = x.run(["xrandr", "-s", "1600x1200"])
                self.assertEqual(r.returncode, 0, r.stderr)
                grown = geometry_within(x, wid, (1600, 1200), 2.0)
                total = time.monotonic() - start
                self.assertIsNotNone(grown, "the saver window did not follow the screen")
                print(f"\n  {family}: saver window 1600x1200 {grown * 1000:.1f} ms after xrandr returned "
                      f"({total * 1000:.1f} ms after it started)")
                self.assertLess(grown, 0.1)
                time.sleep(0.3)
                shot = s.probe("watch", 200, BRIGHT)
                self.assertGreater(shot["shots"], 0)
                self.assertEqual(shot["showing"], 0, "the window in the new area shows")
                if prompt:
                    px, py, pw, ph = x.geometry(prompt)
                    self.assertLessEqual(abs(2 * px + pw - 1600), 2)
                    self.assertLessEqual(abs(2 * py + ph - 1200), 2)
                    s.type(PASSWORD)
                    x.xdotool("key", "Return")
                else:
                    x.xdotool("mousemove", "700", "500")
                self.assertEqual(wait_exit(saver, 10), 0)
                time.sleep(0.3)
                # The reader does see the window once nothing covers it.
                self.assertGreater(s.probe("watch", 100, BRIGHT)["showing"], 0)
                nest.stop()

    # ------------------------------------------------------------ composite overlay
    def test_overlay_client_never_shows_above_the_lock(self):
        """A client holding the composite overlay window and raising a bright
        child in it every 5 ms, before and during the lock: no screen shot
        while locked shows its colour; after the unlock it shows again (the
        reader does see it)."""
        with XServer() as x:
            s = self.session(x)
            s.bright(100, 100, 300, 200, "overlay")
            self.assertGreater(s.probe("watch", 100, BRIGHT)["showing"], 0)
            saver = s.saver()
            time.sleep(0.5)
            # At least 100 shots while locked, however long a busy machine
            # takes to make them (2 s each round, 30 s at most).
            shots = showing = 0
            deadline = time.time() + 30
            while shots <= 100 and time.time() < deadline:
                locked = s.probe("watch", 2000, BRIGHT)
                shots += locked["shots"]
                showing += locked["showing"]
            print(f"\n  overlay client: {shots:.0f} shots while locked, {showing:.0f} show it")
            self.assertGreater(shots, 100)
            self.assertEqual(showing, 0)
            s.saver_prompt()
            self.assertEqual(s.probe("watch", 300, BRIGHT)["showing"], 0, "shows above the prompt")
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            time.sleep(0.2)
            self.assertGreater(s.probe("watch", 100, BRIGHT)["showing"], 0)

    # ------------------------------------------------------------ broken grab
    def test_broken_grab_is_taken_again(self):
        """setxkbmap -option grab:break_actions, then XF86Ungrab while locked:
        the server lets every grab go; a grabber polling every 1 ms gets them
        for at most 50 ms, and keys typed 100 ms later reach no other window."""
        require("setxkbmap")
        with XServer() as x:
            r = x.run(["setxkbmap", "-option", "grab:break_actions"])
            self.assertEqual(r.returncode, 0, r.stderr)
            s = self.session(x)
            # The key really breaks grabs: one held by another client goes.
            hold = s.probe_async("hold")
            self.assertEqual(hold.stdout.readline().split()[0], "READY")
            self.assertFalse(s.grabs_free())
            x.xdotool("key", "XF86Ungrab")
            self.assertTrue(s.grabs_free(), "XF86Ungrab broke no grab")
            hold.kill()
            wid, log = s.xev("victim")
            x.xdotool("windowfocus", "--sync", wid)
            s.saver()
            time.sleep(0.5)
            self.assertFalse(s.grabs_free())
            for attempt in range(3):
                poller = s.probe_async("grabs", 1500)
                time.sleep(0.4)
                x.xdotool("key", "XF86Ungrab")
                time.sleep(0.1)
                x.xdotool("windowfocus", wid)
                x.xdotool("key", "q", "w", "e")
                res = s.result(poller)
                print(f"\n  XF86Ungrab #{attempt + 1}: the grabber succeeded {res['successes']:.0f} times in "
                      f"{res['attempts']:.0f} tries, longest run {res['longest_ms']:.1f} ms")
                self.assertLessEqual(res["longest_ms"], 50)
                self.assertEqual(key_presses(log), [])

    def test_grab_held_elsewhere_at_the_start(self):
        """Another client holds the grabs when the lock starts: the saver says
        the screen is NOT locked; once that client lets go, the holder takes
        the grabs within 100 ms, and the password still ends the saver."""
        with XServer() as x:
            s = self.session(x)
            hold = s.probe_async("hold")
            self.assertEqual(hold.stdout.readline().split()[0], "READY")
            saver = s.saver()
            time.sleep(1.5)  # past the holder's first second of retries
            hold.kill()
            hold.wait()
            time.sleep(0.1)
            self.assertFalse(s.grabs_free(), "the grabs were not taken once free")
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            self.assertIn("NOT locked", saver.stderr.read())

    # ------------------------------------------------------------ the saver killed
    def crash_run(self, x, s, how, delay):
        """One run: locked, killed after delay seconds; returns a dict of what was seen."""
        saver = s.saver()
        holder = holder_of(saver, 15)
        assert holder, f"no grab holder; saver status {saver.poll()}, stderr: {written_so_far(saver)[-3000:]}"
        time.sleep(0.3)
        grabber = s.probe_async("grabs", int((delay + 1.2) * 1000))
        watcher = s.probe_async("watch", int((delay + 1.2) * 1000), BRIGHT)
        time.sleep(delay)
        os.kill(saver.pid, {"kill": signal.SIGKILL, "segv": signal.SIGSEGV, "abort": signal.SIGABRT}[how])
        status = wait_exit(saver, 10)
        grab, shots = s.result(grabber), s.result(watcher)
        seen = {"status": status, "grab": grab, "shots": shots, "stderr": written_so_far(saver)}
        seen["prompt"] = s.holder_prompt() is not None
        s.type("wrong password")
        x.xdotool("key", "Return")
        time.sleep(0.3)
        after_wrong = s.probe("grabs", 200)
        seen["wrong_kept"] = alive(holder) and after_wrong["successes"] == 0
        time.sleep(1.5)  # the refusal's note
        s.type(PASSWORD)
        x.xdotool("key", "Return")
        seen["holder_gone"] = wait_gone(holder, 5)
        seen["freed"] = s.grabs_free()
        return seen

    def crash_worker(self, runs):
        with XServer() as x:
            s = Session(x)
            try:
                s.bright(0, 0, 400, 300)
                return [(how, delay, self.crash_run(x, s, how, delay)) for how, delay in runs]
            finally:
                s.close()

    def test_saver_killed_while_locked(self):
        """LOCK_CRASH_RUNS runs (50 by default; fewer in the sanitized tree),
        each killed at a random moment by SIGKILL, SIGSEGV (the fault guard
        ends with 70) or SIGABRT (an abort inside Mesa), spread over
        parallel servers."""
        default = 12 if sanitized() else 50
        count = int(os.environ.get("LOCK_CRASH_RUNS", default))
        rng = random.Random(int(os.environ.get("LOCK_CRASH_SEED", time.time())))
        ways = ["kill", "segv", "abort"]
        runs = [(ways[i % 3], round(rng.uniform(0.05, 1.0), 3)) for i in range(count)]
        workers = max(1, min(5, (os.cpu_count() or 2) - 1))
        chunks = [runs[i::workers] for i in range(workers)]
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = [r for chunk in pool.map(self.crash_worker, chunks) for r in chunk]
        codes = {"kill": -9, "segv": 70, "abort": -6}
        tally = {}
        for how, delay, seen in results:
            label = f"{how} after {delay * 1000:.0f} ms"
            self.assertEqual(seen["status"], codes[how], f"{label}; stderr: {seen['stderr'][-3000:]}")
            self.assertEqual(seen["grab"]["successes"], 0, f"{label}: another client got a grab: {seen['grab']}")
            self.assertEqual(seen["shots"]["showing"], 0, f"{label}: the window beneath showed")
            self.assertTrue(seen["prompt"], f"{label}: the cover did not ask for the password")
            self.assertTrue(seen["wrong_kept"], f"{label}: a wrong password unlocked")
            self.assertTrue(seen["holder_gone"], f"{label}: the holder did not end after the right password")
            self.assertTrue(seen["freed"], f"{label}: grabs not freed")
            t = tally.setdefault(how, [0, 0, 0])
            t[0] += 1
            t[1] += int(seen["grab"]["attempts"])
            t[2] += int(seen["shots"]["shots"])
        for how, (n, attempts, shots) in sorted(tally.items()):
            print(f"\n  {how}: {n} runs, {attempts} grab attempts and {shots} screen shots around the kills, "
                  f"none succeeded or showed the window beneath")

    # ------------------------------------------------------------ clean ends
    def test_clean_unlock_and_sigterm(self):
        """The right password in the saver's prompt: exit 0, holder gone, grabs
        free. SIGTERM to the saver (a host's clean stop): exit 0, but the lock
        stays and the holder asks for the password; SIGTERM and SIGHUP to the
        holder change nothing."""
        with XServer() as x:
            s = self.session(x)
            saver = s.saver()
            holder = holder_of(saver)
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            self.assertFalse(alive(holder), "the holder outlived a clean unlock")
            self.assertTrue(s.grabs_free())

            saver = s.saver()
            holder = holder_of(saver)
            time.sleep(0.3)
            saver.send_signal(signal.SIGTERM)
            self.assertEqual(wait_exit(saver, 5), 0)
            self.assertIsNotNone(s.holder_prompt())
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                os.kill(holder, sig)
            time.sleep(0.2)
            self.assertTrue(alive(holder))
            self.assertFalse(s.grabs_free())
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertTrue(wait_gone(holder, 5))
            self.assertTrue(s.grabs_free())

    def test_holder_killed(self):
        """SIGKILL to keraunel-lock itself: X frees its grabs and cover; the
        saver's windows, in its save-set, go back to the root and the saver
        takes the grabs itself. What remains open is the moment between the
        two, which the grabber measures; the password still ends it."""
        with XServer() as x:
            s = self.session(x)
            saver = s.saver()
            holder = holder_of(saver)
            time.sleep(0.3)
            grabber = s.probe_async("grabs", 1000)
            time.sleep(0.3)
            os.kill(holder, signal.SIGKILL)
            res = s.result(grabber)
            print(f"\n  holder killed: the grabber succeeded {res['successes']:.0f} times, "
                  f"longest run {res['longest_ms']:.1f} ms, first at {res['first_ms']:.1f} ms of 1000")
            self.assertIsNone(saver.poll())
            # The saver takes the grabs once it has seen the holder go: on a
            # busy machine (or sanitized) that may be after the grabber's second.
            deadline = time.time() + 10
            while s.grabs_free() and time.time() < deadline:
                time.sleep(0.1)
            self.assertFalse(s.grabs_free(), "the saver did not take the grabs within 10 s")
            x.wait_window(name="Screen Saver", timeout=10)
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            self.assertTrue(s.grabs_free())


if __name__ == "__main__":
    unittest.main()
