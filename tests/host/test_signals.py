"""A host ends its saver with SIGTERM (and a terminal with SIGINT or SIGHUP):
the saver, full screen or in a preview, exits with 0 at once and its windows
go with it."""
import signal
import time
import unittest

import hosting
import xsession


def children(xs, wid):
    """How many child windows the window has, from xwininfo."""
    out = xs.run(["xwininfo", "-children", "-id", str(wid)]).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) == 2 and words[1] in ("child:", "children:"):
            return int(words[0])
    return 0


class TerminationSignals(unittest.TestCase):
    def test_each_signal_ends_each_drawing_mode_with_0(self):
        with xsession.XServer(640, 480) as xs:
            host, wid = hosting.host_window(xs)
            try:
                for mode in (["/s"], ["/p", str(wid)]):
                    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                        with self.subTest(mode=mode[0], signal=sig.name):
                            before = children(xs, wid)
                            saver = xs.start([xsession.keraunel_bin(), *mode])
                            try:
                                if mode == ["/s"]:
                                    xs.wait_window(name="Screen Saver", timeout=20)
                                else:
                                    self.assertTrue(hosting.wait_for(
                                        lambda: children(xs, wid) > before, 20),
                                        "the preview window did not appear")
                                time.sleep(0.3)  # let it draw: the signal comes mid-loop
                                started = time.time()
                                saver.send_signal(sig)
                                status = xsession.wait_exit(saver, 5)
                                print(f"{mode[0]} {sig.name}: status {status} after "
                                      f"{1000 * (time.time() - started):.0f} ms")
                                self.assertEqual(status, 0, saver.stderr.read() if status is not None
                                                 else "still running")
                                if mode == ["/s"]:
                                    r = xs.run(["xdotool", "search", "--name", "^Screen Saver$"])
                                    self.assertEqual(r.stdout.strip(), "")
                            finally:
                                xsession.stop(saver)
                                saver.stdout.close()
                                saver.stderr.close()
            finally:
                xsession.stop(host)


if __name__ == "__main__":
    unittest.main()
