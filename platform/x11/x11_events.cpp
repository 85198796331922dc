// x11_events.cpp - X events to the core: input, exposure, structure, focus,
// client messages; and the input method.
//
// Implements: backend::WaitForEvents, PollEvents, AltDown, InputMethodOpen,
// NativeInputContext, SetNativeInputContext.
// Lacks: double clicks (the core makes them if it wants them), horizontal
// wheel buttons 6/7, pre-edit and status areas of an input method (text
// arrives committed).
// Needs: the connection and window records (x11_display.cpp,
// x11_window.cpp); core::On* from platform/core/events.h.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <climits>

#include "events.h"
#include "keys.h"
#include "x11_client_message.h"
#include "x11_internal.h"

namespace x11 {
namespace {

constexpr int kWheelDelta = 120;

WPARAM MouseKeys(unsigned state) {
  WPARAM mk = 0;
  if (state & Button1Mask) mk |= MK_LBUTTON;
  if (state & Button2Mask) mk |= MK_MBUTTON;
  if (state & Button3Mask) mk |= MK_RBUTTON;
  if (state & ShiftMask) mk |= MK_SHIFT;
  if (state & ControlMask) mk |= MK_CONTROL;
  return mk;
}

LPARAM ClientPoint(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

void Deliver() { ++S().delivered; }

// Latin-1 bytes (what XLookupString gives) to UTF-8.
std::string Latin1ToUtf8(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string TypedText(XKeyEvent* ev, WindowRec* rec, KeySym* symOut) {
  char buf[64];
  int n = 0;
  KeySym sym = NoSymbol;
  std::string text;
  if (rec && rec->xic) {
    Status status = 0;
    n = Xutf8LookupString(rec->xic, ev, buf, sizeof buf - 1, &sym, &status);
    if (status == XBufferOverflow) n = 0;
    if (status == XLookupChars || status == XLookupBoth) text.assign(buf, static_cast<size_t>(n));
  } else {
    n = XLookupString(ev, buf, sizeof buf - 1, &sym, nullptr);
    text = Latin1ToUtf8(buf, n);
  }
  *symOut = sym;
  // Delete makes no character on Windows.
  if (text == "\x7f") text.clear();
  return text;
}

void HandleKey(XEvent& ev) {
  State& s = S();
  Window w = ev.xkey.window;
  WindowRec* rec = Find(w);
  if (!rec) return;
  bool down = ev.type == KeyPress;
  KeySym base = XLookupKeysym(&ev.xkey, 0);
  if (ev.xkey.state & Mod2Mask) {
    // Num Lock (Mod2 by convention) turns the keypad into digits.
    KeySym numeric = XLookupKeysym(&ev.xkey, 1);
    if ((numeric >= XK_KP_0 && numeric <= XK_KP_9) || numeric == XK_KP_Decimal) base = numeric;
  }
  if (!down && XEventsQueued(s.dpy, QueuedAfterReading)) {
    // Auto-repeat arrives as a release and a press with the same time:
    // Windows reports only the repeated press (previous state down).
    XEvent next;
    XPeekEvent(s.dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time &&
        next.xkey.window == w) {
      return;
    }
  }
  core::KeyMessage km =
      core::MakeKeyMessage(static_cast<uint32_t>(base), ev.xkey.keycode > 8 ? ev.xkey.keycode - 8 : 0, down,
                           s.keysDown.count(ev.xkey.keycode) != 0, (ev.xkey.state & Mod1Mask) != 0);
  s.altDown = km.altDown;
  if (down) {
    s.keysDown.insert(ev.xkey.keycode);
  } else {
    s.keysDown.erase(ev.xkey.keycode);
  }
  POINT pt{ev.xkey.x_root, ev.xkey.y_root};
  std::string text;
  if (down) {
    KeySym sym = NoSymbol;
    text = TypedText(&ev.xkey, rec, &sym);
  }
  core::OnInput(ToHwnd(w), km.msg, km.vk, km.lParam, pt);
  Deliver();
  if (!text.empty() && Find(w)) {
    core::OnText(ToHwnd(w), text.c_str());
    Deliver();
  }
}

void HandleButton(XEvent& ev) {
  Window w = ev.xbutton.window;
  if (!Find(w)) return;
  S().pointerSeen = true;
  bool down = ev.type == ButtonPress;
  unsigned state = ev.xbutton.state;
  unsigned button = ev.xbutton.button;
  POINT pt{ev.xbutton.x_root, ev.xbutton.y_root};
  if (button == Button4 || button == Button5) {
    if (!down) return;
    int delta = button == Button4 ? kWheelDelta : -kWheelDelta;
    WPARAM wp = MAKEWPARAM(MouseKeys(state), static_cast<WORD>(static_cast<short>(delta)));
    core::OnInput(ToHwnd(w), WM_MOUSEWHEEL, wp, ClientPoint(pt.x, pt.y), pt);
    Deliver();
    return;
  }
  UINT msg = 0;
  WPARAM flag = 0;
  switch (button) {
    case Button1: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; flag = MK_LBUTTON; break;
    case Button2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; flag = MK_MBUTTON; break;
    case Button3: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; flag = MK_RBUTTON; break;
    default: return;
  }
  // X reports the state before the event; Windows after it.
  WPARAM mk = MouseKeys(state);
  mk = down ? (mk | flag) : (mk & ~flag);
  S().altDown = (state & Mod1Mask) != 0;
  core::OnInput(ToHwnd(w), msg, mk, ClientPoint(ev.xbutton.x, ev.xbutton.y), pt);
  Deliver();
}

void HandleMotion(XEvent& ev) {
  State& s = S();
  Window w = ev.xmotion.window;
  if (!Find(w)) return;
  S().pointerSeen = true;
  // A burst of motion is one move to where the pointer ended up.
  while (XEventsQueued(s.dpy, QueuedAlready)) {
    XEvent next;
    XPeekEvent(s.dpy, &next);
    if (next.type != MotionNotify || next.xmotion.window != w) break;
    XNextEvent(s.dpy, &ev);
  }
  POINT pt{ev.xmotion.x_root, ev.xmotion.y_root};
  core::OnInput(ToHwnd(w), WM_MOUSEMOVE, MouseKeys(ev.xmotion.state), ClientPoint(ev.xmotion.x, ev.xmotion.y), pt);
  Deliver();
}

bool FocusIsOurs() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(S().dpy, &focus, &revert);
  return focus != None && focus != PointerRoot && Find(focus) != nullptr;
}

// The focus went to nobody (None or PointerRoot), not to another client's
// window. The XWayland window manager of wlroots compositors does that when
// a window takes the focus before the compositor has given it the keyboard,
// and the compositor gives it a moment later (some 10 ms under sway): wait
// up to a second for that. Under that manager a focus left with nobody (seen
// when the saver started slowed down, as under the sanitizers) is asked
// back and is no focus lost; elsewhere it is one.
// A window that holds the keyboard by its own grab (the full-screen window
// under XWayland) has lost nothing while the focus is with nobody, and never
// asks for it: the window manager would give it to nobody again at once, and
// the two would pass it back and forth for good.
bool FocusComesBack(Window ours) {
  if (WindowRec* rec = Find(ours); rec && rec->holdsKeyboard) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(S().dpy, &focus, &revert);
    return focus == None || focus == PointerRoot;
  }
  constexpr int kWaitMs = 1000, kStepMs = 10;
  bool wlroots = UnderWlrootsWindowManager();
  if (wlroots) XSetInputFocus(S().dpy, ours, RevertToParent, CurrentTime);
  for (int waited = 0; waited <= kWaitMs; waited += kStepMs) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(S().dpy, &focus, &revert);
    if (focus != None && focus != PointerRoot) return Find(focus) != nullptr;
    if (S().lost) return false;
    timespec step{0, kStepMs * 1000000L};
    nanosleep(&step, nullptr);
  }
  return wlroots;
}

void HandleFocus(XEvent& ev) {
  Window w = ev.xfocus.window;
  WindowRec* rec = Find(w);
  if (!rec) return;
  int mode = ev.xfocus.mode;
  int detail = ev.xfocus.detail;
  if (mode != NotifyNormal && mode != NotifyWhileGrabbed) return;  // grabs starting or ending
  if (detail == NotifyInferior || detail == NotifyPointer) return;
  if (ev.type == FocusIn) {
    if (rec->xic) XSetICFocus(rec->xic);
    core::OnFocusGained(ToHwnd(w));
    Deliver();
    return;
  }
  if (rec->xic) XUnsetICFocus(rec->xic);
  // A focus lost with the holder's cover (its client ended) is taken back
  // with the lock, without waiting for it.
  HolderClientEnded();
  if (!FocusIsOurs() && !FocusComesBack(w)) {
    core::OnFocusLost(ToHwnd(w));
    Deliver();
  }
}

void HandleConfigure(XEvent& ev) {
  State& s = S();
  Window w = ev.xconfigure.window;
  int width = ev.xconfigure.width, height = ev.xconfigure.height;
  if (WindowRec* rec = Find(w)) {
    if (ev.xconfigure.serial < rec->sizeRequest) return;  // a size our later request replaced
    if (rec->width == width && rec->height == height) return;  // a move only
    rec->width = width;
    rec->height = height;
    core::OnResized(ToHwnd(w), width, height);
    Deliver();
  } else if (s.watched.count(w)) {
    FollowForeignParent(ev);
  }
}

void HandleDestroy(XEvent& ev) {
  State& s = S();
  Window w = ev.xdestroywindow.window;
  if (ev.xdestroywindow.event != w) return;  // only the window's own notice
  if (WindowRec* rec = Find(w)) {
    // Destroyed by the server (its foreign parent went away): the core runs
    // WM_DESTROY, then we forget the window.
    rec->gone = true;
    core::OnNativeDestroyed(ToHwnd(w));
    Deliver();
    ForgetWindow(w);
  } else if (s.watched.count(w)) {
    std::vector<Window> kids = s.watched[w];
    s.watched.erase(w);
    for (Window k : kids) {
      if (WindowRec* rec = Find(k)) {
        rec->gone = true;
        rec->foreignParent = false;  // the watch list is gone already
        core::OnNativeDestroyed(ToHwnd(k));
        Deliver();
        ForgetWindow(k);
      }
    }
    core::OnNativeDestroyed(ToHwnd(w));
    Deliver();
  }
}

void HandleClientMessage(XEvent& ev) {
  State& s = S();
  Window w = ev.xclient.window;
  if (!Find(w)) return;
  ClientMessageFields f{ev.xclient.format, ev.xclient.message_type, {}};
  for (int i = 0; i < 5; ++i) f.data[i] = ev.xclient.data.l[i];
  ClientMessageRequest r = ParseClientMessage(f, s.atoms.keraunelMessage, s.atoms.wmProtocols, s.atoms.wmDeleteWindow);
  if (r.kind == ClientMessageKind::kPosted) {
    core::OnForeignMessage(ToHwnd(w), r.msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
    Deliver();
  } else if (r.kind == ClientMessageKind::kClose) {
    // The window manager's close button is a close request.
    core::OnForeignMessage(ToHwnd(w), WM_CLOSE, 0, 0);
    Deliver();
  } else if (r.kind == ClientMessageKind::kMalformed) {
    static bool said = false;
    if (!said) {
      said = true;
      fprintf(stderr, "keraunel: refused a malformed client message from another client (%s)\n", r.why);
    }
  }
}

// An event another client sent with XSendEvent: refused while locked (the
// holder's forwarded input is injected unmarked; XTest input is real), but
// for client messages, which the table of foreign messages judges, and
// exposures, which only repaint. A made-up DestroyNotify would otherwise
// end the saver, a made-up ConfigureNotify resize it.
bool AdmitSynthetic(const XEvent& ev) {
  switch (ev.type) {
    case KeyPress:
    case KeyRelease: return core::AdmitSyntheticInput("key");
    case ButtonPress:
    case ButtonRelease: return core::AdmitSyntheticInput("button");
    case MotionNotify: return core::AdmitSyntheticInput("motion");
    case ClientMessage:
    case Expose: return true;
    default: return core::AdmitSyntheticInput("window");
  }
}

void Dispatch(XEvent& ev) {
  State& s = S();
  // Our own cross-process messages never belong to the input method; an
  // input method that filters client messages must not swallow them.
  if (ev.type == ClientMessage && ev.xclient.message_type == s.atoms.keraunelMessage) {
    HandleClientMessage(ev);
    return;
  }
  if (ev.xany.send_event && !AdmitSynthetic(ev)) return;
  if (s.xim && XFilterEvent(&ev, None)) return;
  if (HandleLockEvent(ev)) return;
  if (HandleScreenEvent(ev)) return;
  switch (ev.type) {
    case KeyPress:
    case KeyRelease: HandleKey(ev); break;
    case ButtonPress:
    case ButtonRelease: HandleButton(ev); break;
    case MotionNotify: HandleMotion(ev); break;
    case FocusIn:
    case FocusOut: HandleFocus(ev); break;
    case Expose:
      if (Find(ev.xexpose.window)) {
        RECT rc{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height};
        core::OnExpose(ToHwnd(ev.xexpose.window), rc);
        Deliver();
      }
      break;
    case ConfigureNotify: HandleConfigure(ev); break;
    case DestroyNotify: HandleDestroy(ev); break;
    case ClientMessage: HandleClientMessage(ev); break;
    case MappingNotify:
      if (ev.xmapping.request != MappingPointer) XRefreshKeyboardMapping(&ev.xmapping);
      break;
    default: break;
  }
}

// What the last Drain left: it found nothing, so the output buffer was
// flushed and Xlib's queue and the socket were empty. Until a request is
// made or Xlib reads an event, the only news can come on the socket, which
// a poll() watches: a Drain then (a syscall per XPending, two or three a
// tick between strikes) would find nothing. Without a lock channel only
// (its reader keeps a buffer of its own).
struct Quiet {
  bool drained = false;   // the last Drain found nothing
  bool timedOut = false;  // and a poll() since then timed out on the socket
  unsigned long nextRequest = 0;
};
Quiet gQuiet;

bool StillQuiet() {
  const State& s = S();
  return gQuiet.drained && !s.lost && LockChannelFd() < 0 && XNextRequest(s.dpy) == gQuiet.nextRequest &&
         XEventsQueued(s.dpy, QueuedAlready) == 0;
}

// Handles everything that has arrived; true when the core heard something.
// Ends on an XPending() of 0, which flushes the output buffer first.
bool Drain() {
  State& s = S();
  uint64_t before = s.delivered;
  gQuiet = Quiet{};
  if (LockChannelFd() >= 0) DrainLockChannel();
  while (!s.lost && XPending(s.dpy)) {
    XEvent ev;
    XNextEvent(s.dpy, &ev);
    Dispatch(ev);
  }
  const bool news = s.delivered != before;
  if (!news && !s.lost) {
    gQuiet.drained = true;
    gQuiet.nextRequest = XNextRequest(s.dpy);
  }
  return news;
}

}  // namespace

void DispatchEvent(XEvent& ev) { Dispatch(ev); }

void FollowForeignParent(XEvent& ev) {
  State& s = S();
  Window w = ev.xconfigure.window;
  // Of a burst of resizes (a dragged edge) only the last counts: later
  // ones already received replace this one, so no frame is drawn at a size
  // that is already gone. A destruction already received wins: our
  // children go with the window, and moving them would meet BadWindow.
  XEventsQueued(s.dpy, QueuedAfterReading);
  XEvent later;
  while (XCheckTypedWindowEvent(s.dpy, w, ConfigureNotify, &later)) ev = later;
  if (XCheckTypedWindowEvent(s.dpy, w, DestroyNotify, &later)) {
    XPutBackEvent(s.dpy, &later);
    return;
  }
  core::OnResized(ToHwnd(w), ev.xconfigure.width, ev.xconfigure.height);
  Deliver();
}

void OpenInputMethod() {
  State& s = S();
  if (s.imTried) return;
  s.imTried = true;
  const char* want = getenv("KERAUNEL_XIM");
  if (want && strcmp(want, "0") == 0) return;  // a platform setting: no input method
  // Input methods work in the user's character locale; the numeric locale
  // stays "C" so formatting is unaffected.
  const char* ctype = setlocale(LC_CTYPE, nullptr);
  if (!ctype || strcmp(ctype, "C") == 0) setlocale(LC_CTYPE, "");
  if (!XSupportsLocale()) return;
  XSetLocaleModifiers("");
  XIM im = XOpenIM(s.dpy, nullptr, nullptr, nullptr);
  if (!im) {
    XSetLocaleModifiers("@im=none");
    im = XOpenIM(s.dpy, nullptr, nullptr, nullptr);
  }
  if (!im) return;
  XIMStyles* styles = nullptr;
  if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) || !styles) {
    XCloseIM(im);
    return;
  }
  XIMStyle chosen = 0;
  for (unsigned i = 0; i < styles->count_styles; ++i) {
    XIMStyle st = styles->supported_styles[i];
    if (st == (XIMPreeditNothing | XIMStatusNothing)) chosen = st;
    if (!chosen && st == (XIMPreeditNone | XIMStatusNone)) chosen = st;
  }
  XFree(styles);
  if (!chosen) {
    XCloseIM(im);
    return;
  }
  s.xim = im;
  s.imStyle = chosen;
  // With an input method the process has the input-method manager loaded,
  // as a Windows process with an IME has: GetModuleHandleA finds it.
  LoadLibraryA("IMM32.DLL");
}

void CreateInputContext(Window w, WindowRec& rec) {
  State& s = S();
  if (!s.xim) return;
  XIC ic = XCreateIC(s.xim, XNInputStyle, s.imStyle, XNClientWindow, w, XNFocusWindow, w, nullptr);
  if (!ic) return;
  long filter = 0;
  if (!XGetICValues(ic, XNFilterEvents, &filter, nullptr) && filter) {
    XWindowAttributes a;
    if (XGetWindowAttributes(s.dpy, w, &a)) XSelectInput(s.dpy, w, a.your_event_mask | filter);
  }
  rec.ownXic = ic;
  rec.xic = ic;
}

void DestroyInputContext(WindowRec& rec) {
  if (rec.ownXic) XDestroyIC(rec.ownXic);
  rec.ownXic = nullptr;
  rec.xic = nullptr;
}

}  // namespace x11

namespace x11 {

bool WaitForEvents(uint64_t deadlineMs) {
  if (!Open()) return false;
  State& s = S();
  // The core calls this right after a PollEvents that found nothing: when
  // nothing has touched the connection since, that Drain stands.
  bool drainStands = StillQuiet();
  for (;;) {
    if (s.lost) return false;
    if (!drainStands && Drain()) return true;  // the core has news (a lost link shows next call)
    drainStands = false;
    if (s.lost) return false;
    // Drain's last XPending flushed our requests and moved everything the
    // socket held into Xlib's queue, finding nothing: the socket is the
    // only place news can come from now. (A separate XFlush here would be
    // wrong: Xlib reads events while flushing, and poll() would then sleep
    // on an empty socket with an event waiting in the queue.)
    int timeout = -1;
    if (deadlineMs != UINT64_MAX) {
      uint64_t now = NowMs();
      if (now >= deadlineMs) return true;
      uint64_t left = deadlineMs - now;
      timeout = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    // Input forwarded by the grab holder comes on its channel.
    pollfd p[2] = {{ConnectionNumber(s.dpy), POLLIN, 0}, {LockChannelFd(), POLLIN, 0}};
    int r = poll(p, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) return true;  // a signal: let the caller look again
      s.lost = true;
      return false;
    }
    if (r == 0) {
      gQuiet.timedOut = gQuiet.drained;  // nothing came: the next PollEvents has nothing to read
      return true;                       // the deadline
    }
    // Readable or hung up: XPending reads it, or notices the broken link.
  }
}

void PollEvents() {
  if (!Ready()) return;
  // Right after a wait that timed out (the timer's tick), with nothing done
  // on the connection since: the socket was empty a moment ago.
  if (gQuiet.timedOut && StillQuiet()) {
    gQuiet.timedOut = false;
    return;
  }
  Drain();
}

bool AltDown() { return S().altDown; }

bool InputMethodOpen() { return Ready() && S().xim != nullptr; }

void* NativeInputContext(HWND hwnd) {
  WindowRec* rec = Find(ToWindow(hwnd));
  return rec ? static_cast<void*>(rec->xic) : nullptr;
}

void* SetNativeInputContext(HWND hwnd, void* ctx) {
  WindowRec* rec = Find(ToWindow(hwnd));
  if (!rec) return nullptr;
  XIC previous = rec->xic;
  XIC next = static_cast<XIC>(ctx);
  if (previous == next) return previous;
  if (previous && Ready()) XUnsetICFocus(previous);
  rec->xic = next;
  if (next && Ready() && !rec->gone) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(S().dpy, &focus, &revert);
    if (focus == ToWindow(hwnd)) XSetICFocus(next);
  }
  return previous;
}

}  // namespace x11
