"""frame-trace built for 32-bit Windows, run under Wine, against the Linux
build's frame-trace: the same bytes for every seed of the table, so the
Windows build's x87 arithmetic (80-bit registers, the scene's doubles and
floats as the MinGW compiler keeps them) gives the vertices the x86-64 SSE
build gives, to the last printed digit."""
import os
import subprocess
import sys
import unittest

import wine_env

# (seed, what its frame holds): frames without a strike, strikes of one bolt,
# strikes with a second bolt; most bolts fork into branches.
SEEDS = [
    (0, "no strike"), (1, "no strike"), (4294967295, "no strike"), (2147483648, "no strike"),
    (19, "one bolt"), (65, "one bolt"), (126, "one bolt"), (172, "one bolt"), (218, "one bolt"),
    (264, "one bolt"), (310, "one bolt"), (371, "one bolt"),
    (662, "two bolts"), (708, "two bolts"), (754, "two bolts"), (1060, "two bolts"), (1152, "two bolts"),
]


def first_difference(a, b):
    """(line number, Linux line, Windows line) where two traces part."""
    la, lb = a.splitlines(), b.splitlines()
    for n, (x, y) in enumerate(zip(la, lb), 1):
        if x != y:
            return n, x, y
    n = min(len(la), len(lb)) + 1
    return n, la[n - 1] if n <= len(la) else "<end>", lb[n - 1] if n <= len(lb) else "<end>"


class FrameTraceUnderWine(wine_env.SessionTestCase):
    SESSION = "frame_trace"

    @classmethod
    def setUpClass(cls):
        cls.linux = wine_env.env_path("KERAUNEL_LINUX_FRAME_TRACE")
        super().setUpClass()
        cls.windows = cls.session.install(wine_env.env_path("KERAUNEL_FRAME_TRACE"))

    def traces(self, seed):
        linux = subprocess.run([self.linux, str(seed)], capture_output=True, timeout=60)
        self.assertEqual(linux.returncode, 0, linux.stderr)
        windows = self.session.wine([self.windows, str(seed)], timeout=60, binary=True)
        self.assertEqual(windows.returncode, 0, windows.stderr)
        return linux.stdout.decode(), windows.stdout.decode()

    def test_every_seed_gives_the_same_trace(self):
        rows = []
        for seed, what in SEEDS:
            with self.subTest(seed=seed, frame=what):
                linux, windows = self.traces(seed)
                lines = linux.splitlines()
                self.assertGreater(len(lines), 2000, "the ground alone is more lines than this")
                vertices = sum(1 for line in lines if line.startswith("glVertex3f"))
                quads = lines.count("glBegin 7")
                rows.append(f"{seed:>10}  {what:<9}  {len(lines):>5} lines  {vertices:>5} vertices "
                            f"({quads:>3} bolt quads)  {'equal' if linux == windows else 'DIFFERENT'}")
                if linux != windows:
                    n, a, b = first_difference(linux, windows)
                    self.fail(f"seed {seed}: line {n} differs: Linux {a!r}, Windows {b!r}")
        # The table, for the record of a run (ctest -V shows it).
        print("\n" + "\n".join(rows), file=sys.stderr)

    def test_bad_seed_is_refused_the_same_way(self):
        windows = self.session.wine([self.windows, "4294967296"], timeout=60)
        self.assertEqual(windows.returncode, 2)
        self.assertEqual(windows.stdout, "")
        self.assertIn("frame-trace: bad seed '4294967296'", windows.stderr)


if __name__ == "__main__":
    unittest.main()
