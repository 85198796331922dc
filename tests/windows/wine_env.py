"""The Windows test harness: keraunel.scr and its helpers under Wine.

WineSession(name) gives a suite everything it needs, each part its own:
a private Xvfb (xsession.XServer), a fresh 32-bit Wine prefix under the
build tree (wineprefix/<name>; 64-bit for the 64-bit .scr's suite), a wineserver kept running for that prefix,
Wine's crash dialog off and Mono/Gecko never installed. The programs under
test are copied to "C:\\Keraunel Test\\" in the prefix, a folder whose name
holds a space, so every run also goes through the quoted-program-name path
of the command line.

Every Wine call is wrapped in timeout(1). Nothing is skipped: a step that
cannot run raises WineError, and the test fails saying why.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import xsession

SCR_DIR = "Keraunel Test"


class WineError(RuntimeError):
    pass


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise WineError(f"{name} is not set: run the Windows tests through CTest (ctest --preset windows)")
    if not os.path.exists(value):
        raise WineError(f"{name}={value} does not exist: build with cmake --build --preset windows")
    return value


class WineSession:
    """A private X server, Wine prefix and wineserver for one suite."""

    def __init__(self, name, version=None, width=1024, height=768, arch="win32"):
        for tool in ("wine", "wineserver", "timeout"):
            xsession.require(tool)
        build = env_path("KERAUNEL_WINDOWS_BUILD_DIR")
        self.prefix = os.path.join(build, "wineprefix", name)
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.prefix)
        self.x = xsession.XServer(width=width, height=height)
        self.server = None
        try:
            self.env = dict(self.x.env, WINEPREFIX=self.prefix, WINEARCH=arch,
                            WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all")
            self.env.pop("WINELOADER", None)
            # The prefix's own wineserver, in the foreground so that it is
            # this session's child and ends with it.
            self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            r = self.wine_tool(["wineboot", "-i"], timeout=240)
            if r.returncode != 0:
                raise WineError(f"wineboot -i failed ({r.returncode}): {r.stderr[-2000:]}")
            self.reg_add(r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0")
            if version:
                self.reg_add(r"HKCU\Software\Wine", "Version", "REG_SZ", version)
            self.scr_dir = os.path.join(self.prefix, "drive_c", SCR_DIR)
            os.makedirs(self.scr_dir)
            self.scr = self.install(env_path("KERAUNEL_SCR"))
            # The test helpers are 32-bit programs, built with the 32-bit .scr.
            self.host = self.install(env_path("KERAUNEL_TEST_HOST")) if arch == "win32" else None
        except BaseException:
            self.close()
            raise

    # ------------------------------------------------------------ lifecycle
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.server is not None:
            subprocess.run(["timeout", "30", "wineserver", "-k"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if xsession.wait_exit(self.server, 20) is None:
                self.server.kill()
                self.server.wait()
            self.server = None
        self.x.stop()
        # A prefix is about 600 MB; keep it only when asked, to look into a failure.
        if not os.environ.get("KERAUNEL_KEEP_WINEPREFIX"):
            shutil.rmtree(self.prefix, ignore_errors=True)

    # ------------------------------------------------------------ files
    def install(self, path):
        """Copies a program into the test folder; returns its Windows path."""
        shutil.copy(path, self.scr_dir)
        return self.windows_path(os.path.join(self.scr_dir, os.path.basename(path)))

    def windows_path(self, unix_path):
        """The C: path for a file inside the prefix's drive_c, else Z:."""
        drive_c = os.path.join(self.prefix, "drive_c")
        p = os.path.abspath(unix_path)
        if p.startswith(drive_c + os.sep):
            return "C:" + p[len(drive_c):].replace("/", "\\")
        return "Z:" + p.replace("/", "\\")

    # ------------------------------------------------------------ running
    def _wrap(self, args, timeout):
        return ["timeout", "-k", "5", str(timeout), *args]

    def _run(self, args, timeout, env, binary=False):
        # Output goes through files, not pipes: Wine may start its services
        # (explorer, winedevice) from this call, and they would hold a pipe
        # open long after the program itself has ended.
        with tempfile.TemporaryFile("w+b" if binary else "w+") as out, tempfile.TemporaryFile("w+") as err:
            code = subprocess.run(self._wrap(args, timeout), env=env, stdout=out, stderr=err,
                                  timeout=timeout + 15).returncode
            out.seek(0)
            err.seek(0)
            r = subprocess.CompletedProcess(args, code, out.read(), err.read())
        if r.returncode == 124:
            raise WineError(f"{' '.join(args)} did not finish within {timeout}s: {r.stderr[-2000:]}")
        return r

    def wine_tool(self, args, timeout=60):
        """Runs a Wine tool (wineboot, wineserver) to completion."""
        return self._run(args, timeout, self.env)

    def wine(self, args, timeout=60, env=None, binary=False):
        """Runs a Windows program to completion: wine ARGS under timeout.
        With binary, stdout is the bytes as written (line ends untranslated)."""
        return self._run(["wine", *args], timeout, dict(self.env, **(env or {})), binary)

    def start(self, args, timeout=300, env=None):
        """Starts a Windows program under Wine (and timeout); returns its Popen."""
        e = dict(self.env, **(env or {}))
        return subprocess.Popen(self._wrap(["wine", *args], timeout), env=e, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    @staticmethod
    def end(proc):
        """Stops a started program if it still runs and closes its pipes."""
        if proc is None:
            return
        xsession.stop(proc)
        for pipe in (proc.stdout, proc.stderr):
            if pipe:
                pipe.close()

    def start_scr(self, *tail, env=None):
        return self.start([self.scr, *tail], env=env)

    def reg_add(self, key, name, kind, data):
        r = self.wine(["reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"])
        if r.returncode != 0:
            raise WineError(f"reg add {key} {name} failed: {r.stdout} {r.stderr}")

    def run_command_line(self, command_line, timeout=60):
        """Starts keraunel.scr with exactly this Windows command line and
        returns the process's 32-bit exit code (through test_host run)."""
        r = self.wine([self.host, "run", self.scr, command_line.encode("utf-8").hex()], timeout=timeout)
        for line in r.stdout.splitlines():
            if line.startswith("exit="):
                return int(line[5:])
        raise WineError(f"test_host run gave no exit code ({r.returncode}): {r.stdout} {r.stderr}")

    def start_command_line(self, command_line, timeout=120):
        """As run_command_line, without waiting: returns the Popen of
        test_host run, for command_line_result()."""
        return self.start([self.host, "run", self.scr, command_line.encode("utf-8").hex()], timeout=timeout)

    def scr_command_line(self, tail):
        """The command line a host builds: the quoted program path, a blank, the tail."""
        return f'"{self.scr}" {tail}'

    # ------------------------------------------------------------ windows
    def find_window(self, cls, title, parent=None):
        """The window's properties as a dict (see test_host find), or None."""
        args = [self.host, "find", cls, title] + ([str(parent)] if parent is not None else [])
        r = self.wine(args, timeout=30)
        if r.returncode == 1:
            return None
        if r.returncode != 0:
            raise WineError(f"test_host find failed ({r.returncode}): {r.stderr}")
        return {k: int(v) for k, v in (f.split("=") for f in r.stdout.split())}

    def wait_window(self, cls, title, parent=None, timeout=60, proc=None, foreground=False):
        """Waits until the window exists and is visible (a window created
        with WS_VISIBLE becomes visible only once its creation messages are
        done); with foreground, also until it is the foreground window and
        mapped on the X screen, so that keys reach it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            w = self.find_window(cls, title, parent)
            if w is not None and w["visible"] and (not foreground or (w["foreground"] and self.x_mapped(title))):
                return w
            if proc is not None and proc.poll() is not None:
                raise WineError(f"program ended ({proc.returncode}) before window {cls!r} {title!r} appeared: "
                                f"{proc.stderr.read()[-2000:]}")
            time.sleep(0.2)
        raise WineError(f"no window of class {cls!r} titled {title!r} within {timeout}s")

    def x_mapped(self, title):
        r = self.x.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"])
        return r.returncode == 0 and r.stdout.strip() != ""

    def press_until_exit(self, proc, key, timeout=30, every=1.0):
        """Presses a key, again each `every` seconds, until proc has ended;
        for tests that only care how a run ends, not about the first key."""
        deadline = time.time() + timeout
        while proc.poll() is None and time.time() < deadline:
            self.x.xdotool("key", key)
            xsession.wait_exit(proc, every)

    def wait_gone(self, cls, title, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.find_window(cls, title) is None:
                return True
            time.sleep(0.2)
        return False


class SessionTestCase(unittest.TestCase):
    """A suite whose tests share one WineSession, cls.session: SESSION names
    it, VERSION (when set) is the Windows version Wine reports. A test that
    starts the program under test keeps its Popen in self.proc; after the
    test the program is ended and, when it was still running and WINDOW
    (class, title) is set, that window is waited out so that the next test
    does not find it."""
    SESSION = None
    VERSION = None
    WINDOW = None

    @classmethod
    def setUpClass(cls):
        cls.session = WineSession(cls.SESSION, version=cls.VERSION)
        # A cleanup, not tearDownClass: it runs also when a suite's own
        # set-up fails after this, and the prefix and servers still go.
        cls.addClassCleanup(cls.session.close)

    def setUp(self):
        self.proc = None

    def tearDown(self):
        if self.proc is not None:
            running = self.proc.poll() is None
            self.session.end(self.proc)
            if running and self.WINDOW:
                self.session.wait_gone(*self.WINDOW)


# ---------------------------------------------------------------- pixels
def wine_major():
    """The major version of the Wine on PATH (8 for "wine-8.0 (Debian ...)")."""
    r = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=60)
    version = r.stdout.strip()
    if r.returncode != 0 or not version.startswith("wine-"):
        raise WineError(f"wine --version said {version!r} {r.stderr[-500:]}")
    return int(version[len("wine-"):].split(".")[0])


def colour_box(xserver, red, green, blue):
    """(x0, y0, x1, y1), x1 and y1 exclusive, around the screen's pixels of
    exactly this colour, or None when there are none."""
    step, rows = _screen_pixels(xserver)
    width = xserver.width
    xs, ys = set(), set()
    key = bytes((blue, green, red))
    pos = rows.find(key)
    while pos >= 0:
        if pos % step == 0:
            i = pos // step
            xs.add(i % width)
            ys.add(i // width)
            pos = rows.find(key, pos + step)
        else:
            pos = rows.find(key, pos + 1)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def box_pixels(xserver, box, red, green, blue, level=0xC0):
    """(bright, of the colour) pixel counts inside box, from one capture:
    bright as bright_pixels counts them."""
    step, rows = _screen_pixels(xserver)
    width = xserver.width
    x0, y0, x1, y1 = box
    bright = colour = 0
    for y in range(y0, y1):
        line = rows[(y * width + x0) * step:(y * width + x1) * step]
        for i in range(0, len(line), step):
            b, g, r = line[i], line[i + 1], line[i + 2]
            bright += b >= level and g >= level and r >= level
            colour += (r, g, b) == (red, green, blue)
    return bright, colour


def _screen_pixels(xserver, window="root"):
    """One xwd capture of a window: (bytes per pixel, the rows packed
    without padding), the bytes of a pixel in blue, green, red order."""
    r = subprocess.run(["xwd", "-silent", "-id" if window != "root" else "-root"] +
                       ([str(window)] if window != "root" else []),
                       env=xserver.env, capture_output=True, timeout=30)
    if r.returncode != 0:
        raise WineError(f"xwd failed: {r.stderr.decode(errors='replace')}")
    data = r.stdout
    header = struct.unpack(">25I", data[:100])
    header_size, bits_per_pixel, bytes_per_line, ncolors = header[0], header[11], header[12], header[19]
    width, height = header[4], header[5]
    if bits_per_pixel not in (24, 32):
        raise WineError(f"xwd gave {bits_per_pixel} bits per pixel; the tests expect a 24-bit TrueColor Xvfb")
    step = bits_per_pixel // 8
    image = data[header_size + 12 * ncolors:][:bytes_per_line * height]
    return step, b"".join(image[y * bytes_per_line:y * bytes_per_line + step * width] for y in range(height))


def bright_pixels(xserver, window="root", level=0xC0):
    """Counts the pixels of a window whose red, green and blue are all at
    least `level`, from one xwd capture (fast enough to catch a strike that
    stays on the screen for about 150 ms)."""
    step, rows = _screen_pixels(xserver, window)
    flags = rows.translate(bytes(1 if b >= level else 0 for b in range(256)))
    both = int.from_bytes(flags[0::step], "little") & int.from_bytes(flags[1::step], "little") & \
        int.from_bytes(flags[2::step], "little")
    return both.bit_count()


def pixels_of_colour(xserver, red, green, blue, window="root"):
    """Counts the pixels of a window that have exactly this colour."""
    step, rows = _screen_pixels(xserver, window)
    planes = []
    for offset, value in ((0, blue), (1, green), (2, red)):
        flags = rows[offset::step].translate(bytes(1 if b == value else 0 for b in range(256)))
        planes.append(int.from_bytes(flags, "little"))
    return (planes[0] & planes[1] & planes[2]).bit_count()


def wait_bright(xserver, timeout, minimum=20, proc=None):
    """Polls the screen until a capture shows at least `minimum` bright
    pixels; returns that count, or 0 when none did within `timeout`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        n = bright_pixels(xserver)
        if n >= minimum:
            return n
        if proc is not None and proc.poll() is not None:
            return 0
    return 0


# ---------------------------------------------------------------- the host
class Host:
    """A test_host window with a client area of width x height: the window a
    preview draws in. destroy() makes it destroy itself, as a screen-saver
    host does when it closes its preview."""

    def __init__(self, session, width=320, height=240, lifetime=300):
        self.session = session
        self.signal = os.path.join(session.scr_dir, f"destroy-{time.monotonic_ns()}")
        self.proc = session.start([session.host, "window", str(width), str(height),
                                   session.windows_path(self.signal), str(lifetime)], timeout=lifetime + 30)
        line = self.proc.stdout.readline().strip()
        if not line.isdigit():
            raise WineError(f"test_host window printed no handle ({self.proc.poll()}): {line!r} "
                            f"{self.proc.stderr.read()[-2000:] if self.proc.poll() is not None else ''}")
        self.handle = int(line)

    def destroy(self, timeout=20):
        open(self.signal, "w").close()
        if xsession.wait_exit(self.proc, timeout) is None:
            xsession.stop(self.proc)
            raise WineError("test_host did not destroy its window")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            open(self.signal, "w").close()
            xsession.wait_exit(self.proc, 20)
        WineSession.end(self.proc)


def command_line_result(proc, timeout=60):
    """The 32-bit exit code that a `test_host run` started with
    WineSession.start printed, once it has ended."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        WineSession.end(proc)
        raise WineError(f"the program did not end within {timeout}s")
    for line in out.splitlines():
        if line.startswith("exit="):
            return int(line[5:])
    raise WineError(f"test_host run gave no exit code ({proc.returncode}): {out} {err[-2000:]}")
