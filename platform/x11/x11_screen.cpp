// x11_screen.cpp - our windows follow the screen when its size changes.
//
// A RandR screen change (xrandr -s, a resizable Xephyr, a monitor plugged
// in) makes the root larger or smaller. A full-screen window of ours must
// grow with it, or what lies beneath shows in the new area; a window that
// was centred (the password prompt) is centred again. Both families: a
// saver that no longer covers the screen is wrong with or without a lock.
//
// Also tells whether the server is XWayland (x11::UnderXWayland).
//
// Implements: x11::WatchScreen, x11::HandleScreenEvent, x11::UnderXWayland.
// Lacks: per-monitor layouts (the root is the one screen we cover).
// Needs: libXrandr; the connection and window records.
#include <X11/extensions/Xrandr.h>

#include <stdlib.h>
#include <string.h>

#include "x11_internal.h"

namespace x11 {
namespace {

int rrEventBase = -1;  // -1: the server has no RandR
int screenW = 0, screenH = 0;

}  // namespace

// XWayland 24.1 (Debian 13) names itself with the XWAYLAND extension and
// gives its RandR outputs the compositor's names; XWayland 22.1 (Debian 12)
// has no such extension but names its outputs XWAYLAND0, XWAYLAND1, ...
bool UnderXWayland() {
  static int known = -1;
  if (known >= 0) return known == 1;
  State& s = S();
  int opcode = 0, event = 0, error = 0;
  known = XQueryExtension(s.dpy, "XWAYLAND", &opcode, &event, &error) ? 1 : 0;
  if (!known && rrEventBase >= 0) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(s.dpy, s.root)) {
      for (int i = 0; i < res->noutput && !known; ++i) {
        if (XRROutputInfo* out = XRRGetOutputInfo(s.dpy, res, res->outputs[i])) {
          if (out->name && strncmp(out->name, "XWAYLAND", 8) == 0) known = 1;
          XRRFreeOutputInfo(out);
        }
      }
      XRRFreeScreenResources(res);
    }
  }
  return known == 1;
}

void WatchScreen() {
  State& s = S();
  screenW = DisplayWidth(s.dpy, s.screen);
  screenH = DisplayHeight(s.dpy, s.screen);
  int errorBase = 0;
  if (!XRRQueryExtension(s.dpy, &rrEventBase, &errorBase)) {
    rrEventBase = -1;
    return;
  }
  XRRSelectInput(s.dpy, s.root, RRScreenChangeNotifyMask);
}

bool HandleScreenEvent(XEvent& ev) {
  if (rrEventBase < 0 || ev.type != rrEventBase + RRScreenChangeNotify) return false;
  State& s = S();
  // Brings Xlib's idea of the screen (DisplayWidth, DisplayHeight, hence
  // ScreenRect) up to date.
  XRRUpdateConfiguration(&ev);
  int oldW = screenW, oldH = screenH;
  screenW = DisplayWidth(s.dpy, s.screen);
  screenH = DisplayHeight(s.dpy, s.screen);
  if (oldW == screenW && oldH == screenH) return true;
  for (auto& [w, rec] : s.windows) {
    if (rec.gone || rec.parent != s.root) continue;
    Window rootRet = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(s.dpy, w, &rootRet, &x, &y, &width, &height, &border, &depth)) continue;
    int iw = static_cast<int>(width), ih = static_cast<int>(height);
    if (x <= 0 && y <= 0 && x + iw >= oldW && y + ih >= oldH) {
      // ConfigureNotify follows and tells the core (WM_SIZE, a repaint).
      XMoveResizeWindow(s.dpy, w, 0, 0, static_cast<unsigned>(screenW), static_cast<unsigned>(screenH));
    } else if (abs(2 * x + iw - oldW) <= 2 && abs(2 * y + ih - oldH) <= 2) {
      XMoveWindow(s.dpy, w, (screenW - iw) / 2, (screenH - ih) / 2);
    }
  }
  XFlush(s.dpy);
  return true;
}

}  // namespace x11
