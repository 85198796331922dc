"""The command-line table under Wine, on the NT family (Wine's default):
every tail of tests/support/exit_codes.txt that is not for the 95/98 family
ends with its code. The table's dialog and saver rows are closed as a user
would (Enter, a key); its preview rows end when the host destroys its window.
"""
import unittest

import exit_codes
import wine_env

MINUS_ONE = 0xFFFFFFFF  # -1 as GetExitCodeProcess reports it


def finish(session, row, proc, host):
    """Brings an interactive row to its end the way a user or host would.
    Only the exit code matters here, so Enter and the key are pressed until
    the run ends (the saver and dialog suites test the first press)."""
    if "dialog" in row.tags:
        session.wait_window("#32770", "Configure Screen Saver", proc=proc, foreground=True)
        session.press_until_exit(proc, "Return")
    elif "saver" in row.tags:
        session.wait_window("WindowsScreenSaverClass", "Screen Saver", proc=proc, foreground=True)
        session.press_until_exit(proc, "x")
    elif "host" in row.tags and row.code == 0:
        session.wait_window("WindowsScreenSaverClass", "Preview", parent=host.handle, proc=proc)
        host.destroy()


class ExitCodeTest(wine_env.SessionTestCase):
    SESSION = "exit_codes"

    def run_row(self, row):
        if "host" not in row.tags:
            proc = self.session.start_command_line(self.session.scr_command_line(row.tail))
            finish(self.session, row, proc, None)
            return wine_env.command_line_result(proc)
        with wine_env.Host(self.session) as host:
            tail = exit_codes.with_host(row.tail, host.handle)
            proc = self.session.start_command_line(self.session.scr_command_line(tail))
            finish(self.session, row, proc, host)
            return wine_env.command_line_result(proc)

    def test_table(self):
        rows = [r for r in exit_codes.load() if "win9x" not in r.tags]
        self.assertGreater(len(rows), 30)
        for row in rows:
            with self.subTest(tail=row.tail):
                self.assertEqual(self.run_row(row), row.code & 0xFFFFFFFF)

    def test_program_name_forms(self):
        s = self.session
        # Unquoted name without blanks: skipped up to the first blank.
        proc = s.start_command_line("keraunel.scr /s")
        s.wait_window("WindowsScreenSaverClass", "Screen Saver", proc=proc, foreground=True)
        s.press_until_exit(proc, "x")
        self.assertEqual(wine_env.command_line_result(proc), 0)
        # An unquoted name that holds a blank ends at that blank: the rest of
        # the path is the tail, and 'T' is no option.
        self.assertEqual(s.run_command_line(f"{s.scr} /s"), MINUS_ONE)
        # An unclosed quote swallows the whole line: empty tail, the dialog.
        proc = s.start_command_line(f'"{s.scr} /s')
        s.wait_window("#32770", "Configure Screen Saver", proc=proc, foreground=True)
        s.press_until_exit(proc, "Return")
        self.assertEqual(wine_env.command_line_result(proc), 42)

    def test_minus_one_is_255_as_a_process_status(self):
        r = self.session.wine([self.session.scr, "/x"])
        self.assertEqual(r.returncode, 255)


if __name__ == "__main__":
    unittest.main()
