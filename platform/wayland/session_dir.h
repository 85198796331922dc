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

// Writes (atomically, through a temporary file; false with errno set when
// it cannot) or removes a window's entry.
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

// Where the directory cannot be used (a link, open to others, another
// owner, an entry that cannot be written): a listening socket in the
// abstract namespace, named for the user and the compositor socket, marks
// a running saver instead. It holds no file and vanishes with its process;
// a listener of another user is never taken for ours (its credentials are
// checked). The name is "keraunel-<uid>-" and a hash of the socket, the
// window's class (without case) and title, so only an exact class and
// title find a window this way. A window found so cannot be brought to the
// front or sent messages: a second saver just exits.
std::string FallbackName(const std::string& socket, const std::string& className, const std::string& title);
// Listens under the name (non-blocking); -1 with *error when it cannot
// (the name is taken: another process of the session holds it).
int ListenFallback(const std::string& name, std::string* error);
// The pid of a process of this user listening under the name, if any.
std::optional<pid_t> FallbackOwner(const std::string& name);
// Accepts and closes what is waiting on the listener (the probes of
// FallbackOwner), so its backlog never fills.
void AcceptFallbackProbes(int listenFd);

}  // namespace wayland::session
