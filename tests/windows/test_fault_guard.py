"""The shell's fault guard under Wine, around a body that faults (a test
program, never the shipped .scr): the system's UnhandledExceptionFilter
decides, and when it selects the handler the run ends through the guard."""
import os
import re
import unittest

import wine_env

AEDEBUG = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"


def fault_exit_code():
    """The documented exit code of a handled fault, from the shell's header."""
    header = os.path.join(wine_env.env_path("KERAUNEL_SOURCE_DIR"), "shell", "shell.h")
    with open(header) as f:
        return int(re.search(r"#define FAULT_GUARD_EXIT_CODE (\d+)", f.read()).group(1))


class FaultGuardTest(wine_env.SessionTestCase):
    SESSION = "fault_guard"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.probe = cls.session.install(wine_env.env_path("KERAUNEL_FAULT_PROBE"))

    def probe_run(self, mode):
        return self.session.wine([self.probe, mode], timeout=60)

    def test_without_a_fault_the_body_result_passes_through(self):
        r = self.probe_run("return")
        self.assertEqual(r.returncode, 7)
        self.assertIn("guard returned 7", r.stdout)

    def test_debugger_or_handler_as_the_filter_decides(self):
        # Wine's default: the filter starts winedbg, which takes the process
        # over; the guard's handler is not selected and does not run.
        r = self.probe_run("fault")
        self.assertIn("body: about to fault", r.stdout)
        self.assertNotIn("guard returned", r.stdout)
        self.assertNotEqual(r.returncode, fault_exit_code())
        # No debugger can be started: the filter selects the handler, the run
        # comes back through the guard and ends with the documented code.
        self.session.reg_add(AEDEBUG, "Debugger", "REG_SZ", r"C:\no-such-debugger.exe %ld %ld")
        r = self.probe_run("fault")
        self.assertIn("body: about to fault", r.stdout)
        self.assertNotIn("still running after the fault", r.stdout)
        self.assertIn(f"guard returned {fault_exit_code()}", r.stdout)
        self.assertEqual(r.returncode, fault_exit_code())


if __name__ == "__main__":
    unittest.main()
