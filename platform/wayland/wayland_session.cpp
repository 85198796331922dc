// wayland_session.cpp - our windows as other processes on the compositor
// see them, and messages between processes.
//
// Implements: PostForeignMessage, RegisterMessageName; the session
// directory's records of our windows and our message socket.
// Lacks: sent (synchronous) messages across processes: only posting.
// Needs: $XDG_RUNTIME_DIR and $WAYLAND_DISPLAY (session_dir.h for the
// layout and the checks). Without a usable directory, or where a window's
// entry cannot be written, the process says why once on stderr and marks
// its windows with the abstract-socket fallback instead: another process
// still finds them by exact class and title (a second saver exits), but
// cannot post to them or bring them to the front.
//
// A posted message is one datagram on the receiving process's socket:
// a Packet (session_packet.h, which also checks what arrives). kind 1 asks
// the receiver to raise its window (a second saver bringing the first to
// the front).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>

#include "events.h"
#include "session_packet.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

using session::Packet;

uint32_t HandleBits(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }

// A path that reaches name inside the session directory through the
// descriptor we hold, so nothing on the way is looked up again.
bool SocketAddress(const std::string& name, sockaddr_un* addr) {
  std::string path = "/proc/self/fd/" + std::to_string(S().sessionFd) + "/" + name;
  if (path.size() >= sizeof addr->sun_path) return false;
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void OpenSocket() {
  State& s = S();
  if (s.messageFd >= 0 || s.sessionFd < 0) return;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  std::string name = session::SocketName(getpid());
  unlinkat(s.sessionFd, name.c_str(), 0);  // left by a dead process that had our pid
  sockaddr_un addr;
  if (!SocketAddress(name, &addr) || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "keraunel: cannot open the message socket in the session directory: %s\n", strerror(errno));
    close(fd);
    return;
  }
  s.messageFd = fd;
  s.messagesWaiting = true;
}

bool Send(HWND hwnd, const Packet& p) {
  State& s = S();
  if (s.sessionFd < 0) return false;
  pid_t pid = static_cast<pid_t>(HandleBits(hwnd) >> 8);
  if (pid <= 0 || !session::ReadWindow(s.sessionFd, HandleBits(hwnd))) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  bool ok = SocketAddress(session::SocketName(pid), &addr) &&
            sendto(fd, &p, sizeof p, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == static_cast<ssize_t>(sizeof p);
  close(fd);
  return ok;
}

}  // namespace

static const char* SocketEnv() {
  const char* socket = getenv("WAYLAND_DISPLAY");
  return socket ? socket : "";
}

void OpenSession() {
  State& s = S();
  static bool tried = false;
  if (tried) return;
  tried = true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  s.sessionFd = session::OpenDir(runtime ? runtime : "", SocketEnv(), &s.sessionError);
  if (s.sessionFd < 0)
    fprintf(stderr,
            "keraunel: no session directory: %s; a running saver is found through an abstract socket instead, "
            "and cannot be brought to the front\n",
            s.sessionError.c_str());
}

namespace {

// The fallback mark of a window the directory cannot hold.
void MarkWithFallback(Window& w) {
  if (w.fallbackFd >= 0) return;
  std::string error;
  w.fallbackFd = session::ListenFallback(session::FallbackName(SocketEnv(), w.className, w.title), &error);
  static bool said = false;
  if (w.fallbackFd < 0 && !said) {
    said = true;
    fprintf(stderr, "keraunel: other keraunel processes cannot find this window: %s\n", error.c_str());
  }
}

void DropFallback(Window& w) {
  if (w.fallbackFd < 0) return;
  close(w.fallbackFd);
  w.fallbackFd = -1;
}

}  // namespace

void RecordWindow(Window& w) {
  OpenSession();
  OpenSocket();
  State& s = S();
  if (s.sessionFd >= 0 && s.messageFd >= 0) {
    session::WindowEntry e;
    e.hwnd = HandleBits(w.hwnd);
    e.pid = getpid();
    e.className = w.className;
    e.title = w.title;
    if (session::WriteWindow(s.sessionFd, e)) {
      DropFallback(w);
      return;
    }
    static bool said = false;
    if (!said) {
      said = true;
      fprintf(stderr,
              "keraunel: cannot record window %08x in the session directory (%s): a running saver is found "
              "through an abstract socket instead, and cannot be brought to the front\n",
              e.hwnd, strerror(errno));
    }
  }
  // A title change renames the mark.
  DropFallback(w);
  MarkWithFallback(w);
}

void ForgetWindowRecord(HWND hwnd) {
  State& s = S();
  if (Window* w = Find(hwnd)) DropFallback(*w);
  if (s.sessionFd < 0) return;
  session::RemoveWindow(s.sessionFd, HandleBits(hwnd));
  if (s.windows.size() <= 1 && s.messageFd >= 0) {
    // The last window: nobody needs to reach this process any more.
    unlinkat(s.sessionFd, session::SocketName(getpid()).c_str(), 0);
    close(s.messageFd);
    s.messageFd = -1;
  }
}

namespace {
// The handles FindFallbackWindow gave, with the mark each was found by.
std::map<HWND, std::string>& FallbackFound() {
  static std::map<HWND, std::string> found;
  return found;
}
}  // namespace

HWND FindFallbackWindow(const char* className, const char* title) {
  if (!className || !title) return nullptr;  // the mark names an exact class and title
  std::string name = session::FallbackName(SocketEnv(), className, title);
  std::optional<pid_t> pid = session::FallbackOwner(name);
  if (!pid || *pid == getpid()) return nullptr;
  // The process's first window: the handle names the process; nothing
  // reaches it (Send finds no entry).
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>((static_cast<uint32_t>(*pid) << 8) | 1u));
  FallbackFound()[hwnd] = name;
  return hwnd;
}

bool IsFallbackWindow(HWND hwnd) {
  auto it = FallbackFound().find(hwnd);
  if (it == FallbackFound().end()) return false;
  std::optional<pid_t> pid = session::FallbackOwner(it->second);
  return pid && static_cast<uint32_t>(*pid) == HandleBits(hwnd) >> 8;
}

void DrainMessages() {
  State& s = S();
  for (auto& [h, w] : s.windows)
    if (w.fallbackFd >= 0) session::AcceptFallbackProbes(w.fallbackFd);
  if (s.messageFd < 0 || !s.messagesWaiting) return;
  for (;;) {
    unsigned char buf[sizeof(Packet) + 1];  // one byte more shows a datagram too long
    ssize_t n = recv(s.messageFd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.messagesWaiting = false;  // read empty (EAGAIN): the next poll tells when more come
      return;
    }
    Packet p;
    const char* why = "";
    if (!session::ParsePacket(buf, static_cast<size_t>(n), &p, &why)) {
      static bool said = false;
      if (!said) {
        said = true;
        fprintf(stderr, "keraunel: refused a malformed datagram on the session socket (%s)\n", why);
      }
      continue;
    }
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(p.hwnd));
    if (!Find(hwnd)) continue;
    if (p.kind == 1) {
      RaiseNativeWindow(hwnd);
      continue;
    }
    core::OnForeignMessage(hwnd, p.msg, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam));
    Deliver();
  }
}

void RaiseForeign(HWND hwnd) { Send(hwnd, Packet{1, HandleBits(hwnd), 0, 0, 0, 0}); }

bool PostForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd || !Open()) return false;
  OpenSession();
  return Send(hwnd, Packet{0, HandleBits(hwnd), msg, 0, static_cast<uint64_t>(wParam), static_cast<uint64_t>(lParam)});
}

UINT RegisterMessageName(const char* name) {
  if (!name || !Open()) return 0;
  OpenSession();
  State& s = S();
  if (s.sessionFd < 0) return 0;
  return session::RegisterName(s.sessionFd, name);
}

}  // namespace wayland
