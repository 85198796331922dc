"""Shared helpers for Wayland end-to-end tests: a private headless sway,
programs on it, and what a user would see (outputs, pixels).

Every test that needs a compositor starts its own through WaylandSession();
nothing here is mocked. sway refuses to run as root, so it runs as an
unprivileged user (nobody by default) with a runtime directory of its own,
mode 0700; clients of the tests run as root, which may connect to its
socket. Each session has its own directories and sockets, so tests run in
parallel under ctest -j.

Outputs are headless (pixman renderer, no input devices). Screenshots come
from grim, keys from wtype (each run adds a keyboard and removes it), the
pointer from tests/support/virtual_pointer, kept alive for the whole test
(a new device's first events are lost for a while). With xwayland=True the
session also has an XWayland server that root may connect to.

Other compositors run the same way (CompositorSession: the unprivileged
user, the private directories, the process group): LabwcSession is labwc
with the same tools as sway (WlrootsSession), its outputs set with
wlr-randr; WestonSession is Debian's weston on its headless backend,
screenshots through its screenshooter (allowed by --debug), no way to
inject input; KwinSession and MutterSession make input through the
compositor's own protocols (KwinInput, MutterInput).
"""
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import zlib

from xsession import Session, require

NOBODY = 65534
# What an output shows where no surface covers it: set explicitly (swaybg
# paints it), since compositors differ in what they leave there (sway 1.7
# clears to this grey, sway 1.10 to black, which no test could tell from
# the saver's own black sky).
BACKGROUND = (63, 63, 63)
X11_SOCKETS = "/tmp/.X11-unix"


def shared_x11_socket_dir():
    """The directory every X server puts its socket in, as a system makes it
    at boot (tmpfiles): 1777. A compositor's XWayland that finds none makes
    its own as the compositor's user (sway 1.10: 0755, nobody's), and mutter
    48 then refuses to start its XWayland there ("Directory /tmp/.X11-unix
    is not writable"): each session with XWayland makes sure of it before its
    compositor starts, whichever test runs first."""
    os.makedirs(X11_SOCKETS, exist_ok=True)
    if os.stat(X11_SOCKETS).st_mode & 0o7777 != 0o1777:
        os.chmod(X11_SOCKETS, 0o1777)


class CompositorSession(Session):
    """What every compositor of the tests shares: it runs as an unprivileged
    user in a private base directory, with a runtime directory of its own;
    the clients (root) get theirs. stop() ends its process group."""

    def _prepare(self, uid, gid):
        self.uid, self.gid = uid, gid
        self.base = tempfile.mkdtemp(prefix="keraunel-wl-")
        os.chmod(self.base, 0o755)  # the compositor's user walks through it
        # The compositor's runtime directory: its own, 0700.
        self.runtime = os.path.join(self.base, "run")
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, uid, gid)
        # The clients' (root's) runtime directory: what $XDG_RUNTIME_DIR is in
        # a user's session, for the programs under test.
        self.client_runtime = os.path.join(self.base, "client")
        os.mkdir(self.client_runtime, 0o700)

    def _launch(self, name, argv, env):
        """Starts the compositor as the session's user; its output goes to
        <base>/<name>.log."""
        self.log_path = os.path.join(self.base, f"{name}.log")
        self.log = open(self.log_path, "wb")
        base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime,
                    "HOME": self.base}
        self.proc = subprocess.Popen(
            ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", *argv],
            env=dict(base_env, **env), stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)  # its own process group: Xwayland and exec'd helpers go with it

    def _client_env(self):
        """The clients' environment: WAYLAND_DISPLAY as an absolute path (the
        clients' runtime directory is not the compositor's)."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.client_runtime, WAYLAND_DISPLAY=self.socket)
        for key in ("DISPLAY", "XAUTHORITY", "KERAUNEL_BACKEND", "SWAYSOCK"):
            env.pop(key, None)
        return env

    # ------------------------------------------------------------ lifetime
    def stop(self):
        """Ends the compositor (and its process group), removes its files."""
        if self.proc.poll() is None:
            self._signal_group(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self._signal_group(signal.SIGKILL)
                self.proc.wait()
        self._signal_group(signal.SIGKILL)  # Xwayland or helpers left behind
        self.log.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def kill(self):
        """Kills the compositor at once (SIGKILL), as a crash would."""
        self._signal_group(signal.SIGKILL)
        self.proc.wait()

    def _signal_group(self, sig):
        try:
            os.killpg(self.proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass

    def log_text(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def keraunel_processes(self):
        """Pids of our programs (keraunel, keraunel-lock, ...) still running
        on this compositor: those with its socket in their environment."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0")[0]
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if os.path.basename(argv0).startswith(b"keraunel") and \
                    f"WAYLAND_DISPLAY={self.socket}".encode() in env:
                found.append(int(pid))
        return found


class WlrootsSession(CompositorSession):
    """What the wlroots compositors of the tests (sway, labwc) share: the
    headless backend, screenshots of an output with grim (screencopy), keys
    with wtype (virtual keyboard), the tests' virtual pointer, and a
    background colour on every output (swaybg), shown everywhere before
    the session is ready. A subclass gives outputs()."""

    WLR_ENV = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}

    def wait_outputs(self, count, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            outs = self.outputs()
            if len(outs) == count:
                return outs
            time.sleep(0.05)
        raise TimeoutError(f"{count} outputs expected, have {self.outputs()}")

    def layout(self):
        """(x, y, width, height): the union of the outputs' rectangles."""
        rects = self.outputs().values()
        x0, y0 = min(r[0] for r in rects), min(r[1] for r in rects)
        x1, y1 = max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects)
        return x0, y0, x1 - x0, y1 - y0

    def shows_desktop(self, w, h, rgb):
        """Whether a picture of an output is the background everywhere."""
        return rgb == bytes(self.background) * (w * h)

    def wait_background(self, output, deadline):
        """Waits until the output shows the background everywhere: until
        then an uncovered output could pass for a covered one."""
        while time.time() < deadline:
            if self.shows_desktop(*self.pixels(output)):
                return
            time.sleep(0.05)
        raise RuntimeError(f"{output} never showed the background {self.background}: {self.log_text()}")

    # ------------------------------------------------------------ what is shown
    def pixels(self, output):
        """(width, height, bytes RGB) of what the output shows now (grim)."""
        require("grim")
        r = subprocess.run(["grim", "-t", "ppm", "-o", output, "-"], env=self.env, capture_output=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"grim -o {output} failed: {r.stderr.decode(errors='replace')}")
        return parse_ppm(r.stdout)

    def screenshot(self, output, path):
        """Writes a PNG of the output, for a person to look at."""
        require("grim")
        r = self.run(["grim", "-o", output, path])
        if r.returncode != 0:
            raise RuntimeError(f"grim failed: {r.stderr}")
        return path

    # ------------------------------------------------------------ input
    def key(self, *keys, hold_ms=300, lead_ms=0):
        """Types keys with wtype (names as xkbcommon spells them: a, space,
        Return), each held for hold_ms. wtype's keyboard exists only while
        it runs: a client that binds it late (a slow, sanitized build) meets
        a held key in the keyboard's enter event, but would miss a key that
        had come and gone already. lead_ms waits after the keyboard appears
        before the first press: XWayland drops a press that comes before it
        has taken the new keyboard's keymap."""
        require("wtype")
        args = ["-s", str(lead_ms)] if lead_ms else []
        for k in keys:
            args += ["-P", k, "-s", str(hold_ms), "-p", k]
        r = self.run(["wtype", *args])
        if r.returncode != 0:
            raise RuntimeError(f"wtype {' '.join(args)} failed: {r.stderr}")

    def pointer(self):
        """The tests' virtual pointer, started now and ready for commands;
        stopped with the session's caller (VirtualPointer.close)."""
        return VirtualPointer(self)


class WaylandSession(WlrootsSession):
    """A private headless sway with one output per (width, height, x, y)."""

    def __init__(self, outputs=((640, 480, 0, 0),), later_outputs=(), xwayland=False, uid=NOBODY, gid=NOBODY,
                 start_timeout=20, config_lines=(), background=BACKGROUND):
        require("sway")
        require("swaymsg")
        require("setpriv")
        self._prepare(uid, gid)
        if xwayland:
            shared_x11_socket_dir()
        self.config = os.path.join(self.base, "config")
        # Outputs added later (add_output) take their mode and place from the
        # configuration as they appear, as a monitor plugged in would.
        lines = [f"output HEADLESS-{i + 1} mode {w}x{h} position {x} {y}"
                 for i, (w, h, x, y) in enumerate((*outputs, *later_outputs))]
        lines.append("xwayland enable" if xwayland else "xwayland disable")
        lines.append("default_border none")
        self.background = tuple(background)
        lines.append("output * bg #%02x%02x%02x solid_color" % self.background)
        lines += list(config_lines)  # the test's own (a background colour, window rules)
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.config, 0o644)
        env = dict(self.WLR_ENV, WLR_HEADLESS_OUTPUTS=str(len(outputs)))
        self._launch("sway", ["sway", "-c", self.config], env)
        self.socket = self.ipc = None
        deadline = time.time() + start_timeout
        while time.time() < deadline and self.proc.poll() is None:
            names = os.listdir(self.runtime)
            socks = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipcs = [n for n in names if n.startswith("sway-ipc.")]
            if socks and ipcs:
                self.socket = os.path.join(self.runtime, socks[0])
                self.ipc = os.path.join(self.runtime, ipcs[0])
                if self.swaymsg("-t", "get_version", check=False).returncode == 0:
                    break
            time.sleep(0.05)
        else:
            text = self.log_text()  # stop() removes the log
            self.stop()
            raise RuntimeError(f"sway did not start: {text}")
        # WAYLAND_DISPLAY as an absolute path: the clients' runtime directory
        # is not the compositor's.
        self.env = dict(self._client_env(), SWAYSOCK=self.ipc)
        self.wait_outputs(len(outputs))
        for name in self.outputs():
            self.wait_background(name, deadline)
        self.display = None
        if xwayland:
            self.display = self._start_xwayland(deadline)
            self.env["DISPLAY"] = self.display

    # ------------------------------------------------------------ programs
    def swaymsg(self, *args, check=True):
        r = subprocess.run(["swaymsg", "-s", self.ipc, *map(str, args)], capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"swaymsg {' '.join(map(str, args))} failed: {r.stdout}{r.stderr}")
        return r

    def _start_xwayland(self, deadline):
        """sway starts XWayland on demand and hands $DISPLAY to what it
        runs: a helper run by the compositor (as its user) notes the display
        and lets root in, as a user's session would have xhost do."""
        require("xhost")
        note = os.path.join(self.runtime, "x-display")
        self.swaymsg("exec", f"sh -c 'xhost +si:localuser:root >/dev/null && echo \"$DISPLAY\" > {note}.tmp "
                             f"&& mv {note}.tmp {note}'")
        while time.time() < deadline + 10:
            if os.path.exists(note):
                with open(note) as f:
                    display = f.read().strip()
                if display:
                    return display
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError(f"XWayland did not start: {self.log_text()}")

    # ------------------------------------------------------------ globals
    def globals(self, timeout=10):
        """The interface names the compositor offers (its registry's globals),
        asked over the wire protocol itself: get_registry, then a sync whose
        done ends the list."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        try:
            sock.connect(self.socket)
            # wl_display (object 1): get_registry (opcode 1) as object 2,
            # sync (opcode 0) as object 3; each message is 12 bytes.
            sock.sendall(struct.pack("=III", 1, (12 << 16) | 1, 2) + struct.pack("=III", 1, (12 << 16) | 0, 3))
            data, names = b"", set()
            while True:
                while len(data) >= 8:
                    obj, word = struct.unpack_from("=II", data)
                    size, opcode = word >> 16, word & 0xFFFF
                    if len(data) < size:
                        break
                    body, data = data[8:size], data[size:]
                    if obj == 3:  # wl_callback.done: every global was sent
                        return names
                    if obj == 2 and opcode == 0:  # wl_registry.global(name, interface, version)
                        length = struct.unpack_from("=I", body, 4)[0]
                        names.add(body[8:8 + length - 1].decode())
                    if obj == 1 and opcode == 0:
                        raise RuntimeError(f"the compositor answered with an error: {body!r}")
                chunk = sock.recv(65536)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                data += chunk
        finally:
            sock.close()

    # ------------------------------------------------------------ outputs
    def outputs(self):
        """{name: (x, y, width, height)} of the active outputs, in the
        layout's (logical) coordinates."""
        got = json.loads(self.swaymsg("-t", "get_outputs").stdout)
        return {o["name"]: (o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"])
                for o in got if o.get("active")}

    def add_output(self, timeout=10):
        """Adds the next headless output (its mode and place come from
        later_outputs); returns its name once it is active."""
        before = set(self.outputs())
        self.swaymsg("create_output")
        deadline = time.time() + timeout
        while time.time() < deadline:
            new = set(self.outputs()) - before
            if new:
                return new.pop()
            time.sleep(0.01)
        raise TimeoutError("create_output made no output")


class LabwcSession(WlrootsSession):
    """A private headless labwc with one output per (width, height, x, y):
    labwc has no IPC, so its headless outputs (WLR_HEADLESS_OUTPUTS) get
    their mode and place from wlr-randr (the output-management protocol),
    which also lists them. The background is swaybg, started by labwc's
    autostart file, tiling a small picture of the colour, which labwc
    shows solid: given the colour alone (swaybg -c), labwc 0.8 shows it
    faded towards the edges (measured, for a red of 200: 100 at the left
    end of the middle row, 198 in its middle), which no test could tell
    from an output half covered."""

    def __init__(self, outputs=((640, 480, 0, 0),), background=BACKGROUND, uid=NOBODY, gid=NOBODY,
                 start_timeout=20):
        for tool in ("labwc", "wlr-randr", "swaybg", "setpriv"):
            require(tool)
        self._prepare(uid, gid)
        self.background = tuple(background)
        config = os.path.join(self.base, "config")
        os.mkdir(config, 0o755)
        tile = os.path.join(config, "background.png")
        files = {"rc.xml": b'<?xml version="1.0"?>\n<labwc_config></labwc_config>\n',
                 "autostart": f"swaybg -i '{tile}' -m tile >/dev/null 2>&1 &\n".encode(),
                 "background.png": make_png(8, 8, bytes(self.background) * 64)}
        for name, data in files.items():
            with open(os.path.join(config, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(config, name), 0o644)
        self._launch("labwc", ["labwc", "-C", config], dict(self.WLR_ENV, WLR_HEADLESS_OUTPUTS=str(len(outputs))))
        self.socket = None
        deadline = time.time() + start_timeout
        while time.time() < deadline and self.proc.poll() is None and not self.socket:
            socks = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
            if socks:
                self.socket = os.path.join(self.runtime, socks[0])
            else:
                time.sleep(0.05)
        self.env = self._client_env()
        self.display = None
        try:
            if not self.socket:
                raise RuntimeError("no socket")
            want = {f"HEADLESS-{i + 1}": tuple(o) for i, o in enumerate(outputs)}
            args = []
            for name, (w, h, x, y) in want.items():
                args += ["--output", name, "--custom-mode", f"{w}x{h}", "--pos", f"{x},{y}"]
            while self._randr(*args, check=False).returncode != 0:  # until the outputs are up
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("wlr-randr could not set the outputs")
                time.sleep(0.1)
            while {n: (x, y, w, h) for n, (w, h, x, y) in want.items()} != self.outputs():
                if time.time() > deadline:
                    raise RuntimeError(f"outputs {self.outputs()}, {want} set")
                time.sleep(0.05)
            for name in want:
                self.wait_background(name, deadline)
        except RuntimeError as e:
            text = self.log_text()  # stop() removes the log
            self.stop()
            raise RuntimeError(f"labwc did not start ({e}): {text}") from None

    def shows_desktop(self, w, h, rgb):
        """Whether a picture of an output is the background everywhere but
        for the pointer's image: labwc draws its pointer from the start,
        with no pointer device (measured: a 16 x 12 arrow where it was when
        wlr-randr set the outputs). Any surface of ours covers far more."""
        bg = bytes(self.background)
        off = [i // 3 for i in range(0, len(rgb), 3) if rgb[i:i + 3] != bg]
        if not off:
            return True
        xs, ys = [i % w for i in off], [i // w for i in off]
        return max(xs) - min(xs) < 32 and max(ys) - min(ys) < 32

    def _randr(self, *args, check=True):
        r = subprocess.run(["wlr-randr", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"wlr-randr {' '.join(args)} failed: {r.stderr}")
        return r

    def outputs(self):
        """{name: (x, y, width, height)} of the enabled outputs."""
        rects = {}
        for o in json.loads(self._randr("--json").stdout):
            mode = [m for m in o.get("modes", []) if m.get("current")]
            if o.get("enabled") and mode:
                rects[o["name"]] = (o["position"]["x"], o["position"]["y"], mode[0]["width"], mode[0]["height"])
        return rects


class WestonSession(CompositorSession):
    """A private weston on its headless backend (pixman renderer): one
    output of width x height, the desktop shell, --debug so that the
    screenshooter may read the screen. Weston offers no protocol through
    which a client could make input, so tests cannot type or click."""

    def __init__(self, width=320, height=240, shell="desktop-shell.so", xwayland=False, uid=NOBODY, gid=NOBODY,
                 start_timeout=20):
        require("weston")
        require("weston-screenshooter")
        require("setpriv")
        self._prepare(uid, gid)
        self.width, self.height = width, height
        m = re.match(r"weston (\d+)", subprocess.run(["weston", "--version"], capture_output=True, text=True,
                                                     timeout=30).stdout)
        self.version = int(m.group(1)) if m else 0
        config = ["--no-config"]
        if shell == "desktop-shell.so" and self.version > 10:
            # weston 14's desktop shell keeps a full-screen window that is
            # not activated beneath its panel (measured: the top 32 rows of
            # a 320x240 output stay the panel's over the saver, whose
            # configure has the fullscreen state alone), and headless
            # weston offers no wl_seat that could activate it; weston 10
            # raises it over the panel all the same. Without the panel the
            # desktop is the background alone, which a saver still has to
            # cover.
            path = os.path.join(self.base, "weston.ini")
            with open(path, "w") as f:
                f.write("[shell]\npanel-position=none\n")
            os.chmod(path, 0o644)
            config = [f"--config={path}"]
        argv = ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={width}", f"--height={height}",
                "--socket=wayland-1", "--idle-time=0", "--debug", *config, f"--shell={shell}"]
        if xwayland:
            argv.append("--xwayland")
        self._launch("weston", argv, {})
        self.socket = os.path.join(self.runtime, "wayland-1")
        self.env = self._client_env()
        self.display = None
        deadline = time.time() + start_timeout
        # Ready once a screenshot can be had, and with the desktop shell
        # once it shows the desktop (the shell has drawn).
        while time.time() < deadline and self.proc.poll() is None:
            if os.path.exists(self.socket):
                try:
                    w, h, rgb = self.pixels()
                    if any(rgb) or shell != "desktop-shell.so":
                        break
                except RuntimeError:
                    pass
            time.sleep(0.1)
        else:
            text = self.log_text()  # stop() removes the log
            self.stop()
            raise RuntimeError(f"weston did not start: {text}")

    def outputs(self):
        """{name: (x, y, width, height)}: weston's headless backend has one."""
        return {"headless": (0, 0, self.width, self.height)}

    def pixels(self, output=None):
        """(width, height, bytes RGB) of the whole screen now (the
        screenshooter writes a PNG into its working directory)."""
        shot = tempfile.mkdtemp(prefix="shot-", dir=self.base)
        try:
            r = subprocess.run(["weston-screenshooter"], env=self.env, cwd=shot, capture_output=True, timeout=30)
            names = os.listdir(shot)
            if r.returncode != 0 or not names:
                raise RuntimeError(f"weston-screenshooter failed: {r.stderr.decode(errors='replace')}")
            with open(os.path.join(shot, names[0]), "rb") as f:
                return parse_png(f.read())
        finally:
            shutil.rmtree(shot, ignore_errors=True)


class KwinSession(CompositorSession):
    """A private kwin_wayland on its virtual backend with count outputs of
    width x height side by side, in a D-Bus session of its own. Debian
    installs kwin_wayland with a file capability (CAP_SYS_RESOURCE); where
    the process may not have it (a container), exec fails, so the session
    runs a copy without it.

    KWin offers its fake-input protocol only to a program that a desktop
    entry names (X-KDE-Wayland-Interfaces), found by the executable of the
    connecting process, which kwin reads from /proc: input() is the tests'
    fake_input (KERAUNEL_FAKE_INPUT), copied here, granted by an entry of
    the session's own data directory, and run as kwin's user. KWin 6 finds
    desktop entries through an applications menu, which a desktop installs
    and a bare system lacks: the session has its own. KWin offers no
    screenshot protocol."""

    def __init__(self, width=320, height=240, count=1, uid=NOBODY, gid=NOBODY, start_timeout=30):
        require("kwin_wayland")
        require("dbus-run-session")
        require("setpriv")
        self._prepare(uid, gid)
        self.width, self.height, self.count = width, height, count
        program = shutil.which("kwin_wayland")
        try:
            runs = subprocess.run([program, "--version"], capture_output=True, timeout=30).returncode == 0
        except PermissionError:
            runs = False
        if not runs:
            program = os.path.join(self.base, "kwin_wayland")
            shutil.copy(shutil.which("kwin_wayland"), program)  # the copy has no file capability
        argv = ["dbus-run-session", "--", program, "--virtual", "--no-lockscreen", "--width", str(width),
                "--height", str(height), "--output-count", str(count), "--socket", "wayland-1"]
        # Its home (configuration it writes) is its runtime directory.
        env = {"HOME": self.runtime, "QT_QPA_PLATFORM": "offscreen"}
        self.fake_input = self._grant_fake_input(env)
        self._launch("kwin", argv, env)
        self.socket = os.path.join(self.runtime, "wayland-1")
        self.env = self._client_env()
        self.display = None
        deadline = time.time() + start_timeout
        while time.time() < deadline and self.proc.poll() is None:
            if os.path.exists(self.socket) and self._listening():
                break
            time.sleep(0.1)
        else:
            text = self.log_text()  # stop() removes the log
            self.stop()
            raise RuntimeError(f"kwin_wayland did not start: {text}")

    def _grant_fake_input(self, env):
        """Copies the fake_input program into the session and writes the
        desktop entry that grants it the protocol; sets the directories
        kwin looks in. The copy's path, or None without the program."""
        source = os.environ.get("KERAUNEL_FAKE_INPUT", "")
        if not os.access(source, os.X_OK):
            return None
        program = os.path.join(self.base, "fake_input")
        shutil.copy(source, program)
        os.chmod(program, 0o755)
        data, menus = os.path.join(self.base, "share"), os.path.join(self.base, "xdg", "menus")
        files = {
            os.path.join(data, "applications", "keraunel-fake-input.desktop"):
                "[Desktop Entry]\nType=Application\nName=keraunel tests' input\n"
                f"Exec={program}\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n",
            os.path.join(menus, "applications.menu"):
                '<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN" '
                '"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">\n'
                "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n",
        }
        for path, text in files.items():
            os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o644)
        for d in (data, os.path.dirname(menus)):
            for root, _, _ in os.walk(d):
                os.chmod(root, 0o755)  # makedirs' mode is masked by the umask
        env["XDG_DATA_DIRS"] = f"{data}:/usr/local/share:/usr/share"
        env["XDG_CONFIG_DIRS"] = f"{os.path.dirname(menus)}:/etc/xdg"
        return program

    def input(self):
        """kwin's fake input for keys, buttons and motion, its device made:
        start it before the program that is to get them."""
        if not self.fake_input:
            raise RuntimeError("KERAUNEL_FAKE_INPUT is not a program (run through ctest; plasma-wayland-protocols)")
        return KwinInput(self)

    def _listening(self):
        import socket
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            try:
                c.connect(self.socket)
                return True
            except OSError:
                return False

    def outputs(self):
        """{name: (x, y, width, height)}: the virtual outputs, side by side."""
        return {f"Virtual-{i}": (i * self.width, 0, self.width, self.height) for i in range(self.count)}


class MutterSession(CompositorSession):
    """A private GNOME mutter (--headless --wayland, no X11) with count
    virtual monitors of width x height, in a D-Bus session of its own whose
    address it notes in <runtime>/bus. No layer shell: the saver is one
    full-screen xdg_toplevel per monitor. Input comes through mutter's
    remote-desktop D-Bus API (input(), tests/support/mutter_input.py).
    With xwayland=True it runs XWayland as GNOME does, $DISPLAY and
    $XAUTHORITY in the clients' environment."""

    def __init__(self, width=320, height=240, count=1, xwayland=False, uid=NOBODY, gid=NOBODY, start_timeout=30):
        require("mutter")
        require("dbus-run-session")
        require("setpriv")
        self._prepare(uid, gid)
        self.width, self.height, self.count = width, height, count
        if xwayland:
            shared_x11_socket_dir()
        bus = os.path.join(self.runtime, "bus")
        monitors = " ".join(f"--virtual-monitor {width}x{height}" for _ in range(count))
        script = (f'echo "$DBUS_SESSION_BUS_ADDRESS" > {bus}.tmp && mv {bus}.tmp {bus} && '
                  f"exec mutter --headless --wayland {'' if xwayland else '--no-x11'} {monitors} "
                  "--wayland-display wayland-1")
        self._launch("mutter", ["dbus-run-session", "--", "sh", "-c", script], {"HOME": self.runtime})
        self.socket = os.path.join(self.runtime, "wayland-1")
        self.env = self._client_env()
        self.display = None
        deadline = time.time() + start_timeout
        while time.time() < deadline and self.proc.poll() is None:
            if os.path.exists(self.socket) and os.path.exists(bus) and "Using Wayland display" in self.log_text():
                break
            time.sleep(0.1)
        else:
            text = self.log_text()  # stop() removes the log
            self.stop()
            raise RuntimeError(f"mutter did not start: {text}")
        with open(bus) as f:
            self.bus = f.read().strip()
        if xwayland:
            # mutter picks a free display and writes its own authority file.
            m = re.search(r"Using public X11 display (:\d+)", self.log_text())
            auth = [n for n in os.listdir(self.runtime) if n.startswith(".mutter-Xwaylandauth.")]
            if not m or not auth:
                text = self.log_text()  # stop() removes the log
                self.stop()
                raise RuntimeError(f"mutter has no XWayland: {text}")
            self.display = m.group(1)
            self.env.update(DISPLAY=self.display, XAUTHORITY=os.path.join(self.runtime, auth[0]))

    def outputs(self):
        return {f"Meta-{i}": (i * self.width, 0, self.width, self.height) for i in range(self.count)}

    def input(self):
        """A remote-desktop session of mutter's for keys and buttons, its
        devices made: start it before the program that is to get them."""
        return MutterInput(self)


class LineClient:
    """A helper program of the tests that reads one command a line and
    answers "ok": it says "ready" first, and lives for the whole test."""

    def __init__(self, name, argv, env=None):
        self.name = name
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            err = self.proc.stderr.read() if self.proc.poll() is not None else ""
            raise RuntimeError(f"{name} did not start: {line!r} {err}")

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"{self.name} {text!r}: {answer or self.proc.stderr.read()}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()


class MutterInput(LineClient):
    """tests/support/mutter_input.py as mutter's user, for the whole test."""

    def __init__(self, session):
        # A copy in the session's base directory: the checkout may not be
        # readable by that user (under /root, mode 0700).
        helper = os.path.join(session.base, "mutter_input.py")
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutter_input.py"), helper)
        os.chmod(helper, 0o644)
        # The system's python3: python3-gi lives there.
        super().__init__("mutter_input", [
            "setpriv", f"--reuid={session.uid}", f"--regid={session.gid}", "--clear-groups", "env",
            f"XDG_RUNTIME_DIR={session.runtime}", f"DBUS_SESSION_BUS_ADDRESS={session.bus}", "/usr/bin/python3",
            helper])

    def key(self, code=30):
        self.command(f"key {code}")

    def button(self, code=272):
        self.command(f"button {code}")

    def move_by(self, dx, dy):
        self.command(f"move {dx} {dy}")


class KwinInput(LineClient):
    """tests/support/fake_input as kwin's user (kwin grants the protocol by
    the executable, which it can read only of its own user's processes)."""

    def __init__(self, session):
        super().__init__("fake_input", [
            "setpriv", f"--reuid={session.uid}", f"--regid={session.gid}", "--clear-groups", "env",
            f"XDG_RUNTIME_DIR={session.runtime}", f"WAYLAND_DISPLAY={session.socket}", session.fake_input])

    def key(self, code=30):
        self.command(f"key {code}")

    def button(self, code=272):
        self.command(f"button {code}")

    def move_by(self, dx, dy):
        self.command(f"rel {dx} {dy}")


class VirtualPointer(LineClient):
    """tests/support/virtual_pointer: one device for the whole test."""

    def __init__(self, session):
        program = os.environ.get("KERAUNEL_VIRTUAL_POINTER", "")
        if not os.access(program, os.X_OK):
            raise RuntimeError(f"KERAUNEL_VIRTUAL_POINTER={program!r} is not a program (run through ctest)")
        self.session = session
        super().__init__("virtual_pointer", [program], session.env)

    def move_to(self, x, y):
        """Moves to (x, y) of the layout (the union of the outputs)."""
        lx, ly, w, h = self.session.layout()
        self.command(f"abs {x - lx} {y - ly} {w} {h}")

    def move_by(self, dx, dy):
        self.command(f"rel {dx} {dy}")

    def click(self, button="left"):
        self.command(f"click {button}")


def parse_ppm(data):
    """(width, height, bytes RGB) of a binary PPM (P6, maxval 255)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single blank after maxval
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"not an 8-bit binary PPM: {fields}")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


def make_png(width, height, rgb):
    """An 8-bit RGB PNG of width x height from bytes RGB, row by row."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def parse_png(data):
    """(width, height, bytes RGB) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    w, h, depth, color, _, _, interlace = head
    if depth != 8 or color not in (2, 6) or interlace:
        raise ValueError(f"unsupported PNG: depth {depth}, colour type {color}, interlace {interlace}")
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    prev = bytearray(stride)
    out = bytearray()
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if bpp == 3:
            out += line
        else:
            for i in range(0, stride, 4):
                out += line[i:i + 3]
    return w, h, bytes(out)
