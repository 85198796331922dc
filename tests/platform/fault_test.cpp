// The processor-fault bridge: real faults reach the top-level filter.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fixture.h"

namespace {

sigjmp_buf g_guard;
DWORD g_code = 0;
ULONG_PTR g_faultAddress = 0;

// Runs as the top-level filter while the fault is being handled. It saves code and address in
// globals first, since siglongjmp abandons this frame, and jumps only if UnhandledExceptionFilter
// agrees to handle the fault.
LONG WINAPI JumpBack(EXCEPTION_POINTERS* info) {
  g_code = info->ExceptionRecord->ExceptionCode;
  // An access violation carries its address in the second parameter; a record with fewer than two
  // yields 0 and the array is not read.
  g_faultAddress = info->ExceptionRecord->NumberParameters >= 2 ? info->ExceptionRecord->ExceptionInformation[1] : 0;
  if (UnhandledExceptionFilter(info) == EXCEPTION_EXECUTE_HANDLER) siglongjmp(g_guard, 1);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI KeepSearching(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// A page that may not be touched: writing to it is a real access violation
// (and one the sanitizers leave to the hardware).
int* ForbiddenPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : static_cast<int*>(page);
}

[[noreturn]] void GuardedSegfault() {
  // Volatile, so the pointer is read from memory again after the jump back.
  int* volatile page = ForbiddenPage();
  // Exit codes tell the outcomes apart: 3 no page, 1 the store went through, 2 wrong code or
  // address, 7 success.
  if (!page) _exit(3);
  SetUnhandledExceptionFilter(JumpBack);
  // The 1 saves the signal mask, so siglongjmp restores it; otherwise the signal could stay
  // blocked after leaving its handler.
  if (sigsetjmp(g_guard, 1) == 0) {
    *page = 1;
    _exit(1);  // not reached
  }
  // Back in the handler path: report what the filter saw through the exit code.
  _exit(g_code == EXCEPTION_ACCESS_VIOLATION && g_faultAddress == reinterpret_cast<ULONG_PTR>(page) ? 7 : 2);
}

TEST(FaultBridge, SegfaultInGuardedRegionReachesTheFilter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GuardedSegfault(), ::testing::ExitedWithCode(7), "keraunel: processor fault 0xc0000005 at 0x");
}

TEST(FaultBridge, ContinueSearchDiesOfTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int* volatile page = ForbiddenPage();
        SetUnhandledExceptionFilter(KeepSearching);
        *page = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

struct SignalCase {
  int sig;
  DWORD code;
};

class FaultCodes : public ::testing::TestWithParam<SignalCase> {};

[[noreturn]] void RaiseGuarded(int sig) {
  SetUnhandledExceptionFilter(JumpBack);
  if (sigsetjmp(g_guard, 1) == 0) {
    raise(sig);
    _exit(1);
  }
  // An exit status holds eight bits, so the low byte stands for the code: 0xC000001D gives 0x1D,
  // or 29.
  _exit(static_cast<int>(g_code & 0xFF));
}

TEST_P(FaultCodes, SignalsMapToExceptionCodes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RaiseGuarded(GetParam().sig), ::testing::ExitedWithCode(static_cast<int>(GetParam().code & 0xFF)),
              "processor fault");
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultCodes,
                         ::testing::Values(SignalCase{SIGILL, EXCEPTION_ILLEGAL_INSTRUCTION},
                                           SignalCase{SIGFPE, EXCEPTION_FLT_INVALID_OPERATION},
                                           SignalCase{SIGBUS, EXCEPTION_IN_PAGE_ERROR}));

}  // namespace
