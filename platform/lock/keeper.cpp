// keeper.cpp - the keeper process (see keeper.h) and the holder's side of
// it.
//
// The keeper polls three descriptors and reads none of the X connection:
//   - the X connection, for its end (POLLRDHUP: the server closed it, after
//     an XKillClient or because the server itself is gone);
//   - the link to the holder, which hangs up when the holder ends;
//   - a pidfd on the saver, readable once the saver has ended.
// While the holder lives, the keeper waits (a lost connection ends it: the
// holder goes with it). Once the holder is gone, the connection's end means
// the saver took over (or the server is gone): the keeper ends. The saver's
// end with the holder gone means nobody is left to take over: the keeper
// execs keraunel-lock --take-over, with the old connection still open.
#include "keeper.h"

#include <X11/Xatom.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "lock_channel.h"

namespace lockholder {
namespace {

constexpr const char* kTakeOverFlag = "--take-over";

// This program's path, read at the first fork: a new holder is this binary.
const char* SelfPath() {
  static char path[PATH_MAX] = "";
  if (!path[0]) {
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
  }
  return path;
}

// Closes every descriptor but the standard streams and the kept ones.
void CloseAllBut(int a, int b, int c) {
  int keep[] = {2, a, b, c};
  std::sort(std::begin(keep), std::end(keep));
  int from = 3;
  for (int fd : keep) {
    if (fd >= from) {
      if (fd > from) close_range(static_cast<unsigned>(from), static_cast<unsigned>(fd - 1), 0);
      from = fd + 1;
    }
  }
  close_range(static_cast<unsigned>(from), ~0u, 0);
}

[[noreturn]] void RunKeeper(int xfd, int link, int saverFd, char* const* takeOverArgv) {
  // A session of its own: a signal to the holder's process group misses it.
  setsid();
  CloseAllBut(xfd, link, saverFd);
  bool holderAlive = true;
  bool saverAlive = saverFd >= 0;
  for (;;) {
    pollfd p[3] = {{xfd, POLLRDHUP, 0}, {holderAlive ? link : -1, POLLIN, 0}, {saverAlive ? saverFd : -1, POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    const bool xGone = p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL);
    if (holderAlive && p[1].revents) {
      char c;
      ssize_t n = read(link, &c, 1);  // the holder writes nothing: this is its end
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        holderAlive = false;
        close(link);
      }
    }
    if (saverAlive && p[2].revents) {
      saverAlive = false;
      close(saverFd);
    }
    if (holderAlive) {
      if (xGone) _exit(0);  // the holder's connection is over: so is its lock
      continue;
    }
    if (saverAlive) {
      if (xGone) _exit(0);  // the saver ended the holder's client and holds the lock now
      continue;             // the saver will take over (stopped, it leaves input going nowhere)
    }
    // Holder and saver gone: become the holder. The old connection stays
    // open across exec until the new holder has ended it under a server grab.
    // If this program cannot be run, the screen stays locked (by the kept
    // connection) and the keeper tries again each second.
    fcntl(xfd, F_SETFD, 0);
    while (WaitWhileOpen(xfd, 0)) {
      execv(takeOverArgv[0], takeOverArgv + 1);
      execv("/proc/self/exe", takeOverArgv + 1);
      WaitWhileOpen(xfd, 1000);
    }
    _exit(0);
  }
}

}  // namespace

bool WaitWhileOpen(int fd, int ms) {
  pollfd p{fd, POLLRDHUP, 0};
  int r = poll(&p, 1, ms);
  return r < 0 ? errno == EINTR : !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

int WatchSaver() {
  pid_t parent = getppid();
  if (parent <= 1) return -1;
  int fd = pidfd_open(parent, 0);
  // The parent may have ended (and its pid been reused) before pidfd_open:
  // still our parent afterwards, the pidfd is the saver's.
  if (fd >= 0 && getppid() != parent) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool StartKeeper(Keeper* k, Display* dpy, Window cover, int saverFd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const int xfd = ConnectionNumber(dpy);
  // Everything the keeper needs, made before the fork.
  char fdArg[16], coverArg[24];
  snprintf(fdArg, sizeof fdArg, "%d", xfd);
  snprintf(coverArg, sizeof coverArg, "%lu", static_cast<unsigned long>(cover));
  char* argv[] = {const_cast<char*>(SelfPath()), const_cast<char*>("keraunel-lock"), const_cast<char*>(kTakeOverFlag),
                  fdArg, coverArg, nullptr};
  // Our requests go out now: the keeper's copy of the output buffer is
  // never flushed, but nothing should wait in it either.
  XFlush(dpy);
  pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  if (pid == 0) {
    close(sv[0]);
    RunKeeper(xfd, sv[1], saverFd, argv);
  }
  close(sv[1]);
  k->pid = pid;
  k->link = sv[0];
  return true;
}

void KeeperEnded(Keeper* k) {
  if (k->pid > 0) {
    while (waitpid(k->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (k->link >= 0) close(k->link);
  k->pid = -1;
  k->link = -1;
}

void StopKeeper(Keeper* k) {
  if (k->pid > 0) kill(k->pid, SIGKILL);
  KeeperEnded(k);
}

bool TakeOverArgs(int argc, char** argv, Inherited* old) {
  if (argc != 4 || strcmp(argv[1], kTakeOverFlag) != 0) return false;
  char* end = nullptr;
  long fd = strtol(argv[2], &end, 10);
  if (*end || fd < 0 || fd > INT_MAX) return false;
  unsigned long cover = strtoul(argv[3], &end, 10);
  if (*end || !cover) return false;
  // The descriptor must be the open connection the keeper kept.
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  old->fd = static_cast<int>(fd);
  old->cover = static_cast<Window>(cover);
  return true;
}

bool OldCoverHeld(Display* dpy, const Inherited& old) {
  Atom prop = XInternAtom(dpy, lockchannel::kCoverProperty, True);
  if (prop == None) return false;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool published = XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &actual, &format,
                                      &count, &after, &data) == Success &&
                   data && actual == XA_WINDOW && format == 32 && count == 1 &&
                   *reinterpret_cast<unsigned long*>(data) == old.cover;
  if (data) XFree(data);
  XWindowAttributes a;
  return published && XGetWindowAttributes(dpy, old.cover, &a);
}

}  // namespace lockholder
