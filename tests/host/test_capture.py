"""The main job without a display (what `make run` does there), and the
recorder's own errors. tools/run-main.sh starts a private Xvfb, hosts the
saver in a preview window and writes capture/storm.gif and
capture/strike.png under the build directory."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import hosting
import xsession


def gif_frames(path):
    """Counts the image descriptors of a GIF by walking its blocks."""
    return gif_timeline(path)[0]


def gif_timeline(path):
    """(image descriptors, the sum of their delays in seconds) of a GIF, by
    walking its blocks; a delay comes from the graphic control extension
    before its image."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] in (b"GIF87a", b"GIF89a"), "not a GIF"
    flags = data[10]
    pos = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)

    def skip_sub_blocks(p):
        while data[p]:
            p += data[p] + 1
        return p + 1

    frames, centiseconds = 0, 0
    while pos < len(data):
        tag = data[pos]
        if tag == 0x3B:
            return frames, centiseconds / 100
        if tag == 0x21:
            if data[pos + 1] == 0xF9:  # graphic control: size 4, flags, delay (LE), transparent index
                centiseconds += data[pos + 4] | data[pos + 5] << 8
            pos = skip_sub_blocks(pos + 2)
        elif tag == 0x2C:
            frames += 1
            lflags = data[pos + 9]
            pos += 10 + (3 * (2 << (lflags & 7)) if lflags & 0x80 else 0)
            pos = skip_sub_blocks(pos + 1)  # LZW minimum code size, then data
        else:
            raise AssertionError(f"bad GIF block 0x{tag:02x} at {pos}")
    raise AssertionError("GIF has no trailer")


def channel_means(png, region):
    r = subprocess.run(["convert", png, "-crop", region, "+repage", "-format",
                        "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:"],
                       capture_output=True, text=True, timeout=30)
    return [float(x) for x in r.stdout.split()]


class MainJobWithoutDisplay(unittest.TestCase):
    def test_writes_the_storm_gif_and_a_strike_png(self):
        build = xsession.build_dir()
        out = os.path.join(build, "capture")
        shutil.rmtree(out, ignore_errors=True)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        r = subprocess.run([os.path.join(xsession.source_dir(), "tools", "run-main.sh"), build],
                           env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        gif, png = os.path.join(out, "storm.gif"), os.path.join(out, "strike.png")
        self.assertIn(gif, r.stdout)
        self.assertIn(png, r.stdout)
        self.assertIn("the saver ended with exit code 0 when its window went away", r.stdout)

        frames, shown = gif_timeline(gif)
        seconds = float(re.search(r"over ([0-9.]+) s", r.stdout).group(1))
        self.assertGreaterEqual(seconds, 10.0)
        # Animated, on the recording's own timeline: its frames last as long
        # as the recording did, however many a busy machine could grab (the
        # pace itself is a benchmark's business).
        self.assertGreaterEqual(frames, 2 * seconds, f"{frames} frames over {seconds} s")
        self.assertLess(abs(shown - seconds), 0.1 * seconds + 0.2, f"the GIF lasts {shown} s, the recording {seconds} s")

        size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True,
                              text=True).stdout.split()
        self.assertEqual(size, ["800", "600"])
        # A white bolt on black: white above the ground line, the picture
        # mostly black, and nothing but black and white in it.
        self.assertGreaterEqual(hosting.white_above_ground(png), 50)
        self.assertLess(max(channel_means(png, "800x600+0+0")), 0.25, "the picture is not black")
        colours = subprocess.run(["convert", png, "-format", "%k", "info:"], capture_output=True,
                                 text=True).stdout.strip()
        self.assertLessEqual(int(colours), 16, "a white bolt on black has next to no other colours")


class ReadmeImages(unittest.TestCase):
    def test_storm_and_dialog_are_remade_small(self):
        with tempfile.TemporaryDirectory() as out:
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            r = subprocess.run([os.path.join(xsession.source_dir(), "tools", "make-readme-images.sh"),
                                xsession.build_dir(), out], env=env, capture_output=True, text=True, timeout=240)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            gif, png = os.path.join(out, "storm.gif"), os.path.join(out, "config-dialog.png")
            self.assertIn("the saver ended with exit code 0", r.stdout)
            self.assertGreaterEqual(gif_frames(gif), 8 * 20 * 0.9)
            self.assertLess(os.path.getsize(gif), 1 << 20)
            size = subprocess.run(["identify", "-format", "%w %h ", gif], capture_output=True, text=True).stdout
            self.assertEqual(size.split()[:2], ["320", "240"])
            brightest = os.path.join(out, "brightest.png")  # every frame's brightest pixels
            subprocess.run(["convert", gif, "-coalesce", "-evaluate-sequence", "max", brightest], check=True)
            self.assertGreater(hosting.white_above_ground(brightest), 0, "no strike in the storm")
            # The dialog on its grey face, with the program's text and button.
            w, h = map(int, subprocess.run(["identify", "-format", "%w %h", png], capture_output=True,
                                           text=True).stdout.split())
            self.assertGreater(w, 300)
            self.assertGreater(h, 100)
            grey = subprocess.run(["convert", png, "-fill", "white", "-opaque", "rgb(192,192,192)",
                                   "-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"],
                                  capture_output=True, text=True).stdout
            self.assertGreater(float(grey), 0.5, "the dialog face is not there")
            self.assertLess(float(grey), 0.99, "nothing is drawn on the dialog face")

    def test_a_dialog_that_does_not_come_is_reported(self):
        capture = os.path.join(xsession.build_dir(), "host", "capture", "keraunel-capture")
        with xsession.XServer(320, 240) as xs, tempfile.TemporaryDirectory() as out:
            r = subprocess.run([capture, "--dialog", "--output", out, "--program", "/bin/false"], env=xs.env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
            self.assertIn("without showing its dialog", r.stderr)
            self.assertEqual(os.listdir(out), [])


class MainJobWithDisplay(unittest.TestCase):
    def test_runs_the_saver_full_screen_there(self):
        with xsession.XServer(640, 480) as xs:
            job = subprocess.Popen([os.path.join(xsession.source_dir(), "tools", "run-main.sh"),
                                    xsession.build_dir()], env=xs.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                xs.wait_window(name="Screen Saver", timeout=20)
                argv = hosting.cmdline(job.pid)
                self.assertEqual(os.path.realpath(argv[0]), os.path.realpath(xsession.keraunel_bin()))
                self.assertEqual(argv[1:], ["/s"])
            finally:
                xsession.stop(job)
            self.assertEqual(job.returncode, 0)


class RecorderErrors(unittest.TestCase):
    def test_bad_use_is_reported(self):
        capture = os.path.join(xsession.build_dir(), "host", "capture", "keraunel-capture")
        with xsession.XServer(320, 240) as xs, tempfile.TemporaryDirectory() as out:
            cases = [
                ("bad size", ["--size", "800"], xs.env, 1, "bad --size"),
                ("tiny size", ["--size", "8x8"], xs.env, 1, "bad --size"),
                ("larger than the screen", ["--size", "400x200"], xs.env, 1, "does not fit"),
                ("bad seconds", ["--seconds", "soon"], xs.env, 1, "bad --seconds"),
                ("unknown argument", ["--fast"], xs.env, 1, "unknown argument"),
                ("no display", [], {k: v for k, v in xs.env.items() if k != "DISPLAY"}, 1,
                 "cannot open display"),
                ("saver that shows nothing", ["--program", "/bin/false"], xs.env, 2,
                 "without showing a preview"),
                ("saver that cannot run", ["--program", "/nonexistent/keraunel"], xs.env, 2,
                 "cannot run /nonexistent/keraunel"),
            ]
            # An earlier recording in the output folder survives every failure.
            earlier = {"storm.gif": b"earlier GIF", "strike.png": b"earlier PNG"}
            for name, data in earlier.items():
                with open(os.path.join(out, name), "wb") as f:
                    f.write(data)
            for name, args, env, code, message in cases:
                with self.subTest(name):
                    r = subprocess.run([capture, "--output", out, "--seconds", "1", "--size", "160x120",
                                        *args], env=env, capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertEqual(sorted(os.listdir(out)), sorted(earlier))
                    for file, data in earlier.items():
                        with open(os.path.join(out, file), "rb") as f:
                            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
