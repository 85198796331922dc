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
"""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from xsession import Session, require

NOBODY = 65534
# What an output shows where no surface covers it: set explicitly (swaybg
# paints it), since compositors differ in what they leave there (sway 1.7
# clears to this grey, sway 1.10 to black, which no test could tell from
# the saver's own black sky).
BACKGROUND = (63, 63, 63)


class WaylandSession(Session):
    """A private headless sway with one output per (width, height, x, y)."""

    def __init__(self, outputs=((640, 480, 0, 0),), later_outputs=(), xwayland=False, uid=NOBODY, gid=NOBODY,
                 start_timeout=20):
        require("sway")
        require("swaymsg")
        require("setpriv")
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
        self.config = os.path.join(self.base, "config")
        # Outputs added later (add_output) take their mode and place from the
        # configuration as they appear, as a monitor plugged in would.
        lines = [f"output HEADLESS-{i + 1} mode {w}x{h} position {x} {y}"
                 for i, (w, h, x, y) in enumerate((*outputs, *later_outputs))]
        lines.append("xwayland enable" if xwayland else "xwayland disable")
        lines.append("default_border none")
        lines.append("output * bg #%02x%02x%02x solid_color" % BACKGROUND)
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.config, 0o644)
        self.log_path = os.path.join(self.base, "sway.log")
        self.log = open(self.log_path, "wb")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR": self.runtime,
            "HOME": self.base,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_HEADLESS_OUTPUTS": str(len(outputs)),
        }
        self.proc = subprocess.Popen(
            ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "sway", "-c", self.config],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)  # its own process group: Xwayland and exec'd helpers go with it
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
            self.stop()
            raise RuntimeError(f"sway did not start: {self.log_text()}")
        # WAYLAND_DISPLAY as an absolute path: the clients' runtime directory
        # is not the compositor's.
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.client_runtime, WAYLAND_DISPLAY=self.socket,
                        SWAYSOCK=self.ipc)
        for key in ("DISPLAY", "XAUTHORITY", "KERAUNEL_BACKEND"):
            self.env.pop(key, None)
        self.wait_outputs(len(outputs))
        for name in self.outputs():
            self.wait_background(name, deadline)
        self.display = None
        if xwayland:
            self.display = self._start_xwayland(deadline)
            self.env["DISPLAY"] = self.display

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

    def wait_background(self, output, deadline):
        """Waits until the output shows the background everywhere: until
        then an uncovered output could pass for a covered one."""
        while time.time() < deadline:
            w, h, rgb = self.pixels(output)
            if rgb == bytes(BACKGROUND) * (w * h):
                return
            time.sleep(0.05)
        raise RuntimeError(f"{output} never showed the background {BACKGROUND}: {self.log_text()}")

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


class VirtualPointer:
    """tests/support/virtual_pointer: one device for the whole test."""

    def __init__(self, session):
        program = os.environ.get("KERAUNEL_VIRTUAL_POINTER", "")
        if not os.access(program, os.X_OK):
            raise RuntimeError(f"KERAUNEL_VIRTUAL_POINTER={program!r} is not a program (run through ctest)")
        self.session = session
        self.proc = subprocess.Popen([program], env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            err = self.proc.stderr.read() if self.proc.poll() is not None else ""
            raise RuntimeError(f"virtual_pointer did not start: {line!r} {err}")

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"virtual_pointer {text!r}: {answer or self.proc.stderr.read()}")

    def move_to(self, x, y):
        """Moves to (x, y) of the layout (the union of the outputs)."""
        lx, ly, w, h = self.session.layout()
        self.command(f"abs {x - lx} {y - ly} {w} {h}")

    def move_by(self, dx, dy):
        self.command(f"rel {dx} {dy}")

    def click(self, button="left"):
        self.command(f"click {button}")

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
