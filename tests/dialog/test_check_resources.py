"""The resource check on the real compiled resources and on small fixtures
that each break one thing it must catch."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from xsession import build_dir, source_dir

CHECK = os.path.join(source_dir(), "tools", "check-resources", "check_resources.py")
REAL_RES = os.path.join(build_dir(), "resources", "keraunel.res")
IDS = os.path.join(source_dir(), "resources", "resource_ids.h")
SHELL = os.path.join(source_dir(), "shell")


def records(data):
    """[(type, name, header bytes after the sizes, data)] of a .res file."""
    out, pos = [], 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        out.append((data[pos + 8:pos + header], data[pos + header:pos + header + size]))
        pos = (pos + header + size + 3) & ~3
    return out


def pack(recs):
    out = b""
    for head, body in recs:
        out += struct.pack("<II", len(body), len(head) + 8) + head + body
        out += b"\0" * (-len(out) % 4)
    return out


def int_id_header(rtype, name):
    return struct.pack("<HHHH", 0xFFFF, rtype, 0xFFFF, name) + struct.pack("<IHHII", 0, 0x1030, 1033, 0, 0)


class CheckResources(unittest.TestCase):
    def run_check(self, res, code=SHELL):
        r = subprocess.run([sys.executable, CHECK, "--res", res, "--ids", IDS, "--code", code],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout

    def fixture(self, data):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        path = os.path.join(d, "fixture.res")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_the_program_resources_pass(self):
        rc, out = self.run_check(REAL_RES)
        self.assertEqual(rc, 0, out)
        self.assertIn("LoadIconA(MAKEINTRESOURCEA(100)) is expected to find nothing", out)

    def test_each_fault_is_caught(self):
        real = open(REAL_RES, "rb").read()
        recs = records(real)
        is_dialog = lambda head: head[:4] == struct.pack("<HH", 0xFFFF, 5)
        is_icon = lambda head: head[:4] == struct.pack("<HH", 0xFFFF, 3)
        cases = {
            "dialog missing": (pack([r for r in recs if not is_dialog(r[0])]), "FAIL  dialog 2003"),
            "icon image missing": (pack([r for r in recs if not is_icon(r[0])]), "FAIL  icon 1 is an RT_ICON"),
            "an icon group 100 appears": (pack(recs + [(int_id_header(14, 100), recs[-1][1])]),
                                          "FAIL  shell/saver_window.cpp"),
            "truncated file": (real[:len(real) - 7], "FAIL  cannot read"),
        }
        for what, (data, expected) in cases.items():
            with self.subTest(what):
                rc, out = self.run_check(self.fixture(data))
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)

    def test_code_asking_for_a_missing_resource_fails(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        shutil.copytree(SHELL, os.path.join(d, "shell"))
        with open(os.path.join(d, "shell", "extra.cpp"), "w") as f:
            f.write('void F() { LoadIconA(saverState.instance, "MISSINGICON"); }\n')
        rc, out = self.run_check(REAL_RES, os.path.join(d, "shell"))
        self.assertEqual(rc, 1, out)
        self.assertIn("FAIL", out)
        self.assertIn("MISSINGICON", out)


if __name__ == "__main__":
    unittest.main()
