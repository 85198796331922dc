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
// It refuses to start (exit 2) when no password can be checked: nothing
// could open its lock. A lost X connection ends it with 1: the server is
// gone, nothing is shown.
// Its own death does not open the lock: a keeper process (keeper.cpp) keeps
// its X connection, and with it the cover and the grabs, until the saver or
// a new holder (this program with --take-over, started by the keeper when
// the saver is gone too) ends it under a server grab and holds the lock.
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
#include "keeper.h"
#include "lock_channel.h"
#include "lock_records.h"
#include "prompt.h"
#include "real_input.h"
#include "secret.h"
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

// Ends the holder's client that a keeper kept (with the server grabbed, as
// one step with taking the grabs) and holds the lock in its place.
bool TakeOver(Cover* cover, const lockholder::Inherited& old) {
  XGrabServer(cover->dpy);
  const bool held = lockholder::OldCoverHeld(cover->dpy, old);
  if (!lockholder::OpenCover(cover, 0)) {
    XUngrabServer(cover->dpy);
    XSync(cover->dpy, False);
    return false;
  }
  if (held) XKillClient(cover->dpy, old.cover);
  lockholder::Grab(cover, false);
  XUngrabServer(cover->dpy);
  XSync(cover->dpy, False);
  close(old.fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setsid();
  IgnoreSignals();
  lockholder::Inherited old;
  const bool takeOver = lockholder::TakeOverArgs(argc, argv, &old);
  // Taking over, there is no saver and no channel.
  const int fd = takeOver ? -1 : kHolderFd;
  int type = 0;
  socklen_t len = sizeof type;
  if (!takeOver && (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET)) {
    fprintf(stderr, "keraunel-lock: started by keraunel only (no channel on descriptor %d)\n", fd);
    return 2;
  }
  if (!takeOver && !secret::LoadUnlockCheck().CanCheck()) {
    // A lock that no password opens would shut the user out: refuse it
    // (the saver then says the screen is not held beyond its own life).
    // Taking over, the lock exists already and is never let go.
    fprintf(stderr, "keraunel-lock: no password can be checked; no lock is kept\n");
    return 2;
  }
  // The saver names the window system it runs on.
  if (argc > 1 && strcmp(argv[1], "--wayland") == 0) return lockholder::WaylandMain();
  const int saverFd = takeOver ? -1 : lockholder::WatchSaver();
  Cover cover;
  cover.dpy = XOpenDisplay(nullptr);
  // Taking over, the old connection keeps the screen locked while a new
  // one cannot be had (too many clients, say): try again, never let go.
  while (takeOver && !cover.dpy && lockholder::WaitWhileOpen(old.fd, 1000)) cover.dpy = XOpenDisplay(nullptr);
  if (!cover.dpy) {
    fprintf(stderr, "keraunel-lock: cannot open the X display\n");
    return 1;
  }
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIOError);
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(cover.dpy, True, &detectable);  // repeats as presses only
  if (!(takeOver ? TakeOver(&cover, old) : lockholder::OpenCover(&cover, kGrabRetryMs))) return 1;
  // The keeper comes before the saver hears of the cover: from then on this
  // process's death leaves the cover and the grabs in place.
  lockholder::Keeper keeper;
  lockholder::StartKeeper(&keeper, cover.dpy, cover.window, saverFd);

  bool saverAlive = false;
  if (!takeOver) {
    Message ready{};
    ready.kind = kReady;
    ready.window = static_cast<uint32_t>(cover.window);
    ready.held = cover.held;
    saverAlive = Send(fd, ready);
  }
  uint32_t reported = cover.held;
  std::unique_ptr<lockholder::Prompt> prompt;
  if (!saverAlive) {
    prompt = std::make_unique<lockholder::Prompt>(&cover);
    prompt->Show(cover.held == kBoth);
  }
  uint64_t nextCheck = lockholder::NowMs() + kRecheckMs;

  for (;;) {
    // The X queue first: events already read need no poll.
    while (XPending(cover.dpy)) {
      XEvent ev;
      XNextEvent(cover.dpy, &ev);
      if (lockholder::HandleCoverEvent(&cover, ev)) lockholder::Grab(&cover, false);
      if (ev.type == Expose && prompt && ev.xexpose.window == prompt->window() && ev.xexpose.count == 0)
        prompt->Redraw();
      // Input another client sent (XSendEvent) is neither forwarded nor typed.
      if (lockholder::IsRealInput(ev, cover.window)) {
        if (ev.type == MotionNotify) {
          // A burst of motion is one move to where the pointer ended up.
          XEvent next;
          while (XCheckTypedWindowEvent(cover.dpy, ev.xmotion.window, MotionNotify, &next)) {
            if (!next.xany.send_event) ev = next;
          }
        }
        if (saverAlive) {
          Send(fd, InputMessage(ev));
        } else if (prompt && (ev.type == KeyPress) && prompt->Key(&ev.xkey)) {
          prompt.reset();
          lockholder::CloseCover(&cover);
          lockholder::StopKeeper(&keeper);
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
      if (keeper.pid < 0) lockholder::StartKeeper(&keeper, cover.dpy, cover.window, saverFd);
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

    pollfd p[3] = {{ConnectionNumber(cover.dpy), POLLIN, 0},
                   {saverAlive ? fd : -1, POLLIN, 0},
                   {keeper.link, POLLIN, 0}};
    XFlush(cover.dpy);
    int timeout = static_cast<int>(nextCheck > now ? nextCheck - now : 0);
    if (prompt) timeout = timeout > 100 ? 100 : timeout;
    if (poll(p, 3, timeout) < 0 && errno != EINTR) return 1;
    // The keeper never writes: its link is readable only once it has ended
    // (killed): another one starts at the next recheck.
    if (keeper.link >= 0 && p[2].revents) lockholder::KeeperEnded(&keeper);
    if (saverAlive && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      unsigned char buf[sizeof(Message) + 1];  // one byte more shows a record too long
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      Message m{};
      const char* why = "";
      // Only a well-formed kUnlock lets go; anything malformed is ignored.
      if (n > 0 && ParseRecord(buf, static_cast<size_t>(n), Direction::kToHolder, &m, &why) && m.kind == kUnlock) {
        lockholder::CloseCover(&cover);
        Message done{};
        done.kind = kReleased;
        lockholder::StopKeeper(&keeper);  // before the answer: the saver then finds nothing of ours left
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
