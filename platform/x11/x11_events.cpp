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
#include <stdlib.h>
#include <string.h>

#include <climits>

#include "events.h"
#include "x11_internal.h"

namespace x11 {
namespace {

// Windows virtual-key codes not named in win32.h.
enum : WPARAM {
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkSnapshot = 0x2C,
  kVkInsert = 0x2D,
  kVkLWin = 0x5B,
  kVkRWin = 0x5C,
  kVkApps = 0x5D,
  kVkNumpad0 = 0x60,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF10 = 0x79,
  kVkNumLock = 0x90,
  kVkScroll = 0x91,
  kVkOem1 = 0xBA,       // ;:
  kVkOemPlus = 0xBB,    // =+
  kVkOemComma = 0xBC,
  kVkOemMinus = 0xBD,
  kVkOemPeriod = 0xBE,
  kVkOem2 = 0xBF,       // /?
  kVkOem3 = 0xC0,       // `~
  kVkOem4 = 0xDB,       // [{
  kVkOem5 = 0xDC,       // backslash
  kVkOem6 = 0xDD,       // ]}
  kVkOem7 = 0xDE,       // '"
  kVkNoMapping = 0xFF,
};

constexpr int kWheelDelta = 120;

// The virtual key of an X key event, from its unshifted keysym; `extended`
// tells whether Windows marks the key as an extended one (lParam bit 24).
WPARAM VirtualKey(KeySym sym, bool* extended) {
  *extended = false;
  if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
  if (sym >= XK_A && sym <= XK_Z) return 'A' + (sym - XK_A);
  if (sym >= XK_0 && sym <= XK_9) return '0' + (sym - XK_0);
  if (sym >= XK_F1 && sym <= XK_F24) return VK_F1 + (sym - XK_F1);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return kVkNumpad0 + (sym - XK_KP_0);
  switch (sym) {
    case XK_Return: return VK_RETURN;
    case XK_KP_Enter: *extended = true; return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_space: return VK_SPACE;
    case XK_BackSpace: return VK_BACK;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_R: *extended = true; return VK_CONTROL;
    case XK_Control_L: return VK_CONTROL;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: *extended = true; return VK_MENU;
    case XK_Alt_L:
    case XK_Meta_L:
    case XK_Meta_R: return VK_MENU;
    case XK_Caps_Lock: return kVkCapital;
    case XK_Pause: return kVkPause;
    case XK_Print: *extended = true; return kVkSnapshot;
    case XK_Num_Lock: *extended = true; return kVkNumLock;
    case XK_Scroll_Lock: return kVkScroll;
    case XK_Super_L: *extended = true; return kVkLWin;
    case XK_Super_R: *extended = true; return kVkRWin;
    case XK_Menu: *extended = true; return kVkApps;
    case XK_KP_Multiply: return kVkMultiply;
    case XK_KP_Add: return kVkAdd;
    case XK_KP_Subtract: return kVkSubtract;
    case XK_KP_Decimal:
    case XK_KP_Delete: return kVkDecimal;
    case XK_KP_Divide: *extended = true; return kVkDivide;
    case XK_semicolon: return kVkOem1;
    case XK_equal: return kVkOemPlus;
    case XK_comma: return kVkOemComma;
    case XK_minus: return kVkOemMinus;
    case XK_period: return kVkOemPeriod;
    case XK_slash: return kVkOem2;
    case XK_grave: return kVkOem3;
    case XK_bracketleft: return kVkOem4;
    case XK_backslash: return kVkOem5;
    case XK_bracketright: return kVkOem6;
    case XK_apostrophe: return kVkOem7;
    default: break;
  }
  // The navigation block: extended keys on the main block, plain keys on
  // the keypad.
  bool keypad = false;
  WPARAM vk = 0;
  switch (sym) {
    case XK_KP_Left: keypad = true; [[fallthrough]];
    case XK_Left: vk = VK_LEFT; break;
    case XK_KP_Up: keypad = true; [[fallthrough]];
    case XK_Up: vk = VK_UP; break;
    case XK_KP_Right: keypad = true; [[fallthrough]];
    case XK_Right: vk = VK_RIGHT; break;
    case XK_KP_Down: keypad = true; [[fallthrough]];
    case XK_Down: vk = VK_DOWN; break;
    case XK_KP_Home: keypad = true; [[fallthrough]];
    case XK_Home: vk = kVkHome; break;
    case XK_KP_End: keypad = true; [[fallthrough]];
    case XK_End: vk = kVkEnd; break;
    case XK_KP_Prior: keypad = true; [[fallthrough]];
    case XK_Prior: vk = kVkPrior; break;
    case XK_KP_Next: keypad = true; [[fallthrough]];
    case XK_Next: vk = kVkNext; break;
    case XK_KP_Insert: keypad = true; [[fallthrough]];
    case XK_Insert: vk = kVkInsert; break;
    case XK_Delete: vk = VK_DELETE; break;
    default: return kVkNoMapping;
  }
  *extended = !keypad;
  return vk;
}

bool IsAltKey(KeySym sym) {
  return sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R;
}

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
  bool extended = false;
  WPARAM vk = VirtualKey(base, &extended);
  bool alt = (ev.xkey.state & Mod1Mask) != 0;
  if (IsAltKey(base)) alt = down;
  s.altDown = alt;
  // Alt itself, anything while Alt is held, and F10 are system keys.
  bool sys = alt || (IsAltKey(base) && !down) || vk == kVkF10;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  DWORD lp = 1u | ((static_cast<DWORD>(ev.xkey.keycode > 8 ? ev.xkey.keycode - 8 : 0) & 0xFF) << 16);
  if (extended) lp |= 1u << 24;
  if (alt) lp |= 1u << 29;
  if (!down) lp |= (1u << 30) | (1u << 31);
  if (down && s.keysDown.count(ev.xkey.keycode)) lp |= 1u << 30;  // previous state: down (a repeat)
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
  core::OnInput(ToHwnd(w), msg, vk, static_cast<LPARAM>(lp), pt);
  Deliver();
  if (!text.empty() && Find(w)) {
    core::OnText(ToHwnd(w), text.c_str());
    Deliver();
  }
}

void HandleButton(XEvent& ev) {
  Window w = ev.xbutton.window;
  if (!Find(w)) return;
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
  if (!FocusIsOurs()) {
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
  if (!Find(w) || ev.xclient.format != 32) return;
  const long* d = ev.xclient.data.l;
  auto u32 = [](long v) { return static_cast<uint64_t>(static_cast<uint32_t>(v)); };
  if (ev.xclient.message_type == s.atoms.keraunelMessage) {
    UINT msg = static_cast<UINT>(u32(d[0]));
    WPARAM wp = static_cast<WPARAM>(u32(d[1]) | (u32(d[2]) << 32));
    LPARAM lp = static_cast<LPARAM>(u32(d[3]) | (u32(d[4]) << 32));
    core::OnForeignMessage(ToHwnd(w), msg, wp, lp);
    Deliver();
  } else if (ev.xclient.message_type == s.atoms.wmProtocols &&
             static_cast<Atom>(d[0]) == s.atoms.wmDeleteWindow) {
    // The window manager's close button is a close request.
    core::OnForeignMessage(ToHwnd(w), WM_CLOSE, 0, 0);
    Deliver();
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
  if (s.xim && XFilterEvent(&ev, None)) return;
  if (HandleLockEvent(ev)) return;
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

// Handles everything that has arrived; true when the core heard something.
// Ends on an XPending() of 0, which flushes the output buffer first.
bool Drain() {
  State& s = S();
  uint64_t before = s.delivered;
  while (!s.lost && XPending(s.dpy)) {
    XEvent ev;
    XNextEvent(s.dpy, &ev);
    Dispatch(ev);
  }
  return s.delivered != before;
}

}  // namespace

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

namespace backend {

using namespace x11;

bool WaitForEvents(uint64_t deadlineMs) {
  if (!Open()) return false;
  State& s = S();
  for (;;) {
    if (s.lost) return false;
    if (Drain()) return true;  // the core has news (a lost link shows next call)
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
    pollfd p{ConnectionNumber(s.dpy), POLLIN, 0};
    int r = poll(&p, 1, timeout);
    if (r < 0) {
      if (errno == EINTR) return true;  // a signal: let the caller look again
      s.lost = true;
      return false;
    }
    if (r == 0) return true;  // the deadline
    // Readable or hung up: XPending reads it, or notices the broken link.
  }
}

void PollEvents() {
  if (Ready()) Drain();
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

}  // namespace backend
