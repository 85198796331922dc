// holder_start.cpp - see holder_start.h.
#include "holder_start.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace lockchannel {

std::string FindHolder(const char* buildPath) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir;
  if (n > 0) {
    self[n] = 0;
    dir = self;
    dir.erase(dir.rfind('/') + 1);
  }
  const std::string candidates[] = {dir + "../libexec/keraunel/keraunel-lock", dir + "platform/lock/keraunel-lock",
                                    buildPath ? buildPath : ""};
  for (const std::string& c : candidates) {
    if (!c.empty() && access(c.c_str(), X_OK) == 0) return c;
  }
  return "";
}

bool StartHolder(const std::string& path, const char* mode, pid_t* pid, int* fd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec. The channel goes
    // to its place first: with our standard streams closed, the socketpair
    // has taken some of descriptors 0 to 2, which /dev/null fills next.
    if (sv[1] == kHolderFd) {
      fcntl(sv[1], F_SETFD, 0);
    } else if (dup2(sv[1], kHolderFd) < 0) {
      _exit(127);
    }
    // The holder may outlive us: it keeps none of our standard streams, so
    // a host reading our output sees its end when we end.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int i = 0; i <= 2; ++i) {
        if (null != i) dup2(null, i);
      }
    }
    // Nor any other descriptor we were given without close-on-exec (a host's
    // pipe, say), for the same reason.
    close_range(kHolderFd + 1, ~0u, 0);
    char* argv[] = {const_cast<char*>("keraunel-lock"), const_cast<char*>(mode), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  close(sv[1]);
  *pid = child;
  *fd = sv[0];
  return true;
}

void ReapHolder(pid_t pid, int ms) {
  if (pid <= 0) return;
  for (int waited = 0;; waited += 2) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (waited >= ms) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    timespec pause{0, 2 * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return false;
  }
}

void UnlockHolder(int fd, int ms, bool (*answered)(int fd)) {
  Message m{};
  m.kind = kUnlock;
  send(fd, &m, sizeof m, MSG_NOSIGNAL);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  while (WaitReadable(fd, ms) && !answered(fd)) {
  }
}

bool SendWithFd(int channel, const Message& m, int fd) {
  iovec iov{const_cast<Message*>(&m), sizeof m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  return sendmsg(channel, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m);
}

ssize_t ReceiveWithFd(int channel, Message* m, int* fd, int flags) {
  *fd = -1;
  iovec iov{m, sizeof *m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(channel, &msg, flags | MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got = -1;
      memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (*fd < 0) {
        *fd = got;
      } else {
        close(got);  // one descriptor a record
      }
    }
  }
  if (n > 0 && (n != static_cast<ssize_t>(sizeof *m) || (msg.msg_flags & MSG_TRUNC))) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
    return 1;
  }
  return n;
}

}  // namespace lockchannel
