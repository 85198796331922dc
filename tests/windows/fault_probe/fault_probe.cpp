// fault_probe.cpp - runs a body that faults under the shell's fault guard.
//
//   fault_probe fault    the body writes through a null pointer
//   fault_probe return   the body returns 7 without faulting
//
// Prints what happened and exits with the guard's result, so a test sees
// that the fault came back through the guard's handler as its exit code and
// that a body without a fault passes its own result through unchanged.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "fault_guard.h"

namespace {

INT FaultingBody(LPCSTR) {
  std::puts("body: about to fault");
  std::fflush(stdout);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::puts("body: still running after the fault");
  return 1;
}

INT ReturningBody(LPCSTR) { return 7; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fault_probe fault|return\n", stderr);
    return 2;
  }
  INT result = RunUnderFaultGuard(std::strcmp(argv[1], "fault") == 0 ? FaultingBody : ReturningBody, "");
  std::printf("guard returned %d\n", result);
  std::fflush(stdout);
  return result;
}
