// signals.cpp - SIGTERM/SIGINT/SIGHUP end the process at once with exit code 0.
// See signals.h for why the handler itself ends the process.
#include "signals.h"

#include <signal.h>
#include <unistd.h>

namespace core {
namespace {

void OnTerminate(int) { _exit(0); }

bool g_installed = false;

}  // namespace

void InstallTerminationHandlers() {
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa = {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace core
