// x11_lock.cpp - the saver's side of the grab holder (platform/lock).
//
// When the lock begins, the saver starts keraunel-lock with one end of a
// SOCK_SEQPACKET socketpair as its descriptor 3 and waits for it to say
// that its black cover is up (and which grabs it holds). From then on:
//   - our top-level windows are created inside the cover (an existing one
//     is moved into it), so when this process dies its windows vanish with
//     its X connection and the cover, still black, remains;
//   - the holder's grabs bring every key, button and motion to the holder,
//     which forwards them; they are injected here as the X events the
//     server would have sent us with the grab our own (the window under the
//     pointer, the window with the focus), so the window procedures see
//     what they saw before;
//   - a grab the holder loses is reported (core::OnInputGrabLost);
//   - the right password (ReleaseInput outside a fault) tells the holder
//     kUnlock; it lets go, answers, and ends; we reap it.
// If the holder itself dies, its keeper still holds its X connection, so
// its cover and grabs stay and input goes nowhere. We then grab the server,
// end the holder's client (XKillClient: the server moves our windows out
// of its cover, in its save-set, into the composite overlay, which we hold
// too), take the grabs, and only then let go of the server: no other client
// runs between its grabs and ours. We lock by ourselves from there.
//
// Implements: x11::HolderGrab, HolderRelease, LockCover, LockChannelFd,
// DrainLockChannel. Needs: the keraunel-lock program, started and reaped
// as on Wayland (platform/lock/holder_start.cpp); x11_cursor.cpp for the
// lock without a holder; x11_events.cpp to dispatch injected events.
#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "events.h"
#include "holder_start.h"
#include "lock_channel.h"
#include "lock_records.h"
#include "x11_internal.h"

#ifndef KERAUNEL_LOCK_HOLDER_BUILD_PATH
#define KERAUNEL_LOCK_HOLDER_BUILD_PATH ""
#endif

namespace x11 {
namespace {

using namespace lockchannel;

constexpr int kReadyMs = 3000;    // the holder tries its grabs for a second first
constexpr int kReleaseMs = 2000;

struct Holder {
  bool tried = false;
  pid_t pid = -1;
  int fd = -1;
  Window cover = 0;
  uint32_t held = 0;
  Window lockWindow = 0;  // the full-screen window the lock is for
  Window overlay = 0;     // our own hold on the composite overlay while locked, 0 without
};

Holder holder;

// One record from the holder, checked: the number of bytes read (0 at the
// end of the channel, -1 with errno), with *ok telling whether *m may be
// acted on. A malformed record is said on stderr (once) and skipped.
ssize_t ReadRecord(int fd, int flags, Message* m, bool* ok) {
  unsigned char buf[sizeof(Message) + 1];  // one byte more shows a record too long
  ssize_t n = recv(fd, buf, sizeof buf, flags);
  *ok = false;
  if (n <= 0) return n;
  const char* why = "";
  *ok = ParseRecord(buf, static_cast<size_t>(n), Direction::kToSaver, m, &why);
  static bool said = false;
  if (!*ok && !said) {
    said = true;
    fprintf(stderr, "keraunel: refused a malformed record from keraunel-lock (%s)\n", why);
  }
  return n;
}

void Reap(int ms) {
  ReapHolder(holder.pid, ms);
  holder.pid = -1;
}

void CloseChannel() {
  if (holder.fd >= 0) close(holder.fd);
  holder.fd = -1;
  holder.cover = 0;
}

bool StartLockHolder() {
  std::string path = FindHolder(KERAUNEL_LOCK_HOLDER_BUILD_PATH);
  if (path.empty()) {
    fprintf(stderr, "keraunel: keraunel-lock not found; the lock ends with this process\n");
    return false;
  }
  if (!lockchannel::StartHolder(path, nullptr, &holder.pid, &holder.fd)) return false;
  Message m{};
  bool ok = false;
  if (!WaitReadable(holder.fd, kReadyMs) || ReadRecord(holder.fd, 0, &m, &ok) <= 0 || !ok || m.kind != kReady) {
    fprintf(stderr, "keraunel: keraunel-lock did not start; the lock ends with this process\n");
    CloseChannel();
    Reap(0);
    return false;
  }
  holder.cover = static_cast<Window>(m.window);
  holder.held = m.held;
  // The server moves our windows to the cover's parent if the holder dies,
  // and destroys the overlay with its last user: we keep one hold on it.
  State& s = S();
  int eventBase = 0, errorBase = 0;
  if (XCompositeQueryExtension(s.dpy, &eventBase, &errorBase)) holder.overlay = XCompositeGetOverlayWindow(s.dpy, s.root);
  fcntl(holder.fd, F_SETFL, fcntl(holder.fd, F_GETFL) | O_NONBLOCK);
  return true;
}

// Moves a window made before the lock into the cover.
void MoveIntoCover(Window w) {
  State& s = S();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(s.dpy, w, &root, &parent, &kids, &n)) return;
  if (kids) XFree(kids);
  if (parent == holder.cover) return;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(s.dpy, w, &root, &x, &y, &width, &height, &border, &depth);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(s.dpy, &focus, &revert);
  XReparentWindow(s.dpy, w, holder.cover, x, y);
  XRaiseWindow(s.dpy, w);
  if (focus == w) XSetInputFocus(s.dpy, w, RevertToParent, CurrentTime);
  XFlush(s.dpy);
}

// The deepest of our windows under a root point (as the server picks the
// window of a pointer event), with the point in its coordinates.
Window PointerTarget(int xRoot, int yRoot, int* x, int* y) {
  State& s = S();
  Window w = s.root, best = 0;
  for (int depth = 0; depth < 32 && w; ++depth) {
    int wx = 0, wy = 0;
    Window child = 0;
    if (!XTranslateCoordinates(s.dpy, s.root, w, xRoot, yRoot, &wx, &wy, &child)) break;
    if (WindowRec* rec = Find(w); rec && !rec->gone) {
      best = w;
      *x = wx;
      *y = wy;
    }
    w = child;
  }
  return best;
}

void Inject(const Message& m) {
  State& s = S();
  Window target = 0;
  int x = 0, y = 0;
  if (m.kind == kKey) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s.dpy, &focus, &revert);
    target = Find(focus) ? focus : holder.lockWindow;
    Window child = 0;
    if (target) XTranslateCoordinates(s.dpy, s.root, target, m.xRoot, m.yRoot, &x, &y, &child);
  } else {
    target = PointerTarget(m.xRoot, m.yRoot, &x, &y);
  }
  if (!target || !Find(target)) return;
  XEvent ev{};
  ev.xany.display = s.dpy;
  ev.xany.send_event = False;
  // Key, button and motion events share these fields, each in its own struct.
  auto fill = [&](auto& e, int type) {
    e.type = type;
    e.window = target;
    e.root = s.root;
    e.time = m.time;
    e.x = x;
    e.y = y;
    e.x_root = m.xRoot;
    e.y_root = m.yRoot;
    e.state = m.state;
    e.same_screen = True;
  };
  if (m.kind == kKey) {
    fill(ev.xkey, m.press ? KeyPress : KeyRelease);
    ev.xkey.keycode = m.detail;
  } else if (m.kind == kButton) {
    fill(ev.xbutton, m.press ? ButtonPress : ButtonRelease);
    ev.xbutton.button = m.detail;
  } else {
    fill(ev.xmotion, MotionNotify);
  }
  DispatchEvent(ev);
}

// True while the holder's cover still exists as the one it named: its
// client lives on (kept by its keeper) and XKillClient on the cover ends
// that client and no other.
bool CoverStillHeld(Window cover) {
  State& s = S();
  XWindowAttributes a;
  if (!cover || PublishedLockCover() != cover || !XGetWindowAttributes(s.dpy, cover, &a)) return false;
  if (!holder.lockWindow) return true;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  bool inside = XQueryTree(s.dpy, holder.lockWindow, &root, &parent, &kids, &n) && parent == cover;
  if (kids) XFree(kids);
  return inside;
}

// The holder is gone (killed, crashed): its client is ended here, and our
// windows are in the overlay.
void HolderLost() {
  fprintf(stderr, "keraunel: keraunel-lock ended; this process holds the lock now\n");
  State& s = S();
  const Window cover = holder.cover;
  CloseChannel();
  Reap(0);
  // Nothing of another client runs from here to the ungrab: the holder's
  // grabs end and ours begin as one step.
  XGrabServer(s.dpy);
  // Our window with the focus leaves the cover with the holder's client,
  // and the focus would revert to nobody: it is given back at once.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(s.dpy, &focus, &revert);
  if (!Find(focus)) focus = holder.lockWindow;
  if (CoverStillHeld(cover)) XKillClient(s.dpy, cover);
  XWindowAttributes a;
  if (focus && XGetWindowAttributes(s.dpy, focus, &a) && a.map_state == IsViewable)
    XSetInputFocus(s.dpy, focus, RevertToParent, CurrentTime);
  if (holder.overlay) {
    // Our windows are in the overlay now: name it where the cover was named,
    // so that they can still be found.
    long id = static_cast<long>(holder.overlay);
    XChangeProperty(s.dpy, s.root, XInternAtom(s.dpy, kCoverProperty, False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
  }
  // One try with the server grabbed; if another client holds a grab (the
  // holder's client was already gone, its grabs free), its ungrab can only
  // run once the server is let go: the usual retries follow.
  bool grabbed = holder.lockWindow && GrabInProcess(holder.lockWindow, 0);
  XUngrabServer(s.dpy);
  XSync(s.dpy, False);
  if (holder.lockWindow && !grabbed) grabbed = GrabInProcess(holder.lockWindow);
  if (holder.lockWindow && !grabbed) core::OnInputGrabLost();
}

}  // namespace

Window PublishedLockCover() {
  State& s = S();
  Atom prop = XInternAtom(s.dpy, kCoverProperty, True);
  if (prop == None) return 0;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window cover = 0;
  if (XGetWindowProperty(s.dpy, s.root, prop, 0, 1, False, XA_WINDOW, &actual, &format, &count, &after, &data) ==
          Success &&
      data && actual == XA_WINDOW && format == 32 && count == 1) {
    cover = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return cover;
}

Window LockCover() { return holder.fd >= 0 ? holder.cover : holder.overlay; }

int LockChannelFd() { return holder.fd; }

int HolderGrab(Window w) {
  if (!holder.tried) {
    holder.tried = true;
    if (!StartLockHolder()) return -1;
  }
  if (holder.fd < 0) return -1;
  if (w) {
    holder.lockWindow = w;
    MoveIntoCover(w);
  }
  return holder.held == (kKeyboard | kPointer) ? 1 : 0;
}

static void ReleaseOverlay() {
  if (!holder.overlay) return;
  if (holder.fd < 0) XDeleteProperty(S().dpy, S().root, XInternAtom(S().dpy, kCoverProperty, False));
  XCompositeReleaseOverlayWindow(S().dpy, S().root);
  XFlush(S().dpy);
  holder.overlay = 0;
}

bool HolderRelease() {
  State& s = S();
  if (holder.fd >= 0 && !core::UnlockVerified()) {
    // Ending without the password (another client destroyed our window, or
    // the loop ended some other way): the holder keeps cover and grabs,
    // reads the end of the channel and asks for the password itself. It is
    // not reaped: it outlives us.
    fprintf(stderr, "keraunel: ending without the password; keraunel-lock keeps the screen locked\n");
    CloseChannel();
    holder.pid = -1;
    return true;
  }
  // Our windows leave the cover (or the overlay) first, so that their end
  // does not take them.
  Window home = LockCover();
  if (home) {
    for (auto& [w, rec] : s.windows) {
      if (rec.gone || rec.parent != s.root) continue;
      Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (XQueryTree(s.dpy, w, &root, &parent, &kids, &n) && parent == home) XReparentWindow(s.dpy, w, s.root, 0, 0);
      if (kids) XFree(kids);
    }
    XSync(s.dpy, False);
  }
  if (holder.fd < 0) {
    ReleaseOverlay();  // the holder died earlier; the in-process lock goes next
    return false;
  }
  // Its answer comes before ours: the grabs are free once ReleaseInput returns.
  UnlockHolder(holder.fd, kReleaseMs, [](int fd) {
    Message r{};
    bool ok = false;
    return ReadRecord(fd, 0, &r, &ok) <= 0 || (ok && r.kind == kReleased);
  });
  CloseChannel();
  Reap(kReleaseMs);
  ReleaseOverlay();
  holder.lockWindow = 0;
  holder.tried = false;  // a later lock starts a new holder
  return true;
}

bool HolderClientEnded() {
  if (holder.fd < 0 || !holder.lockWindow) return false;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(S().dpy, holder.lockWindow, &root, &parent, &kids, &n)) return false;
  if (kids) XFree(kids);
  if (parent == holder.cover) return false;
  HolderLost();
  return true;
}

bool DrainLockChannel() {
  bool delivered = false;
  while (holder.fd >= 0) {
    Message m{};
    bool ok = false;
    ssize_t n = ReadRecord(holder.fd, MSG_DONTWAIT, &m, &ok);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (n <= 0) {
      HolderLost();
      break;
    }
    if (!ok) continue;
    switch (m.kind) {
      case kHeld:
        holder.held = m.held;
        if (m.held != (kKeyboard | kPointer)) {
          core::OnInputGrabLost();
          delivered = true;
        }
        break;
      case kKey:
      case kButton:
      case kMotion:
        Inject(m);
        delivered = true;
        break;
      default:
        break;
    }
  }
  return delivered;
}

}  // namespace x11
