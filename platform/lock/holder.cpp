// holder.cpp - keraunel-lock, the grab holder: the part of the screen lock
// that outlives the saver.
//
// The saver starts it when the lock begins, with one end of a socketpair as
// descriptor 3. It holds the keyboard and pointer grabs and a black cover
// over the screen (cover.cpp); the saver's windows are children of the
// cover. Every key, button and motion the grabs bring is forwarded to the
// saver over the socketpair, which no other client can write to.
//
// It ends in two ways only:
//   - the saver says kUnlock (the right password was typed in the saver's
//     prompt): grabs and cover go, kReleased is answered, exit 0;
//   - the saver is gone (end of file on the channel: any exit, signal or
//     crash) and the right password is typed into this program's own prompt
//     (prompt.cpp), checked as the saver's provider checks it: exit 0.
// A lost X connection ends it with 1: the server is gone, nothing is shown.
// It ignores the terminal's and the host's signals (SIGHUP, SIGINT,
// SIGTERM, SIGQUIT) and runs in a session of its own, so neither a signal
// to the saver's process group nor one to this process unlocks the screen.
#include <X11/XKBlib.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "cover.h"
#include "lock_channel.h"
#include "prompt.h"
#include "wayland_holder.h"

namespace {

using namespace lockchannel;
using lockholder::Cover;

constexpr uint32_t kBoth = kKeyboard | kPointer;
constexpr int kGrabRetryMs = 1000;   // at the start, as the saver's own lock did
constexpr uint64_t kRecheckMs = 20;  // asks the server again whether the grabs are ours
constexpr uint64_t kRetryMs = 2;     // while a grab cannot be had

int OnXError(Display*, XErrorEvent*) { return 0; }  // windows of other clients vanish under us
int OnIOError(Display*) { _exit(1); }

bool Send(int fd, const Message& m) {
  return send(fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m);
}

Message InputMessage(const XEvent& ev) {
  Message m{};
  // Key, button and motion events share these fields, each in its own struct.
  auto take = [&](const auto& e, uint32_t kind) {
    m.kind = kind;
    m.state = e.state;
    m.time = static_cast<uint32_t>(e.time);
    m.xRoot = e.x_root;
    m.yRoot = e.y_root;
  };
  if (ev.type == KeyPress || ev.type == KeyRelease) {
    take(ev.xkey, kKey);
    m.detail = ev.xkey.keycode;
  } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
    take(ev.xbutton, kButton);
    m.detail = ev.xbutton.button;
  } else if (ev.type == MotionNotify) {
    take(ev.xmotion, kMotion);
  }
  m.press = ev.type == KeyPress || ev.type == ButtonPress;
  return m;
}

void IgnoreSignals() {
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2}) {
    signal(sig, SIG_IGN);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setsid();
  IgnoreSignals();
  const int fd = kHolderFd;
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) {
    fprintf(stderr, "keraunel-lock: started by keraunel only (no channel on descriptor %d)\n", fd);
    return 2;
  }
  // The saver names the window system it runs on.
  if (argc > 1 && strcmp(argv[1], "--wayland") == 0) return lockholder::WaylandMain();
  Cover cover;
  cover.dpy = XOpenDisplay(nullptr);
  if (!cover.dpy) {
    fprintf(stderr, "keraunel-lock: cannot open the X display\n");
    return 1;
  }
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIOError);
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(cover.dpy, True, &detectable);  // repeats as presses only
  if (!lockholder::OpenCover(&cover, kGrabRetryMs)) return 1;

  Message ready{};
  ready.kind = kReady;
  ready.window = static_cast<uint32_t>(cover.window);
  ready.held = cover.held;
  bool saverAlive = Send(fd, ready);
  uint32_t reported = cover.held;
  std::unique_ptr<lockholder::Prompt> prompt;
  uint64_t nextCheck = lockholder::NowMs() + kRecheckMs;

  for (;;) {
    // The X queue first: events already read need no poll.
    while (XPending(cover.dpy)) {
      XEvent ev;
      XNextEvent(cover.dpy, &ev);
      if (lockholder::HandleCoverEvent(&cover, ev)) lockholder::Grab(&cover, false);
      if (ev.type == Expose && prompt && ev.xexpose.window == prompt->window() && ev.xexpose.count == 0)
        prompt->Redraw();
      if (ev.type == KeyPress || ev.type == KeyRelease || ev.type == ButtonPress || ev.type == ButtonRelease ||
          ev.type == MotionNotify) {
        if (ev.type == MotionNotify) {
          // A burst of motion is one move to where the pointer ended up.
          XEvent next;
          while (XCheckTypedWindowEvent(cover.dpy, ev.xmotion.window, MotionNotify, &next)) ev = next;
        }
        if (saverAlive) {
          Send(fd, InputMessage(ev));
        } else if (prompt && (ev.type == KeyPress) && prompt->Key(&ev.xkey)) {
          prompt.reset();
          lockholder::CloseCover(&cover);
          XCloseDisplay(cover.dpy);
          return 0;
        }
      }
      if (ev.type == ConfigureNotify && prompt) {
        // The screen may have changed size: the prompt stays centred.
        prompt->Show(cover.held == kBoth);
      }
    }
    uint64_t now = lockholder::NowMs();
    if (now >= nextCheck) {
      lockholder::Grab(&cover, cover.held == kBoth);
      nextCheck = now + (cover.held == kBoth ? kRecheckMs : kRetryMs);
    }
    if (cover.held != reported) {
      reported = cover.held;
      if (saverAlive) {
        Message m{};
        m.kind = kHeld;
        m.held = cover.held;
        Send(fd, m);
      } else if (prompt) {
        prompt->Show(cover.held == kBoth);
      }
    }
    if (prompt) prompt->Tick(now);

    pollfd p[2] = {{ConnectionNumber(cover.dpy), POLLIN, 0}, {saverAlive ? fd : -1, POLLIN, 0}};
    XFlush(cover.dpy);
    int timeout = static_cast<int>(nextCheck > now ? nextCheck - now : 0);
    if (prompt) timeout = timeout > 100 ? 100 : timeout;
    if (poll(p, 2, timeout) < 0 && errno != EINTR) return 1;
    if (saverAlive && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      Message m{};
      ssize_t n = recv(fd, &m, sizeof m, MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(sizeof m) && m.kind == kUnlock) {
        lockholder::CloseCover(&cover);
        Message done{};
        done.kind = kReleased;
        Send(fd, done);
        XCloseDisplay(cover.dpy);
        return 0;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // The saver is gone, however it ended: the cover and the grabs
        // stay, and this program asks for the password.
        saverAlive = false;
        close(fd);
        prompt = std::make_unique<lockholder::Prompt>(&cover);
        prompt->Show(cover.held == kBoth);
      }
    }
  }
}
