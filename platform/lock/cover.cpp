// cover.cpp - the cover window, its grabs, and keeping it above the rest.
//
// Above everything: with Composite the cover lives in the composite
// overlay window, which the server stacks above every child of the root;
// another client's window put into the overlay is redirected (Composite,
// manual updates), so the server draws nothing of it, and the cover is
// raised above it. Without Composite the cover is a child of the root and
// is raised again whenever another window is mapped or raised over it.
//
// Grabs: keyboard and pointer on the cover, owner_events False, so every
// key and button comes to us, whichever window is under the pointer; a
// grab the server or another client breaks shows as FocusOut or crossing
// events in a grab mode, and the caller's periodic recheck catches the rest.
#include "cover.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <time.h>

#include "lock_channel.h"

namespace lockholder {
namespace {

constexpr long kCoverMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            FocusChangeMask | EnterWindowMask | LeaveWindowMask | VisibilityChangeMask |
                            SubstructureNotifyMask | ExposureMask;

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The window the cover is a child of: the overlay, or the root.
Window Parent(const Cover& c) { return c.overlay ? c.overlay : c.root; }

// True when a viewable window of another client is stacked above the cover
// among its siblings.
bool Covered(const Cover& c) {
  Window rootRet = 0, parentRet = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.dpy, Parent(c), &rootRet, &parentRet, &kids, &n)) return false;
  bool above = false, covered = false;
  for (unsigned i = 0; i < n && !covered; ++i) {  // bottom to top
    if (kids[i] == c.window) {
      above = true;
      continue;
    }
    if (!above) continue;
    XWindowAttributes a;
    covered = XGetWindowAttributes(c.dpy, kids[i], &a) && a.map_state == IsViewable;
  }
  if (kids) XFree(kids);
  return covered;
}

// Another client's window in the overlay: the server draws it off screen
// from now on (a manual redirect nobody updates).
void Hide(const Cover& c, Window w) {
  if (w != c.window) XCompositeRedirectWindow(c.dpy, w, CompositeRedirectManual);
}

void HideOverlayChildren(const Cover& c) {
  Window rootRet = 0, parentRet = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.dpy, c.overlay, &rootRet, &parentRet, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) Hide(c, kids[i]);
  if (kids) XFree(kids);
}

bool GrabMode(int mode) { return mode == NotifyGrab || mode == NotifyUngrab; }

}  // namespace

uint32_t Grab(Cover* c, bool recheck) {
  using namespace lockchannel;
  if (recheck || !(c->held & kKeyboard)) {
    bool ok = XGrabKeyboard(c->dpy, c->window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    c->held = ok ? (c->held | kKeyboard) : (c->held & ~kKeyboard);
  }
  if (recheck || !(c->held & kPointer)) {
    bool ok = XGrabPointer(c->dpy, c->window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                           GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    c->held = ok ? (c->held | kPointer) : (c->held & ~kPointer);
  }
  return c->held;
}

bool OpenCover(Cover* c, int retryMs) {
  c->screen = DefaultScreen(c->dpy);
  c->root = RootWindow(c->dpy, c->screen);
  c->width = DisplayWidth(c->dpy, c->screen);
  c->height = DisplayHeight(c->dpy, c->screen);
  int eventBase = 0, errorBase = 0;
  if (XCompositeQueryExtension(c->dpy, &eventBase, &errorBase)) {
    int major = 0, minor = 3;
    // The overlay window came with version 0.3.
    if (XCompositeQueryVersion(c->dpy, &major, &minor) && (major > 0 || minor >= 3))
      c->overlay = XCompositeGetOverlayWindow(c->dpy, c->root);
  }
  if (XRRQueryExtension(c->dpy, &eventBase, &errorBase)) {
    c->randrEvent = eventBase;
    XRRSelectInput(c->dpy, c->root, RRScreenChangeNotifyMask);
  }
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(c->dpy, c->screen);
  attrs.border_pixel = 0;
  attrs.event_mask = kCoverMask;
  c->window = XCreateWindow(c->dpy, Parent(*c), 0, 0, static_cast<unsigned>(c->width),
                            static_cast<unsigned>(c->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
  if (!c->window) return false;
  XClassHint hint{};
  hint.res_name = const_cast<char*>("keraunel-lock");
  hint.res_class = const_cast<char*>("keraunel-lock");
  XSetClassHint(c->dpy, c->window, &hint);
  XStoreName(c->dpy, c->window, "Keraunel lock");
  long id = static_cast<long>(c->window);
  XChangeProperty(c->dpy, c->root, XInternAtom(c->dpy, lockchannel::kCoverProperty, False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
  // Windows mapped or raised beside the cover are seen through its parent.
  XSelectInput(c->dpy, Parent(*c), SubstructureNotifyMask);
  XMapRaised(c->dpy, c->window);
  if (c->overlay) HideOverlayChildren(*c);
  XSync(c->dpy, False);
  // Another client (a menu, a key binding of a window manager) may hold a
  // grab for a moment: retry, as the saver did before.
  const uint64_t giveUp = NowMs() + static_cast<uint64_t>(retryMs);
  while (Grab(c, false) != (lockchannel::kKeyboard | lockchannel::kPointer) && NowMs() < giveUp) {
    timespec pause{0, 20 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  XFlush(c->dpy);
  return true;
}

bool HandleCoverEvent(Cover* c, XEvent& ev) {
  using namespace lockchannel;
  const Window parent = Parent(*c);
  switch (ev.type) {
    case FocusOut:
      // Our keyboard grab ended (NotifyUngrab) or another one began over it.
      if (ev.xfocus.window == c->window && GrabMode(ev.xfocus.mode)) {
        c->held &= ~kKeyboard;
        return true;
      }
      return false;
    case LeaveNotify:
    case EnterNotify:
      if (ev.xcrossing.window == c->window && GrabMode(ev.xcrossing.mode) &&
          !(ev.type == EnterNotify && ev.xcrossing.mode == NotifyGrab)) {
        c->held &= ~kPointer;
        return true;
      }
      return false;
    case CreateNotify:
      // A saver window made inside the cover: in our save-set, so that if
      // this process dies the server moves it to the root instead of
      // destroying it, and the saver can go on locking by itself.
      if (ev.xcreatewindow.parent == c->window) XAddToSaveSet(c->dpy, ev.xcreatewindow.window);
      if (c->overlay && ev.xcreatewindow.parent == c->overlay) Hide(*c, ev.xcreatewindow.window);
      return false;
    case ReparentNotify:
      if (ev.xreparent.parent == c->window && ev.xreparent.event == c->window)
        XAddToSaveSet(c->dpy, ev.xreparent.window);
      if (c->overlay && ev.xreparent.parent == c->overlay) Hide(*c, ev.xreparent.window);
      return false;
    case MapNotify:
    case ConfigureNotify:
    case CirculateNotify: {
      Window event = ev.xany.type == MapNotify         ? ev.xmap.event
                     : ev.xany.type == ConfigureNotify ? ev.xconfigure.event
                                                       : ev.xcirculate.event;
      Window w = ev.xany.type == MapNotify         ? ev.xmap.window
                 : ev.xany.type == ConfigureNotify ? ev.xconfigure.window
                                                   : ev.xcirculate.window;
      if (event == parent && w != c->window && Covered(*c)) XRaiseWindow(c->dpy, c->window);
      return false;
    }
    case VisibilityNotify:
      if (ev.xvisibility.window == c->window && ev.xvisibility.state != VisibilityUnobscured && Covered(*c))
        XRaiseWindow(c->dpy, c->window);
      return false;
    default:
      break;
  }
  if (c->randrEvent >= 0 && ev.type == c->randrEvent + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&ev);
    int w = DisplayWidth(c->dpy, c->screen), h = DisplayHeight(c->dpy, c->screen);
    if (w != c->width || h != c->height) {
      c->width = w;
      c->height = h;
      XMoveResizeWindow(c->dpy, c->window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
      XFlush(c->dpy);
    }
  }
  return false;
}

void CloseCover(Cover* c) {
  if (!c->window) return;
  XUngrabKeyboard(c->dpy, CurrentTime);
  XUngrabPointer(c->dpy, CurrentTime);
  XDestroyWindow(c->dpy, c->window);
  XDeleteProperty(c->dpy, c->root, XInternAtom(c->dpy, lockchannel::kCoverProperty, False));
  if (c->overlay) XCompositeReleaseOverlayWindow(c->dpy, c->root);
  XSync(c->dpy, False);
  c->window = 0;
  c->held = 0;
}

}  // namespace lockholder
