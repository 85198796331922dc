"""The configuration dialog at the system's resolution setting under Wine:
with LogPixels at 192 (a 200 % desktop) the dialog is laid out in the
larger system font, about twice its size at 96, with crisp text.

Which setting counts, as measured on Debian 12's Wine 8 and Debian 13's
Wine 10: LogPixels in HKCU\\Control Panel\\Desktop, and when the user has
none, the machine's in HKLM\\...\\Hardware Profiles\\Current\\Software\\Fonts.
Each run of the program reads it afresh, so one prefix serves every row.
(Wine 8 lays out every program's dialogs at the set resolution, declared
DPI-aware or not; Wine 10 does so for a program declared aware per monitor,
as keraunel.scr's manifest does (checked in test_build.py), and scales the
others.)"""
import sys
import time
import unittest

import wine_env
import xsession

CLASS, TITLE = "#32770", "Configure Screen Saver"
USER = r"HKCU\Control Panel\Desktop"
MACHINE = r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"


class HighDpiDialog(wine_env.SessionTestCase):
    SESSION = "high_dpi"
    WINDOW = (CLASS, TITLE)

    def set_dpi(self, key, dpi):
        if dpi is None:
            self.session.wine(["reg", "delete", key, "/v", "LogPixels", "/f"])
        else:
            self.session.reg_add(key, "LogPixels", "REG_DWORD", str(dpi))

    def dialog_size(self):
        """The dialog's X window (its client area) as xwininfo measures it."""
        self.proc = self.session.start_scr("/c")
        self.session.wait_window(CLASS, TITLE, proc=self.proc, foreground=True)
        ids = self.session.x.run(["xdotool", "search", "--name", f"^{TITLE}$"]).stdout.split()
        self.assertEqual(len(ids), 1, ids)
        time.sleep(0.5)
        size = self.session.x.geometry(int(ids[0]))[2:]
        self.session.x.xdotool("key", "Return")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 42)
        self.proc = None
        return size

    def test_logpixels_192_makes_the_dialog_about_twice_as_large(self):
        self.set_dpi(USER, 96)
        self.set_dpi(MACHINE, 96)
        base = self.dialog_size()
        # (HKCU value, HKLM value, the size as a multiple of the 96 one)
        rows = [(192, 96, 2), (96, 192, 1), (None, 192, 2)]
        for user, machine, scale in rows:
            with self.subTest(user=user, machine=machine):
                self.set_dpi(USER, user)
                self.set_dpi(MACHINE, machine)
                size = self.dialog_size()
                print(f"LogPixels HKCU {user} HKLM {machine}: {size[0]}x{size[1]} (at 96: {base[0]}x{base[1]})",
                      file=sys.stderr)
                for a, b in zip(base, size):
                    if scale == 1:
                        self.assertEqual(b, a, f"{size} vs {base} at 96")
                    else:
                        # Dialog units follow the font's metrics, which do not
                        # scale exactly: the face Wine picks for "MS Sans Serif"
                        # at 8 points differs with the resolution (Wine 8: 1.86 x
                        # both ways; Wine 10: 1.5 x wide, 1.72 x high). A dialog
                        # stretched from 96 dpi would be 2 x; one drawn at 96 and
                        # scaled down, as Wine 10 does to a program aware of the
                        # system resolution only, 0.75 x.
                        self.assertTrue(1.4 * a <= b <= 2.1 * a, f"{size} is not about twice {base}")


if __name__ == "__main__":
    unittest.main()
