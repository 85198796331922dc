"""frame-trace: the graphics calls of one composed frame, checked line by line
against the known strike of seed 19 and against an independent model of the
bolt generator that keeps the double/single precision split."""
import os
import struct
import subprocess
import unittest

FRAME_TRACE = os.environ.get("FRAME_TRACE", "")


def f32(x):
    """Rounds a double to the nearest single-precision value."""
    return struct.unpack("f", struct.pack("f", x))[0]


def g9(x):
    return "%.9g" % x


class Model:
    """The scene's generator and bolt, written from the algorithm's
    description: arithmetic in double, stores rounded to single."""

    SCALE = f32(1.0 / 32767.0)

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF
        self.lines = []

    def next(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF

    def uniform(self):
        return self.next() * self.SCALE

    def vertex(self, x, y, z):
        self.lines.append(f"glVertex3f {g9(x)} {g9(y)} {g9(z)}")

    def bolt(self, x, y, z, xb, yb, count, step, drop, hw):
        if count <= 0:
            return
        remaining = count - 1
        t, r = f32(x + hw), f32(x - hw)
        half = step * 0.5
        for _ in range(count):
            self.lines.append("glBegin 7")
            self.vertex(t, y, z)
            self.vertex(r, y, z)
            u = self.uniform()
            x = f32(((u - xb) * step + x) - half)
            v = self.uniform()
            y = f32(((v - yb) * step + y) - half)
            z = f32(z - drop)
            r = f32(x - hw)
            self.vertex(r, y, z)
            t = f32(x + hw)
            self.vertex(t, y, z)
            self.lines.append("glEnd")
            if self.next() % 20 == 0 and remaining > 5:
                shift = 0.2 if self.next() % 2 == 0 else -0.2
                d = self.uniform()
                bhw = f32(((d + 1.0) * 0.25) * hw)
                n = self.next() % remaining
                self.bolt(x, y, z, f32(xb + shift), f32(yb + shift), n, step, drop, bhw)
            remaining -= 1

    def strike_bolt(self, y_offset):
        sx = f32(self.uniform() * 200.0 - 100.0)
        sy = f32(self.uniform() * 100.0 + y_offset)
        self.uniform()
        yb = f32(self.uniform() * 0.2 - 0.1)
        xb = f32(self.uniform() * 0.2 - 0.1)
        self.bolt(sx, sy, 100.0, xb, yb, 100, 5.0, 2.0, 1.0)

    def frame(self):
        """The strike part of a frame (after glColor3f), or [] without one."""
        if self.next() % 50 == 0:
            self.strike_bolt(-100.0)
            second = self.next() % 4 == 0
            if second:
                self.strike_bolt(-50.0)
        return self.lines


def ground_lines():
    lines = []
    for i in range(0, 64, 2):
        lines.append("glBegin 5")
        for j in range(64):
            lines += ["glColor3f 255 128 128", f"glVertex3f {j} {i} 0",
                      "glColor3f 255 128 128", f"glVertex3f {j} {i + 1} 0"]
        lines.append("glEnd")
    return lines


def trace(*args):
    return subprocess.run([FRAME_TRACE, *args], capture_output=True, text=True, timeout=30)


class FrameTrace(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(FRAME_TRACE, os.X_OK), f"FRAME_TRACE={FRAME_TRACE!r} is not a program")

    def lines(self, seed):
        r = trace(str(seed))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertTrue(r.stdout.endswith("\n"))
        return r.stdout.splitlines()

    def test_seed_19_strike_matches_its_known_vertices(self):
        lines = self.lines(19)
        head = ["glDrawBuffer 1029", "glClear 17664"] + ground_lines() + \
               ["glEnable 2896", "glEnable 2903", "glColor3f 200 200 255"]
        self.assertEqual(lines[:len(head)], head)
        self.assertEqual(lines[-3:], ["glFlush", "glDisable 2896", "glDisable 2903"])
        bolt = lines[len(head):-3]
        self.assertEqual(bolt[:6], [
            "glBegin 7",
            "glVertex3f -5.42414618 -99.3621597 100",
            "glVertex3f -7.42414618 -99.3621597 100",
            "glVertex3f -9.76103973 -100.173431 98",
            "glVertex3f -7.76103973 -100.173431 98",
            "glEnd",
        ])
        self.assertEqual(bolt.count("glBegin 7"), 154)
        self.assertEqual(len(bolt), 154 * 6)
        # The first branch starts on the 65th segment's end edge, half-width
        # 0.3145772 around x = -21.97928.
        quads = [bolt[i:i + 6] for i in range(0, len(bolt), 6)]
        start = [float(v) for v in quads[65][1].split()[1:]]
        left = [float(v) for v in quads[65][2].split()[1:]]
        self.assertAlmostEqual((start[0] + left[0]) / 2, -21.97928, places=4)
        self.assertAlmostEqual((start[0] - left[0]) / 2, 0.3145772, places=6)
        self.assertAlmostEqual(start[1], -96.88834, places=4)
        self.assertEqual(start[2], -30)

    def test_strikes_match_the_precision_model_exactly(self):
        # Seed 19 (one bolt), a seed with a second bolt, and seeds without a
        # strike: every vertex to the last printed digit.
        seeds = [19]
        second = next(s for s in range(100000) if self._has_second_bolt(s))
        seeds += [second, 0, 1, 4294967295]
        for seed in seeds:
            with self.subTest(seed=seed):
                lines = self.lines(seed)
                head = 2 + len(ground_lines()) + 3
                self.assertEqual(lines[head:-3], Model(seed).frame())

    @staticmethod
    def _has_second_bolt(seed):
        m = Model(seed)
        if m.next() % 50:
            return False
        m.strike_bolt(-100.0)
        return m.next() % 4 == 0

    def test_frame_without_a_strike_draws_the_ground_only(self):
        lines = self.lines(1)  # first value 41
        self.assertNotIn("glBegin 7", lines)
        self.assertEqual(len(lines), 2 + len(ground_lines()) + 3 + 3)

    def test_bad_seed_is_refused_with_status_2(self):
        for args in [[], ["19", "20"], [""], ["abc"], ["-1"], ["+5"], ["12x"], [" 19"],
                     ["4294967296"], ["99999999999999999999999"]]:
            with self.subTest(args=args):
                r = trace(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(("usage: frame-trace", "frame-trace: bad seed")), r.stderr)


if __name__ == "__main__":
    unittest.main()
