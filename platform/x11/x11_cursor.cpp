// x11_cursor.cpp - the pointer: position, hiding, and the screen-lock grab.
//
// Implements: backend::CursorPos, SetCursorHidden, GrabInput, ReleaseInput,
// NoLockReason; while grabbed, the lock is raised again over windows mapped or raised
// above it (x11::HandleLockEvent); the keyboard grab of the full-screen
// window under XWayland (x11::GrabKeyboardFor).
// Lacks: cursor shapes (every visible cursor is the parent's, as X
// inherits it); confining the pointer to a window.
// Needs: the connection (x11_display.cpp) and window records.
#include <stdio.h>
#include <time.h>

#include "x11_internal.h"

namespace x11 {
namespace {

Cursor BlankCursor() {
  State& s = S();
  if (!s.blankCursor) {
    // A 1x1 cursor whose mask is empty shows nothing.
    char bit = 0;
    Pixmap p = XCreateBitmapFromData(s.dpy, s.root, &bit, 1, 1);
    XColor black{};
    s.blankCursor = XCreatePixmapCursor(s.dpy, p, p, &black, &black, 0, 0);
    XFreePixmap(s.dpy, p);
  }
  return s.blankCursor;
}

Window grabbed = 0;
long rootMaskBefore = 0;  // the root's event mask before the lock watched it

// True when a viewable window of another client is stacked above the lock.
bool LockCovered() {
  State& s = S();
  Window rootRet = 0, parentRet = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(s.dpy, s.root, &rootRet, &parentRet, &kids, &n)) return false;
  bool above = false, covered = false;
  for (unsigned i = 0; i < n && !covered; ++i) {  // bottom to top
    if (kids[i] == grabbed) {
      above = true;
      continue;
    }
    if (!above || Find(kids[i])) continue;
    XWindowAttributes a;
    covered = XGetWindowAttributes(s.dpy, kids[i], &a) && a.map_state == IsViewable;
  }
  if (kids) XFree(kids);
  return covered;
}

// Puts the lock back on top, and our own windows (the password prompt) back
// above it, in the order they had.
void RaiseLock() {
  State& s = S();
  XRaiseWindow(s.dpy, grabbed);
  Window rootRet = 0, parentRet = 0, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(s.dpy, s.root, &rootRet, &parentRet, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      WindowRec* rec = Find(kids[i]);
      if (kids[i] != grabbed && rec && !rec->gone) XRaiseWindow(s.dpy, kids[i]);
    }
    if (kids) XFree(kids);
  }
  XFlush(s.dpy);
}

}  // namespace

bool HandleLockEvent(const XEvent& ev) {
  if (!grabbed) return false;
  State& s = S();
  bool fromRoot = false;  // a SubstructureNotify event the lock asked for
  switch (ev.type) {
    case MapNotify: fromRoot = ev.xmap.event == s.root && ev.xmap.window != s.root; break;
    case ConfigureNotify: fromRoot = ev.xconfigure.event == s.root && ev.xconfigure.window != s.root; break;
    case UnmapNotify: fromRoot = ev.xunmap.event == s.root && ev.xunmap.window != s.root; break;
    case DestroyNotify: fromRoot = ev.xdestroywindow.event == s.root && ev.xdestroywindow.window != s.root; break;
    case CreateNotify: fromRoot = ev.xcreatewindow.parent == s.root; break;
    case ReparentNotify: fromRoot = ev.xreparent.event == s.root && ev.xreparent.window != s.root; break;
    case GravityNotify: fromRoot = ev.xgravity.event == s.root && ev.xgravity.window != s.root; break;
    case CirculateNotify: fromRoot = ev.xcirculate.event == s.root && ev.xcirculate.window != s.root; break;
    case VisibilityNotify:
      if (ev.xvisibility.window == grabbed && ev.xvisibility.state != VisibilityUnobscured && LockCovered())
        RaiseLock();
      return false;
    default: return false;
  }
  if (!fromRoot) return false;
  if ((ev.type == MapNotify || ev.type == ConfigureNotify || ev.type == CirculateNotify) && LockCovered()) RaiseLock();
  // Events for our own windows also arrive through their own masks; these
  // copies exist only because the lock watches the root.
  return (rootMaskBefore & SubstructureNotifyMask) == 0;
}

}  // namespace x11

namespace x11 {

bool CursorPos(POINT* pt) {
  if (!pt || !Open() || !Ready()) return false;
  // XWayland knows where the pointer is only while it is over one of its
  // surfaces; before that XQueryPointer gives where it last was, and the
  // first move over our window would look like a jump from there. The
  // position is unknown until the pointer has been seen over our windows.
  if (!S().pointerSeen && UnderXWayland()) return false;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(S().dpy, S().root, &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  pt->x = rx;
  pt->y = ry;
  return true;
}

void SetCursorHidden(HWND hwnd, bool hidden) {
  if (!Ready()) return;
  Window w = ToWindow(hwnd);
  WindowRec* rec = Find(w);
  if (!rec || rec->gone) return;
  // WM_SETCURSOR comes with every mouse message: only changes go out.
  if (rec->cursorHidden == hidden) return;
  rec->cursorHidden = hidden;
  if (hidden) {
    XDefineCursor(S().dpy, w, BlankCursor());
  } else {
    XUndefineCursor(S().dpy, w);
  }
  XFlush(S().dpy);
}

// Under XWayland the X server is one client of a Wayland compositor, which
// gives the screen and the input of its other clients to whom it likes: no
// X grab locks anything there. Nor does the grab holder show anything: its
// cover lives in the composite overlay window, which rootless XWayland
// never turns into a Wayland surface, so the saver's windows inside it
// would stay off screen and, with no surface of ours focused, no key would
// reach us. The saver stays the unlocked one (a child of the root with its
// own keyboard grab, see ShowNativeWindow), says it is NOT locked, and
// still asks for the password to end.
const char* NoLockReason() {
  if (!Open() || !Ready() || !UnderXWayland()) return nullptr;
  return "XWayland cannot lock a Wayland session";
}

bool GrabInput(HWND hwnd) {
  if (!Open() || !Ready()) return false;
  if (NoLockReason()) return false;
  // The grab holder keeps the lock beyond this process; without it (not
  // installed, or it could not start) the lock is this process's own.
  int held = HolderGrab(hwnd ? ToWindow(hwnd) : 0);
  if (held >= 0) return held == 1;
  return hwnd && GrabInProcess(ToWindow(hwnd));
}

void ReleaseInput() {
  if (!Ready()) return;
  if (HolderRelease()) return;
  if (!grabbed) return;
  XUngrabKeyboard(S().dpy, CurrentTime);
  XUngrabPointer(S().dpy, CurrentTime);
  XSelectInput(S().dpy, S().root, rootMaskBefore);
  XFlush(S().dpy);
  grabbed = 0;
}

}  // namespace x11

namespace x11 {

bool GrabKeyboardFor(Window w) {
  // As for the lock: another client may hold a grab for a moment.
  const uint64_t giveUp = backend::NowMs() + 1000;
  for (;;) {
    // owner_events True: keys for our other windows (a dialog) still go there.
    if (XGrabKeyboard(S().dpy, w, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) return true;
    if (S().lost || backend::NowMs() >= giveUp) break;
    timespec pause{0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  static bool said = false;
  if (!said) {
    said = true;
    fprintf(stderr, "keraunel: could not grab the keyboard; keys will not reach the saver\n");
  }
  return false;
}

bool GrabInProcess(Window w, int retryMs) {
  // Another client (a menu, a window manager's key binding) may hold a grab
  // for a moment: retry for about a second, as screen lockers do.
  const uint64_t giveUp = backend::NowMs() + static_cast<uint64_t>(retryMs);
  bool keyboard = false, pointer = false;
  for (;;) {
    if (!keyboard) {
      // owner_events True: while grabbed, events still go to whichever of
      // our own windows they are for (the password prompt above the saver);
      // anything meant for another client comes to the grab window instead.
      keyboard = XGrabKeyboard(S().dpy, w, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    if (!pointer) {
      pointer = XGrabPointer(S().dpy, w, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    }
    if (keyboard && pointer) break;
    if (S().lost || backend::NowMs() >= giveUp) {
      if (keyboard) XUngrabKeyboard(S().dpy, CurrentTime);
      if (pointer) XUngrabPointer(S().dpy, CurrentTime);
      XFlush(S().dpy);
      return false;
    }
    timespec pause{0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  grabbed = w;
  // Watch for windows mapped or raised above the lock (SubstructureNotify on
  // the root) and for the lock being covered (VisibilityNotify).
  XWindowAttributes ra;
  rootMaskBefore = XGetWindowAttributes(S().dpy, S().root, &ra) ? ra.your_event_mask : 0;
  XSelectInput(S().dpy, S().root, rootMaskBefore | SubstructureNotifyMask);
  XWindowAttributes wa;
  if (XGetWindowAttributes(S().dpy, w, &wa)) XSelectInput(S().dpy, w, wa.your_event_mask | VisibilityChangeMask);
  if (LockCovered()) RaiseLock();
  XFlush(S().dpy);
  return true;
}

}  // namespace x11
