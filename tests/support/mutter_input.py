"""Input for tests under GNOME's mutter: a remote-desktop session of its
D-Bus API (org.gnome.Mutter.RemoteDesktop), kept for as long as this
program runs (mutter ends a session when the client that made it leaves
the bus). Run by the system's python3 (python3-gi) as mutter's user, with
DBUS_SESSION_BUS_ADDRESS set to mutter's bus.

Reads one command a line on stdin and answers "ok" (or "error: ...") on
stdout after it is done:
  key CODE           press and release an evdev key code (30 is A)
  button CODE        press and release an evdev button (272 is the left)
  move DX DY         move the pointer by (DX, DY)
It says "ready" once the session has started and its devices exist.
"""
import sys
import time

from gi.repository import Gio, GLib

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"


def call(bus, path, interface, method, args=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 10000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    path = call(bus, "/org/gnome/Mutter/RemoteDesktop", BUS_NAME, "CreateSession").unpack()[0]
    call(bus, path, SESSION, "Start")
    # The session's keyboard and pointer appear on the seat with their
    # first events, which reach nobody: made now, before the program under
    # test starts, they are there for it from the start.
    for down in (True, False):
        call(bus, path, SESSION, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (42, down)))  # Shift
    call(bus, path, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (0.0, 0.0)))
    time.sleep(0.5)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if words[0] == "key":
                for down in (True, False):
                    call(bus, path, SESSION, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (int(words[1]), down)))
            elif words[0] == "button":
                for down in (True, False):
                    call(bus, path, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (int(words[1]), down)))
            elif words[0] == "move":
                call(bus, path, SESSION, "NotifyPointerMotionRelative",
                     GLib.Variant("(dd)", (float(words[1]), float(words[2]))))
            else:
                raise ValueError(f"unknown command {words[0]!r}")
            print("ok", flush=True)
        except (GLib.Error, ValueError, IndexError) as e:
            print(f"error: {e}", flush=True)
    call(bus, path, SESSION, "Stop")


if __name__ == "__main__":
    main()
