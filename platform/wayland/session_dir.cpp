// session_dir.cpp - see session_dir.h.
#include "session_dir.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace wayland::session {
namespace {

// Zero-padded to eight digits: 0x1a gives "window-0000001a". LiveWindows looks for the same
// "window-" prefix, so the two must change together.
std::string HexName(uint32_t hwnd) {
  char buf[32];
  snprintf(buf, sizeof buf, "window-%08x", hwnd);
  return buf;
}

// The whole of a small file opened relative to the directory, links refused.
std::optional<std::string> ReadFileAt(int dirFd, const std::string& name) {
  // A file that cannot be opened gives nullopt, an empty one an empty string.
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 65536) break;  // no entry is that long
  }
  close(fd);
  return out;
}

// write may take only part of the text, so the loop goes on from done. A return of 0 counts as
// failure, since retrying could spin for ever.
bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes the lines WriteWindow makes in whatever order; unknown lines are skipped and the last of a
// repeated key wins. A positive pid is required because Listening passes it to kill, where 0 or a
// negative number does not mean a single process.
std::optional<WindowEntry> Parse(const std::string& text) {
  WindowEntry e;
  bool havePid = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("pid ", 0) == 0) {
      e.pid = static_cast<pid_t>(strtol(line.c_str() + 4, nullptr, 10));
      havePid = e.pid > 0;
    } else if (line.rfind("hwnd ", 0) == 0) {
      e.hwnd = static_cast<uint32_t>(strtoul(line.c_str() + 5, nullptr, 16));
    } else if (line.rfind("class ", 0) == 0) {
      e.className = line.substr(6);
    } else if (line.rfind("title ", 0) == 0) {
      e.title = line.substr(6);
    }
  }
  if (!havePid || e.hwnd == 0) return std::nullopt;
  return e;
}

// Alive and listening: a datagram socket of a dead process refuses connect.
bool Listening(int dirFd, pid_t pid) {
  // Signal 0 only tests that the pid exists, and EPERM means it does, under another user. Pids are
  // reused, so the connect below must succeed too.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // connect() takes a path: reach the directory through /proc/self/fd, which
  // names the descriptor we hold rather than following anything.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + SocketName(pid);
  bool ok = false;
  // Strictly less, to leave a byte for the NUL; a path that does not fit counts as not listening.
  if (path.size() < sizeof addr.sun_path) {
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  close(s);
  return ok;
}

bool ValidSocketChar(char c) { return c != '\0' && c != '\n'; }

}  // namespace

// Makes one path component even of an absolute socket path: "/run/w" gives "keraunel-_run_w".
std::string DirName(const std::string& socket) {
  std::string name = "keraunel-";
  for (char c : socket) name += (c == '/') ? '_' : c;
  return name;
}

// Returns a descriptor the caller must close, or -1 with *error set. The window and message
// functions work relative to it, so they stay in the directory checked here even if its path is
// renamed.
int OpenDir(const std::string& runtimeDir, const std::string& socket, std::string* error) {
  if (runtimeDir.empty() || runtimeDir[0] != '/') {
    *error = "$XDG_RUNTIME_DIR is not set to an absolute path";
    return -1;
  }
  if (socket.empty() || !std::all_of(socket.begin(), socket.end(), ValidSocketChar)) {
    *error = "no compositor socket name";
    return -1;
  }
  int base = open(runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    *error = "cannot open $XDG_RUNTIME_DIR " + runtimeDir + ": " + strerror(errno);
    return -1;
  }
  std::string name = DirName(socket);
  if (mkdirat(base, name.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + runtimeDir + "/" + name + ": " + strerror(errno);
    close(base);
    return -1;
  }
  int fd = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Saved because close may change errno before the message is built.
  int openErrno = errno;
  close(base);
  if (fd < 0) {
    *error = runtimeDir + "/" + name + " is not a directory of ours (" + strerror(openErrno) + ")";
    return -1;
  }
  struct stat st {};
  // Asked of the open descriptor, so the answer is about the very directory returned. An existing
  // directory keeps its own mode whatever mkdirat was given: 0750 is refused, as 0750 & 077 is
  // 050.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *error = runtimeDir + "/" + name + " is not ours alone (owner or mode)";
    close(fd);
    return -1;
  }
  return fd;
}

std::string SocketName(pid_t pid) { return std::to_string(pid) + ".sock"; }

namespace {

// The name as an abstract address: a leading NUL, no terminator.
socklen_t AbstractAddress(const std::string& name, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  size_t len = std::min(name.size(), sizeof addr->sun_path - 1);
  memcpy(addr->sun_path + 1, name.data(), len);
  // Every byte within the length belongs to an abstract name; passing the full struct size would
  // add trailing NULs and name a different socket.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

}  // namespace

// Equal inputs give the same name, so a process knowing the three texts can find the listener
// through FallbackOwner. Case is ignored in className alone.
std::string FallbackName(const std::string& socket, const std::string& className, const std::string& title) {
  // FNV-1a over the three, each ended by a NUL.
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](const std::string& text, bool fold) {
    for (char c : text) {
      h ^= static_cast<unsigned char>(fold ? tolower(static_cast<unsigned char>(c)) : c);
      h *= 0x100000001b3ull;
    }
    // The NUL's own step: XOR with 0 changes nothing, which leaves the multiplication. It marks
    // the boundary, so that "ab", "c" and "a", "bc" are hashed differently.
    h *= 0x100000001b3ull;
  };
  add(socket, false);
  add(className, true);
  add(title, false);
  char hex[20];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "keraunel-" + std::to_string(geteuid()) + "-" + hex;
}

// The caller keeps the descriptor open for as long as the name is to be held; closing it frees the
// name, with no file to remove. bind fails while another socket has the name. The socket is
// non-blocking so that AcceptFallbackProbes returns once nobody is waiting.
int ListenFallback(const std::string& name, std::string* error) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  sockaddr_un addr;
  socklen_t len = AbstractAddress(name, &addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) {
    *error = "cannot listen on @" + name + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Abstract names have no file permissions, so another user may hold this one. SO_PEERCRED has the
// kernel name the listener's uid and pid, and a listener under another uid gives nullopt, like no
// listener at all.
std::optional<pid_t> FallbackOwner(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un addr;
  socklen_t len = AbstractAddress(name, &addr);
  std::optional<pid_t> owner;
  ucred cred{};
  socklen_t credLen = sizeof cred;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 && cred.uid == geteuid() && cred.pid > 0)
    owner = cred.pid;
  close(fd);
  return owner;
}

// Empties the queue that FallbackOwner's connections fill, which holds a limited number. Nothing
// is read from them, since a probe sends nothing.
void AcceptFallbackProbes(int listenFd) {
  for (;;) {
    int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    close(c);
  }
}

bool WriteWindow(int dirFd, const WindowEntry& e) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", e.hwnd);
  std::string text = "pid " + std::to_string(e.pid) + "\nhwnd " + hex + "\nclass " + e.className + "\ntitle " +
                     e.title + "\n";
  // Pid and hwnd keep writers' temporary files apart, and the prefix hides them from LiveWindows.
  std::string tmp = ".tmp-" + std::to_string(getpid()) + "-" + hex;
  int fd = openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text);
  close(fd);
  // Renaming within the directory replaces an older entry in one step, so a reader opens either
  // the old text or the complete new one.
  if (ok) ok = renameat(dirFd, tmp.c_str(), dirFd, HexName(e.hwnd).c_str()) == 0;
  if (!ok) {
    int why = errno;  // what failed, for the caller's message
    unlinkat(dirFd, tmp.c_str(), 0);
    errno = why;
  }
  return ok;
}

void RemoveWindow(int dirFd, uint32_t hwnd) { unlinkat(dirFd, HexName(hwnd).c_str(), 0); }

std::optional<WindowEntry> ReadWindow(int dirFd, uint32_t hwnd) {
  std::optional<std::string> text = ReadFileAt(dirFd, HexName(hwnd));
  if (!text) return std::nullopt;
  std::optional<WindowEntry> e = Parse(*text);
  // The text must name the same window as the file it was found in.
  if (!e || e->hwnd != hwnd) return std::nullopt;
  if (!Listening(dirFd, e->pid)) return std::nullopt;
  return e;
}

std::vector<WindowEntry> LiveWindows(int dirFd) {
  std::vector<WindowEntry> out;
  int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return out;
  DIR* dir = fdopendir(dup);
  if (!dir) {
    close(dup);
    return out;
  }
  // Names are gathered first, because the loop below removes files from the directory being
  // listed.
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    if (strncmp(d->d_name, "window-", 7) == 0) names.push_back(d->d_name);
  }
  closedir(dir);
  // Fixed-width hex sorts as text in handle order, so the result does not depend on readdir's
  // order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::optional<std::string> text = ReadFileAt(dirFd, name);
    std::optional<WindowEntry> e = text ? Parse(*text) : std::nullopt;
    if (e && Listening(dirFd, e->pid)) {
      out.push_back(*e);
    } else if (e) {
      // Left by a process that is gone: its entry and socket go too.
      unlinkat(dirFd, name.c_str(), 0);
      unlinkat(dirFd, SocketName(e->pid).c_str(), 0);
    }
  }
  return out;
}

// A name's number is 0xC000 plus its line index in "messages": the first line gives 0xC000, the
// third 0xC002. Lines must keep their places, or numbers already handed out would change meaning.
// Case is ignored, and 0 means failure.
unsigned RegisterName(int dirFd, const std::string& name) {
  if (name.empty() || name.find('\n') != std::string::npos) return 0;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  int fd = openat(dirFd, "messages", O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  unsigned number = 0;
  // The lock covers both search and append, so two processes cannot add the same name twice or
  // take one index for two names. ReadFileAt opens the file anew, and closing that descriptor does
  // not drop a flock held through this one.
  if (flock(fd, LOCK_EX) == 0) {
    std::optional<std::string> text = ReadFileAt(dirFd, "messages");
    unsigned index = 0;
    bool found = false;
    size_t pos = 0;
    while (text && pos < text->size()) {
      size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      if (text->compare(pos, end - pos, lower) == 0) {
        found = true;
        break;
      }
      ++index;
      pos = end + 1;
    }
    if (found || WriteAll(fd, lower + "\n")) number = 0xC000u + index;
    flock(fd, LOCK_UN);
  }
  close(fd);
  // Index 0x3FFF gives 0xFFFF, the last number allowed; a later line yields 0.
  return number > 0xFFFFu ? 0 : number;
}

}  // namespace wayland::session
