"""A private headless labwc for the Wayland lock tests, with what
WaylandSession (wsession.py) offers them: programs on it, its outputs,
screenshots (grim), keys (wtype).

labwc has no IPC: the outputs are its headless ones (HEADLESS-1, ... side
by side, each of labwc's default headless size), known from screenshots.
It runs as root with a runtime directory of its own; a desktop colour,
when asked for, is swaybg started by labwc's autostart file.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from wsession import parse_ppm
from xsession import Session, require


class LabwcSession(Session):
    def __init__(self, outputs=1, background=None, start_timeout=20):
        require("labwc")
        self.base = tempfile.mkdtemp(prefix="keraunel-labwc-")
        self.runtime = os.path.join(self.base, "run")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(self.base, "config")
        os.mkdir(config)
        with open(os.path.join(config, "rc.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<labwc_config></labwc_config>\n')
        if background:
            require("swaybg")
            with open(os.path.join(config, "autostart"), "w") as f:
                f.write(f"swaybg -c '{background}' >/dev/null 2>&1 &\n")
        self.log_path = os.path.join(self.base, "labwc.log")
        self.log = open(self.log_path, "wb")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime, "HOME": self.base,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_HEADLESS_OUTPUTS": str(outputs)}
        self.proc = subprocess.Popen(["labwc", "-C", config], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.socket = None
        deadline = time.time() + start_timeout
        while time.time() < deadline and self.proc.poll() is None and not self.socket:
            socks = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
            if socks:
                self.socket = os.path.join(self.runtime, socks[0])
            time.sleep(0.05)
        if not self.socket:
            self.stop()
            raise RuntimeError(f"labwc did not start: {self.log_text()}")
        self.client_runtime = os.path.join(self.base, "client")
        os.mkdir(self.client_runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.client_runtime, WAYLAND_DISPLAY=self.socket)
        for key in ("DISPLAY", "XAUTHORITY", "KERAUNEL_BACKEND", "SWAYSOCK"):
            self.env.pop(key, None)
        self.names = [f"HEADLESS-{i + 1}" for i in range(outputs)]
        self._outputs = None
        deadline = time.time() + start_timeout
        while True:  # the outputs answer screenshots once they are up
            try:
                self._outputs = self._measure()
                break
            except RuntimeError:
                if time.time() > deadline:
                    self.stop()
                    raise
                time.sleep(0.1)

    def _measure(self):
        rects, x = {}, 0
        for name in self.names:
            w, h, _ = self.pixels(name)
            rects[name] = (x, 0, w, h)
            x += w
        return rects

    def outputs(self):
        return dict(self._outputs)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # swaybg and what else it started
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def log_text(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def pixels(self, output):
        require("grim")
        r = subprocess.run(["grim", "-t", "ppm", "-o", output, "-"], env=self.env, capture_output=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(f"grim -o {output} failed: {r.stderr.decode(errors='replace')}")
        return parse_ppm(r.stdout)

    def key(self, *keys, hold_ms=300):
        require("wtype")
        args = []
        for k in keys:
            args += ["-P", k, "-s", str(hold_ms), "-p", k]
        r = self.run(["wtype", *args])
        if r.returncode != 0:
            raise RuntimeError(f"wtype {' '.join(args)} failed: {r.stderr}")
