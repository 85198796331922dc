// signals.cpp - SIGTERM/SIGINT/SIGHUP end the process promptly with exit code 0.
// See signals.h for the two ways a signal ends the process.
#include "signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace core {
namespace {

volatile sig_atomic_t g_requested = 0;
volatile sig_atomic_t g_loopOwnsIt = 0;
int g_pipe[2] = {-1, -1};
bool g_installed = false;

void OnTerminate(int) {
  g_requested = 1;
  if (!g_loopOwnsIt) _exit(0);
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(g_pipe[1], &byte, 1);  // non-blocking: a full pipe is already readable
  (void)ignored;
  errno = saved;
}

}  // namespace

void InstallTerminationHandlers() {
  if (g_installed) return;
  g_installed = true;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking poll() returns with EINTR
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

int TerminationFd() {
  InstallTerminationHandlers();
  if (g_pipe[0] >= 0) g_loopOwnsIt = 1;
  return g_pipe[0];
}

bool TerminationRequested() { return g_requested != 0; }

}  // namespace core
