// fault_guard.cpp - the guard around the scan and the mode.
//
// The same code serves Windows and Linux: on both, a processor fault reaches
// the filter installed with SetUnhandledExceptionFilter (the Linux platform
// turns SIGSEGV, SIGBUS, SIGILL and SIGFPE into a call of it).
#include "fault_guard.h"

#include <csetjmp>

#include "shell.h"

namespace {

std::jmp_buf faultResume;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;

LONG WINAPI TopFilter(EXCEPTION_POINTERS* info) {
  // Put the previous filter back first: the system's filter calls whatever
  // top-level filter is installed, and that must not be this one again.
  SetUnhandledExceptionFilter(previousFilter);
  LONG verdict = UnhandledExceptionFilter(info);
  if (verdict == EXCEPTION_EXECUTE_HANDLER) std::longjmp(faultResume, 1);
  return verdict;
}

}  // namespace

INT RunUnderFaultGuard(INT (*guarded)(LPCSTR), LPCSTR argument) {
  // Only statics and unchanged parameters are read after a jump back, so no
  // automatic variable needs to be volatile.
  if (setjmp(faultResume) != 0) {
    SetSaverRunning(FALSE);
    return FAULT_GUARD_EXIT_CODE;
  }
  previousFilter = SetUnhandledExceptionFilter(TopFilter);
  INT result = guarded(argument);
  SetUnhandledExceptionFilter(previousFilter);
  return result;
}
