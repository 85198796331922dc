// The Wayland session directory: its checks, window records and
// registered message names.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "session_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace wayland::session;

// Runs each directory test against a fresh temporary runtime directory, so nothing touches a real
// session. Open() must come first: it creates the session directory and keeps its descriptor in
// fd_, which the record and name calls take. Listen() then binds this process's socket inside that
// directory, which is what makes its window records count as live. The fallback test at the end
// uses no directory and works on abstract sockets alone.
class SessionDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/keraunel-session-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    if (listener_ >= 0) close(listener_);
    fs::remove_all(runtime_);
  }
  std::string Path() const { return runtime_ + "/" + DirName("wayland-1"); }
  // Overwrites fd_ without closing the old one, so a test that opens twice closes the first
  // descriptor itself.
  int Open() {
    std::string error;
    fd_ = OpenDir(runtime_, "wayland-1", &error);
    error_ = error;
    return fd_;
  }
  // What a saver does: its socket bound in the directory.
  void Listen() {
    listener_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = Path() + "/" + SocketName(getpid());
    // Strictly less, which leaves room for the terminating NUL that is copied along.
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  std::string runtime_, error_;
  int fd_ = -1, listener_ = -1;
};

TEST_F(SessionDir, IsCreatedPrivateAndKeyedByTheSocket) {
  ASSERT_GE(Open(), 0) << error_;
  struct stat st {};
  ASSERT_EQ(lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A socket given as a path still yields one directory name, each slash turned into an
  // underscore.
  EXPECT_EQ(DirName("/run/user/1000/wayland-9"), "keraunel-_run_user_1000_wayland-9");
}

TEST_F(SessionDir, RefusesALinkAnOpenModeAnotherOwnerAndARelativeBase) {
  fs::create_directory(runtime_ + "/elsewhere");
  chmod((runtime_ + "/elsewhere").c_str(), 0700);
  // The link's target is a private directory of our own, so only the link itself can be the reason
  // for the refusal.
  fs::create_directory_symlink(runtime_ + "/elsewhere", Path());
  EXPECT_LT(Open(), 0);
  EXPECT_NE(error_.find(DirName("wayland-1")), std::string::npos) << error_;
  fs::remove(Path());

  fs::create_directory(Path());
  // Set by chmod, because the mode create_directory gives depends on the umask.
  chmod(Path().c_str(), 0755);
  EXPECT_LT(Open(), 0);
  chmod(Path().c_str(), 0700);
  EXPECT_GE(Open(), 0) << error_;
  close(fd_);
  // Reset so that TearDown does not close the same number twice.
  fd_ = -1;

  std::string error;
  EXPECT_LT(OpenDir("relative/dir", "wayland-1", &error), 0);
  EXPECT_NE(error.find("XDG_RUNTIME_DIR"), std::string::npos);

  if (geteuid() != 0) GTEST_SKIP() << "giving the directory to another owner needs root";
  ASSERT_EQ(chown(Path().c_str(), 65534, 65534), 0);
  EXPECT_LT(Open(), 0);
  EXPECT_NE(error_.find("not ours"), std::string::npos) << error_;
}

TEST_F(SessionDir, ListsLiveWindowsAndDropsThoseOfDeadProcesses) {
  ASSERT_GE(Open(), 0) << error_;
  Listen();
  WindowEntry mine{0x00123401u, getpid(), "WindowsScreenSaverClass", "Screen Saver"};
  ASSERT_TRUE(WriteWindow(fd_, mine));

  // A process that is gone, its socket file left behind.
  pid_t dead = fork();
  // _exit skips the exit handlers and buffers copied from the test process.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  // Reaping the child matters: until then it is a zombie and its pid still exists.
  waitpid(dead, nullptr, 0);
  WindowEntry stale{0x00999901u, dead, "WindowsScreenSaverClass", "Screen Saver"};
  ASSERT_TRUE(WriteWindow(fd_, stale));
  int leftover = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = Path() + "/" + SocketName(dead);
  memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  ASSERT_EQ(bind(leftover, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing a bound Unix socket leaves its file behind, just as a crashed saver would.
  close(leftover);

  // Listing also cleans up: the dead process's record and socket file are both gone afterwards.
  std::vector<WindowEntry> live = LiveWindows(fd_);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].hwnd, mine.hwnd);
  EXPECT_EQ(live[0].pid, getpid());
  EXPECT_EQ(live[0].className, "WindowsScreenSaverClass");
  EXPECT_EQ(live[0].title, "Screen Saver");
  EXPECT_FALSE(fs::exists(Path() + "/window-00999901"));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(ReadWindow(fd_, mine.hwnd).has_value());
  EXPECT_FALSE(ReadWindow(fd_, stale.hwnd).has_value());

  // Alive but not listening (its socket closed): not a window either.
  close(listener_);
  listener_ = -1;
  EXPECT_TRUE(LiveWindows(fd_).empty());
}

TEST_F(SessionDir, AnEntryThatIsALinkIsNotRead) {
  ASSERT_GE(Open(), 0) << error_;
  Listen();
  std::string target = runtime_ + "/planted";
  FILE* f = fopen(target.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The record is well formed and names a live, listening process, so being a link is all that can
  // rule it out.
  fprintf(f, "pid %d\nhwnd 00123401\nclass C\ntitle T\n", getpid());
  fclose(f);
  fs::create_symlink(target, Path() + "/window-00123401");
  EXPECT_FALSE(ReadWindow(fd_, 0x00123401u).has_value());
  EXPECT_TRUE(LiveWindows(fd_).empty());
}

TEST_F(SessionDir, RegisteredNamesKeepTheirNumbersWithoutCase) {
  ASSERT_GE(Open(), 0) << error_;
  unsigned a = RegisterName(fd_, "QueryCancelAutoPlay");
  unsigned b = RegisterName(fd_, "OtherMessage");
  // Numbers are handed out upwards from 0xC000, where Windows starts its registered messages.
  EXPECT_EQ(a, 0xC000u);
  EXPECT_EQ(b, 0xC001u);
  EXPECT_EQ(RegisterName(fd_, "querycancelautoplay"), a);
  // Another process opening the directory finds the same numbers.
  std::string error;
  int again = OpenDir(runtime_, "wayland-1", &error);
  ASSERT_GE(again, 0) << error;
  EXPECT_EQ(RegisterName(again, "OTHERMESSAGE"), b);
  close(again);
  // Zero means failure, for an empty name as for one with a line break.
  EXPECT_EQ(RegisterName(fd_, ""), 0u);
  EXPECT_EQ(RegisterName(fd_, "two\nlines"), 0u);
}

// Where the directory cannot be used, a listening abstract socket marks a
// window: found by its exact class and title, gone with its listener.
TEST(SessionFallback, AMarkIsFoundByItsExactNameUntilItCloses) {
  // Abstract names are not tied to a directory, so the pid keeps parallel test runs apart.
  std::string socket = "wayland-fallback-test-" + std::to_string(getpid());
  std::string name = FallbackName(socket, "WindowsScreenSaverClass", "Screen Saver");
  std::string error;
  int fd = ListenFallback(name, &error);
  ASSERT_GE(fd, 0) << error;
  // The class matches in any case; a different title or session socket finds no owner.
  EXPECT_EQ(FallbackOwner(FallbackName(socket, "windowsscreensaverclass", "Screen Saver")), getpid());
  EXPECT_EQ(FallbackOwner(FallbackName(socket, "WindowsScreenSaverClass", "Preview")), std::nullopt);
  EXPECT_EQ(FallbackOwner(FallbackName(socket + "x", "WindowsScreenSaverClass", "Screen Saver")), std::nullopt);
  // One holder at a time.
  EXPECT_LT(ListenFallback(name, &error), 0);
  EXPECT_NE(error.find(name), std::string::npos) << error;
  // Probes beyond the backlog never block once they are accepted.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(FallbackOwner(name), getpid()) << "probe " << i;
    // Each probe leaves a connection waiting, so accepting after every one keeps the queue from
    // filling over the 64 rounds.
    AcceptFallbackProbes(fd);
  }
  close(fd);
  EXPECT_EQ(FallbackOwner(name), std::nullopt);
}

}  // namespace
