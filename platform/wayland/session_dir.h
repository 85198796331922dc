// session_dir.h - the per-compositor directory where our processes find
// each other: a Wayland client cannot see other clients' windows.
//
// Implements: the directory's checks, window records, liveness and the
// registered message names (pure file-system logic, tested without a
// compositor). Lacks: sessions of another user (the directory is ours
// alone). Needs: $XDG_RUNTIME_DIR, /proc/self/fd to name the directory.
//
// Layout, under $XDG_RUNTIME_DIR:
//   keraunel-<socket>/          0700, owned by us; <socket> is the
//                               compositor's socket name ($WAYLAND_DISPLAY,
//                               '/' written as '_')
//     window-<hwnd, 8 hex>      one of our top-level windows: "pid N",
//                               "class NAME", "title TEXT" lines
//     <pid>.sock                the process's datagram socket: posted
//                               messages for its windows arrive there
//     messages                  registered message names, one a line: the
//                               n-th name (from 0) is message 0xC000 + n
// Every file is opened relative to the directory and without following
// symbolic links; the directory itself is refused when it is a link, not
// ours, or open to others.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace wayland::session {

// The directory's name for a compositor socket ($WAYLAND_DISPLAY, which may
// be a path): "keraunel-" + the socket with '/' as '_'.
std::string DirName(const std::string& socket);

// Opens (creating it when missing) runtimeDir/DirName(socket) and returns a
// descriptor for it, or -1 with *error saying why (for stderr).
int OpenDir(const std::string& runtimeDir, const std::string& socket, std::string* error);

struct WindowEntry {
  uint32_t hwnd = 0;
  pid_t pid = 0;
  std::string className, title;
};

// Writes (atomically, through a temporary file) or removes a window's entry.
bool WriteWindow(int dirFd, const WindowEntry& e);
void RemoveWindow(int dirFd, uint32_t hwnd);
// The entries whose process is alive and listening on its socket; entries
// of dead processes are removed on the way (with their sockets).
std::vector<WindowEntry> LiveWindows(int dirFd);
std::optional<WindowEntry> ReadWindow(int dirFd, uint32_t hwnd);

// The socket's name in the directory for a process.
std::string SocketName(pid_t pid);

// The number for a registered message name: its line in "messages",
// appended under a lock when new; names compare without case. 0 on failure.
unsigned RegisterName(int dirFd, const std::string& name);

}  // namespace wayland::session
