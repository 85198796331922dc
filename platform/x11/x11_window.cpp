// x11_window.cpp - native windows, ours and other clients'.
//
// Implements: backend::CreateNativeWindow, DestroyNativeWindow,
// ShowNativeWindow, SetNativeTitle, MoveNativeWindow, RaiseNativeWindow,
// IsNativeWindow, NativeParent, NativeClientRect, NativeScreenRect,
// FindNativeWindow, ForegroundNativeWindow, SetForegroundNativeWindow,
// FocusNativeWindow, ScreenRect, ScreenBitsPerPixel, FillNativeRect,
// FlushNative.
// Lacks: window decorations of our own (a window manager draws them, if one
// runs); icons; multi-screen layouts.
// Needs: an open connection (x11_display.cpp); the GLX visual for glCapable
// windows (x11_wgl.cpp).
#include <X11/Xatom.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "x11_internal.h"

namespace x11 {

void ForgetWindow(Window w) {
  WindowRec* rec = Find(w);
  if (!rec) return;
  DestroyInputContext(*rec);
  if (rec->colormap) XFreeColormap(S().dpy, rec->colormap);
  if (rec->foreignParent) {
    auto it = S().watched.find(rec->parent);
    if (it != S().watched.end()) {
      auto& kids = it->second;
      kids.erase(std::remove(kids.begin(), kids.end(), w), kids.end());
      if (kids.empty()) S().watched.erase(it);
    }
  }
  S().windows.erase(w);
}

namespace {

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | FocusChangeMask;

bool PropertyText(Window w, Atom prop, Atom type, std::string* out) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(S().dpy, w, prop, 0, 1024, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  bool ok = actual == type && format == 8;
  if (ok) out->assign(reinterpret_cast<char*>(data), count);
  XFree(data);
  return ok;
}

bool Title(Window w, std::string* out) {
  if (PropertyText(w, S().atoms.netWmName, S().atoms.utf8String, out)) return true;
  char* name = nullptr;
  if (XFetchName(S().dpy, w, &name) && name) {
    out->assign(name);
    XFree(name);
    return true;
  }
  return false;
}

bool ClassMatches(Window w, const char* cls) {
  XClassHint hint{};
  if (!XGetClassHint(S().dpy, w, &hint)) return false;
  // Class names compare without regard to case, as Windows does.
  bool match = (hint.res_name && strcasecmp(hint.res_name, cls) == 0) ||
               (hint.res_class && strcasecmp(hint.res_class, cls) == 0);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

bool Matches(Window w, const char* cls, const char* title) {
  if (cls && !ClassMatches(w, cls)) return false;
  if (title) {
    std::string t;
    if (!Title(w, &t) || t != title) return false;
  }
  return true;
}

bool HasWmState(Window w) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(S().dpy, w, S().atoms.wmState, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                     &data);
  if (data) XFree(data);
  return actual != None;
}

std::vector<Window> Children(Window w, Window* parentOut = nullptr) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(S().dpy, w, &root, &parent, &kids, &n)) {
    out.assign(kids, kids + n);
    if (parentOut) *parentOut = parent;
  } else if (parentOut) {
    *parentOut = 0;
  }
  if (kids) XFree(kids);
  return out;
}

// The client window below a window manager's frame: the first descendant
// carrying WM_STATE, depth-first.
Window ClientBelow(Window frame, int depth = 0) {
  if (depth > 4) return 0;
  for (Window c : Children(frame)) {
    if (HasWmState(c)) return c;
    if (Window found = ClientBelow(c, depth + 1)) return found;
  }
  return 0;
}

// The top-level window (child of the root, or the client under a frame)
// that contains w.
Window TopLevelOf(Window w) {
  if (Find(w)) {
    while (WindowRec* rec = Find(w)) {
      if (rec->parent == S().root || rec->foreignParent) break;
      w = rec->parent;
    }
    WindowRec* rec = Find(w);
    if (rec && rec->parent == S().root) return w;
  }
  Window cur = w;
  for (int guard = 0; guard < 64 && cur; ++guard) {
    if (HasWmState(cur)) return cur;
    Window parent = 0;
    Children(cur, &parent);
    if (!parent) return 0;
    if (parent == S().root) {
      if (Find(cur)) return cur;
      Window client = ClientBelow(cur);
      return client ? client : cur;
    }
    cur = parent;
  }
  return 0;
}

unsigned long PixelFor(Visual* v, COLORREF c) {
  auto scale = [](unsigned long mask, unsigned value) -> unsigned long {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    return ((value * max + 127) / 255) << shift;
  };
  if (v && (v->c_class == TrueColor || v->c_class == DirectColor)) {
    return scale(v->red_mask, c & 0xff) | scale(v->green_mask, (c >> 8) & 0xff) |
           scale(v->blue_mask, (c >> 16) & 0xff);
  }
  return (c & 0xffffff) ? WhitePixel(S().dpy, S().screen) : BlackPixel(S().dpy, S().screen);
}

// The size asked for is the window's size from now on; the server's echo
// of an earlier request is then out of date (see HandleConfigure).
void RecordSizeRequest(Window w, int width, int height) {
  WindowRec* rec = Find(w);
  if (!rec) return;
  rec->width = std::max(1, width);
  rec->height = std::max(1, height);
  rec->sizeRequest = NextRequest(S().dpy);
}

// The window a running window manager names on the root, or 0.
Window SupportingWmWindow() {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(S().dpy, S().root, S().atoms.netSupportingWmCheck, 0, 1, False, XA_WINDOW, &actual, &format,
                     &count, &after, &data);
  Window wm = (actual == XA_WINDOW && count == 1 && data) ? *reinterpret_cast<Window*>(data) : 0;
  if (data) XFree(data);
  return wm;
}

bool WindowManagerRuns() { return SupportingWmWindow() != 0; }

// The keyboard grab under XWayland belongs to the client, held on the last
// full-screen window shown: the password prompt above the saver takes it
// over, and the server ends it when the prompt goes. It then passes back
// to a full-screen window of ours still shown, or no key would reach us.
void TakeKeyboardGrab(Window w) {
  for (auto& [id, rec] : S().windows) rec.holdsKeyboard = false;
  if (WindowRec* rec = Find(w)) rec->holdsKeyboard = GrabKeyboardFor(w);
}

void PassKeyboardGrabOn(Window leaving) {
  for (auto& [id, rec] : S().windows) {
    XWindowAttributes a;
    if (id != leaving && !rec.gone && rec.fullScreen && XGetWindowAttributes(S().dpy, id, &a) &&
        a.map_state == IsViewable) {
      TakeKeyboardGrab(id);
      return;
    }
  }
}

}  // namespace

// The XWayland window manager of wlroots compositors (sway, river, labwc
// and others) lets only windows the compositor focused keep the focus: it
// gives the focus back to its own choice (often nobody) whenever a client
// takes it. The manager names itself in _NET_WM_NAME of its
// _NET_SUPPORTING_WM_CHECK window.
bool UnderWlrootsWindowManager() {
  static int known = -1;
  if (known >= 0) return known == 1;
  known = 0;
  Window wm = SupportingWmWindow();
  if (!wm) return false;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(S().dpy, wm, S().atoms.netWmName, 0, 64, False, S().atoms.utf8String, &actual, &format, &count,
                     &after, &data);
  if (data && format == 8 && count == 10 && memcmp(data, "wlroots wm", 10) == 0) known = 1;
  if (data) XFree(data);
  return known == 1;
}

}  // namespace x11

namespace x11 {

HWND CreateNativeWindow(const NativeWindowParams& params) {
  if (!Open() || !Ready()) return nullptr;
  State& s = S();
  Window parent = params.parent ? ToWindow(params.parent) : s.root;
  bool foreign = params.parent && !Find(parent);
  // Only a top-level window takes the keyboard focus, so the input method
  // opens with the first one, before its WM_CREATE looks for IMM32.DLL. A
  // preview inside another client's window skips it, and with it the
  // parsing of the locale's compose table at start-up.
  if (!params.parent) OpenInputMethod();

  Visual* visual = DefaultVisual(s.dpy, s.screen);
  int depth = DefaultDepth(s.dpy, s.screen);
  Colormap colormap = 0;
  if (params.glCapable) {
    if (XVisualInfo* vi = GLVisual()) {
      visual = vi->visual;
      depth = vi->depth;
    }
  }
  // An explicit colormap and border pixel let the window differ in visual
  // from its parent (a GL visual inside a host's window) without BadMatch.
  if (visual != DefaultVisual(s.dpy, s.screen)) {
    colormap = XCreateColormap(s.dpy, s.root, visual, AllocNone);
  }

  XSetWindowAttributes attrs{};
  unsigned long mask = CWEventMask | CWBorderPixel | CWColormap | CWBackPixmap;
  attrs.event_mask = kEventMask;
  attrs.border_pixel = 0;
  attrs.colormap = colormap ? colormap : DefaultColormap(s.dpy, s.screen);
  attrs.background_pixmap = None;  // the core erases with the class brush
  // The full-screen window places itself: override-redirect, at its own
  // coordinates over the whole X screen. A window manager would make a
  // managed full-screen window cover one monitor only (a Wayland
  // compositor's XWayland manager puts it on one output).
  bool fullScreen = !params.parent && (params.style & WS_POPUP) && (params.exStyle & WS_EX_TOPMOST);
  if (fullScreen) {
    attrs.override_redirect = True;
    mask |= CWOverrideRedirect;
  }
  int width = std::max(1, params.width), height = std::max(1, params.height);
  s.lastErrorCode = 0;
  // While the grab holder keeps the lock, top-level windows live inside its
  // cover: they stay top-levels for the core, but vanish with us.
  Window xParent = !params.parent && LockCover() ? LockCover() : parent;
  Window w = XCreateWindow(s.dpy, xParent, params.x, params.y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, depth, InputOutput, visual, mask, &attrs);
  if (foreign) {
    // The parent may already be gone: learn it now rather than from a
    // stream of errors later.
    XSync(s.dpy, False);
    if (s.lastErrorCode != 0 || s.lost) {
      if (colormap) XFreeColormap(s.dpy, colormap);
      return nullptr;
    }
  }
  if (!w) return nullptr;

  WindowRec& rec = s.windows[w];
  rec.parent = parent;
  rec.foreignParent = foreign;
  rec.visual = visual;
  rec.depth = depth;
  rec.colormap = colormap;
  rec.width = params.width;
  rec.height = params.height;
  rec.fullScreen = fullScreen;

  if (foreign) {
    // Seeing the parent's resizes and destruction needs StructureNotify on
    // it; other clients' selections on that window are untouched.
    auto& kids = s.watched[parent];
    if (kids.empty()) XSelectInput(s.dpy, parent, StructureNotifyMask);
    kids.push_back(w);
  }

  const char* cls = params.className ? params.className : "";
  XClassHint hint{};
  hint.res_name = const_cast<char*>(cls);
  hint.res_class = const_cast<char*>(cls);
  XSetClassHint(s.dpy, w, &hint);
  SetNativeTitle(ToHwnd(w), params.title ? params.title : "");

  if (!params.parent) {
    XSetWMProtocols(s.dpy, w, &s.atoms.wmDeleteWindow, 1);
    long pid = static_cast<long>(getpid());
    XChangeProperty(s.dpy, w, s.atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
      hints->flags = USPosition | USSize;
      hints->x = params.x;
      hints->y = params.y;
      hints->width = width;
      hints->height = height;
      XSetWMNormalHints(s.dpy, w, hints);
      XFree(hints);
    }
    if (params.exStyle & WS_EX_TOPMOST) {
      long above = static_cast<long>(s.atoms.netWmStateAbove);
      XChangeProperty(s.dpy, w, s.atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&above), 1);
    }
  }
  CreateInputContext(w, rec);
  return ToHwnd(w);
}

void DestroyNativeWindow(HWND hwnd) {
  if (!Ready()) return;
  Window w = ToWindow(hwnd);
  WindowRec* rec = Find(w);
  if (!rec) return;
  bool gone = rec->gone;
  // Our children go with us; the server destroys them, we forget them.
  std::vector<Window> kids;
  for (auto& [id, r] : S().windows) {
    if (r.parent == w) kids.push_back(id);
  }
  for (Window k : kids) DestroyNativeWindow(ToHwnd(k));
  const bool heldKeyboard = rec->holdsKeyboard;
  ForgetWindow(w);
  if (!gone) XDestroyWindow(S().dpy, w);
  if (heldKeyboard) PassKeyboardGrabOn(w);
}

void ShowNativeWindow(HWND hwnd, bool visible) {
  if (!Ready()) return;
  Window w = ToWindow(hwnd);
  if (visible) {
    XMapWindow(S().dpy, w);
    WindowRec* rec = Find(w);
    if (rec && rec->parent == S().root) XRaiseWindow(S().dpy, w);
    // Under XWayland the compositor gives the keyboard to the surface of
    // the full-screen window, but its X window manager gives the X focus to
    // nobody: keys reach the window only through a grab. A lock holds its
    // own grabs (the holder's, or ours with the cover).
    if (rec && rec->fullScreen && !rec->holdsKeyboard && !LockCover() && UnderXWayland()) TakeKeyboardGrab(w);
    // A window the map makes viewable gets its exposure at once: wait for
    // it, so that it joins the paint the show asks for. Read later, after
    // the first frame's drawing has begun, it would be a second erase, and
    // the saver's erase restarts its frame timer.
    XSync(S().dpy, False);
  } else {
    XUnmapWindow(S().dpy, w);
    // The server ends a grab whose window is no longer viewable.
    WindowRec* rec = Find(w);
    if (rec && rec->holdsKeyboard) {
      rec->holdsKeyboard = false;
      PassKeyboardGrabOn(w);
    }
  }
}

void SetNativeTitle(HWND hwnd, const char* title) {
  if (!Ready()) return;
  Window w = ToWindow(hwnd);
  const char* t = title ? title : "";
  XStoreName(S().dpy, w, t);
  XChangeProperty(S().dpy, w, S().atoms.netWmName, S().atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(t), static_cast<int>(strlen(t)));
}

void MoveNativeWindow(HWND hwnd, int x, int y, int width, int height) {
  if (!Ready()) return;
  Window w = ToWindow(hwnd);
  RecordSizeRequest(w, width, height);
  XMoveResizeWindow(S().dpy, w, x, y, static_cast<unsigned>(std::max(1, width)),
                    static_cast<unsigned>(std::max(1, height)));
}

void RaiseNativeWindow(HWND hwnd) {
  if (Ready()) XRaiseWindow(S().dpy, ToWindow(hwnd));
}

bool IsNativeWindow(HWND hwnd) {
  if (!hwnd || !Open() || !Ready()) return false;
  Window w = ToWindow(hwnd);
  if (WindowRec* rec = Find(w)) return !rec->gone;
  XWindowAttributes a;
  return XGetWindowAttributes(S().dpy, w, &a) != 0;
}

HWND NativeParent(HWND hwnd) {
  if (!hwnd || !Open() || !Ready()) return nullptr;
  Window w = ToWindow(hwnd);
  if (WindowRec* rec = Find(w)) return rec->parent == S().root ? nullptr : ToHwnd(rec->parent);
  // A client top-level under a window manager's frame has no parent in the
  // Windows sense.
  if (HasWmState(w)) return nullptr;
  Window parent = 0;
  Children(w, &parent);
  return (!parent || parent == S().root) ? nullptr : ToHwnd(parent);
}

bool NativeClientRect(HWND hwnd, RECT* rc) {
  if (!hwnd || !rc || !Open() || !Ready()) return false;
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(S().dpy, ToWindow(hwnd), &root, &x, &y, &w, &h, &border, &depth)) return false;
  *rc = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  return true;
}

bool NativeScreenRect(HWND hwnd, RECT* rc) {
  if (!hwnd || !rc || !Open() || !Ready()) return false;
  RECT client;
  if (!NativeClientRect(hwnd, &client)) return false;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(S().dpy, ToWindow(hwnd), S().root, 0, 0, &x, &y, &child)) return false;
  *rc = RECT{x, y, x + client.right, y + client.bottom};
  return true;
}

HWND FindNativeWindow(const char* className, const char* title) {
  if (!Open() || !Ready()) return nullptr;
  std::vector<Window> tops = Children(S().root);
  // XQueryTree lists bottom to top; Windows searches from the top.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    Window w = *it;
    if (Matches(w, className, title)) return ToHwnd(w);
    if (!Find(w) && !HasWmState(w)) {
      if (Window client = ClientBelow(w); client && Matches(client, className, title)) return ToHwnd(client);
    }
  }
  // A locked saver's windows are children of its grab holder's cover, which
  // lives in the composite overlay, out of the root's list of children.
  if (Window cover = PublishedLockCover()) {
    std::vector<Window> kids = Children(cover);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (Matches(*it, className, title)) return ToHwnd(*it);
    }
  }
  return nullptr;
}

HWND ForegroundNativeWindow() {
  if (!Open() || !Ready()) return nullptr;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(S().dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == S().root) return nullptr;
  Window top = TopLevelOf(focus);
  return top ? ToHwnd(top) : nullptr;
}

void SetForegroundNativeWindow(HWND hwnd) {
  if (!hwnd || !Open() || !Ready()) return;
  Window w = ToWindow(hwnd);
  XRaiseWindow(S().dpy, w);
  XWindowAttributes a;
  if (XGetWindowAttributes(S().dpy, w, &a) && a.map_state == IsViewable) {
    XSetInputFocus(S().dpy, w, RevertToParent, CurrentTime);
  }
  if (WindowManagerRuns()) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = S().atoms.netActiveWindow;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // source: an application
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(S().dpy, S().root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }
  XFlush(S().dpy);
}

void FocusNativeWindow(HWND hwnd) {
  if (!hwnd || !Ready()) return;
  // X refuses focus for a window that is not viewable (BadMatch), as for a
  // dialog given its focus before it is shown; showing it focuses it then.
  Window w = ToWindow(hwnd);
  XWindowAttributes a;
  if (XGetWindowAttributes(S().dpy, w, &a) && a.map_state == IsViewable)
    XSetInputFocus(S().dpy, w, RevertToParent, CurrentTime);
}

RECT ScreenRect() {
  if (!Open() || !Ready()) return RECT{0, 0, 0, 0};
  return RECT{0, 0, DisplayWidth(S().dpy, S().screen), DisplayHeight(S().dpy, S().screen)};
}

int ScreenBitsPerPixel() {
  if (!Open() || !Ready()) return 0;
  XVisualInfo* vi = GLVisual();
  int depth = vi ? vi->depth : DefaultDepth(S().dpy, S().screen);
  // Windows reports the storage size: 24-bit colour lives in 32-bit pixels.
  if (depth > 16) return 32;
  if (depth > 8) return 16;
  return depth;
}

void FillNativeRect(HWND hwnd, const RECT& rc, COLORREF color) {
  if (!Ready() || rc.right <= rc.left || rc.bottom <= rc.top) return;
  Window w = ToWindow(hwnd);
  WindowRec* rec = Find(w);
  if (rec && rec->gone) return;
  int depth = rec ? rec->depth : DefaultDepth(S().dpy, S().screen);
  Visual* visual = rec ? rec->visual : DefaultVisual(S().dpy, S().screen);
  if (depth < 1 || depth > 32) return;
  GC& gc = S().fillGc[depth];
  if (!gc) gc = XCreateGC(S().dpy, w, 0, nullptr);
  XSetForeground(S().dpy, gc, PixelFor(visual, color));
  XFillRectangle(S().dpy, w, gc, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                 static_cast<unsigned>(rc.bottom - rc.top));
}

void FlushNative() {
  if (Ready()) XFlush(S().dpy);
}

}  // namespace x11
