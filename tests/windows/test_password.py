"""Password protection under Wine set to Windows 98, with our scripted
PASSWORD.CPL next to the .scr and ScreenSaveUsePassword set in the registry."""
import os
import time
import unittest

import exit_codes
import pe_exports
import wine_env
import xsession

CLASS, TITLE = "WindowsScreenSaverClass", "Screen Saver"
DESKTOP = r"HKCU\Control Panel\Desktop"


class PasswordTest(wine_env.SessionTestCase):
    SESSION = "password"
    VERSION = "win98"
    WINDOW = (CLASS, TITLE)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cpl = wine_env.env_path("KERAUNEL_PASSWORD_CPL")
        if "VerifyScreenSavePwd" not in pe_exports.exported_names(cpl):
            raise wine_env.WineError("the test PASSWORD.CPL does not export VerifyScreenSavePwd undecorated")
        cls.session.install(cpl)

    def setUp(self):
        super().setUp()
        d = self.session.scr_dir
        self.script = os.path.join(d, "answers.txt")
        self.log = os.path.join(d, "verify.log")
        for p in (self.script, self.log):
            if os.path.exists(p):
                os.remove(p)

    def use_password(self, on):
        self.session.reg_add(DESKTOP, "ScreenSaveUsePassword", "REG_DWORD", "1" if on else "0")

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [dict(kv.split("=") for kv in line.split() if "=" in kv) for line in f]

    def start_saver(self, answers):
        with open(self.script, "w") as f:
            f.write("".join(f"{a}\n" for a in answers))
        env = {"KERAUNEL_PASSWORD_SCRIPT": self.session.windows_path(self.script),
               "KERAUNEL_PASSWORD_LOG": self.session.windows_path(self.log)}
        self.session.x.xdotool("mousemove", 500, 400)
        self.proc = self.session.start_scr("/s", env=env)
        self.session.wait_window(CLASS, TITLE, proc=self.proc, foreground=True)
        time.sleep(1.0)
        self.assertIsNone(self.proc.poll(), "the saver ended by itself")

    def wait_calls(self, n, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline and len(self.calls()) < n:
            time.sleep(0.1)
        return self.calls()

    def test_refused_then_allowed(self):
        self.use_password(True)
        self.start_saver(["0", "1"])
        self.session.x.xdotool("key", "x")
        calls = self.wait_calls(1)
        self.assertEqual(len(calls), 1, calls)
        self.assertEqual(calls[0]["answer"], "0")
        self.assertEqual(calls[0]["window"], "1")
        self.assertIsNone(xsession.wait_exit(self.proc, 2), "a refused password closed the saver")
        self.assertIsNotNone(self.session.find_window(CLASS, TITLE))
        # More than 200 ms after the refusal, the next close asks again.
        self.session.x.xdotool("key", "x")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 0)
        calls = self.calls()
        self.assertEqual([c["answer"] for c in calls], ["0", "1"])

    def test_refusal_holds_off_the_next_prompt_for_200_ms(self):
        # Keys 25 ms apart for about 1.5 s, every answer a refusal: the saver
        # asks again only once 200 ms have passed since the last answer, so
        # the provider sees a few calls, never two within 200 ms.
        self.use_password(True)
        self.start_saver(["0"] * 100)
        self.session.x.xdotool("key", "--delay", "25", *["x"] * 60)
        time.sleep(0.5)
        calls = self.calls()
        ticks = [int(c["tick"]) for c in calls]
        gaps = [b - a for a, b in zip(ticks, ticks[1:])]
        print(f"\n  60 keys 25 ms apart: {len(calls)} prompts, gaps {gaps} ms")
        self.assertGreaterEqual(len(calls), 3, calls)
        self.assertLess(len(calls), 30, calls)
        self.assertTrue(all(g >= 200 for g in gaps), gaps)
        self.assertEqual({c["answer"] for c in calls}, {"0"})
        self.assertIsNone(self.proc.poll(), "a refused password closed the saver")
        # Once the provider says yes, the next close ends the saver.
        with open(self.script, "w") as f:
            f.write("1\n" * 100)
        self.session.x.xdotool("key", "x")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 0)

    def test_setting_off_closes_without_asking(self):
        self.use_password(False)
        self.start_saver(["0"])
        self.session.x.xdotool("key", "x")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 0)
        self.assertEqual(self.calls(), [])

    def send_autoplay_query(self):
        r = self.session.wine([self.session.host, "send", CLASS, TITLE, "QueryCancelAutoPlay"], timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return int(r.stdout.split("=")[1])

    def test_autoplay_query_is_answered_and_closes(self):
        # With a provider loaded the answer is 1 (cancel AutoPlay), and the
        # close request it makes goes through the password.
        self.use_password(True)
        self.start_saver(["1"])
        self.assertEqual(self.send_autoplay_query(), 1)
        self.assertEqual(xsession.wait_exit(self.proc, 15), 0)
        self.assertEqual([c["answer"] for c in self.calls()], ["1"])

    def test_autoplay_query_without_provider_answers_0_and_closes(self):
        self.use_password(False)
        self.start_saver([])
        self.assertEqual(self.send_autoplay_query(), 0)
        self.assertEqual(xsession.wait_exit(self.proc, 15), 0)

    def test_table_rows_for_the_95_98_family(self):
        rows = [r for r in exit_codes.load() if "win9x" in r.tags]
        self.assertTrue(rows)
        for row in rows:
            with self.subTest(tail=row.tail):
                code = self.session.run_command_line(self.session.scr_command_line(row.tail))
                self.assertEqual(code, row.code & 0xFFFFFFFF)


if __name__ == "__main__":
    unittest.main()
