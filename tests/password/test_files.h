// test_files.h - temporary config homes and file helpers for the password tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace testfiles {

// A fresh directory used as $XDG_CONFIG_HOME for one test; removed after.
class ConfigHome {
 public:
  ConfigHome() {
    char tmpl[] = "/tmp/keraunel-pw-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~ConfigHome() {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
    if (old_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
  }
  const std::string& dir() const { return dir_; }
  std::string keyDir() const { return dir_ + "/keraunel"; }
  std::string file() const { return dir_ + "/keraunel/registry"; }

  // Writes the registry file byte for byte.
  void Write(const std::string& text) const {
    std::filesystem::create_directories(keyDir());
    std::ofstream(file(), std::ios::binary) << text;
  }

 private:
  std::string dir_;
  std::string old_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs fn in a child process without root's power over file modes (as
// "nobody" when the tests run as root) and returns its exit status; fn's
// result becomes that status.
inline int RunUnprivileged(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace testfiles
