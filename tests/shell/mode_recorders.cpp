// mode_recorders.cpp - stand-ins for the three mode entry points that the
// start-up code calls, so a test sees which mode the scan chose and with
// what argument, without running the mode.
#include "mode_recorders.h"

#include <cstdint>

std::vector<ModeCall> modeCalls;
FaultKind faultInMode = FaultKind::kNone;

namespace {

// Deliberate processor faults for the fault guard's tests.
void Fault(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNone:
      return;
    case FaultKind::kBadWrite:
    {
      // A store to an unmapped page: SIGSEGV, as a wild pointer gives. The
      // address goes through a volatile so that -O2 cannot see the constant
      // (GCC's -Warray-bounds rejects a store to a literal address).
      volatile uintptr_t wild = 16;
      *reinterpret_cast<volatile int*>(wild) = 1;
      return;
    }
    case FaultKind::kIllegalInstruction:
      __builtin_trap();
  }
}

}  // namespace

INT RunSaverWindow(HWND parent) {
  modeCalls.push_back({Mode::kSaverWindow, parent, ""});
  Fault(faultInMode);
  return 0;
}

INT ShowConfigBox(HWND parent) {
  modeCalls.push_back({Mode::kConfigBox, parent, ""});
  return 42;
}

INT StartPasswordChange(LPCSTR text) {
  modeCalls.push_back({Mode::kPasswordChange, nullptr, text});
  return 0;
}
