// fault.cpp - the processor-fault bridge: SIGSEGV, SIGBUS, SIGILL and SIGFPE
// become an EXCEPTION_RECORD handed to the top-level filter, and the
// platform's UnhandledExceptionFilter decides as Windows does.
//
// Handlers go in on the first SetUnhandledExceptionFilter, on an alternate
// stack (a stack overflow must still reach the filter), with SA_NODEFER so
// a filter that longjmps away leaves the signal unblocked. When the filter
// returns EXCEPTION_CONTINUE_SEARCH, or returns EXCEPTION_EXECUTE_HANDLER
// instead of jumping to its handler, the default action is restored and the
// signal raised again: the process dies of it as it would have without us.
// EXCEPTION_CONTINUE_EXECUTION resumes at the faulting instruction.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <initializer_list>

#include "state.h"

namespace core {

namespace {

constexpr DWORD kIntOverflow = 0xC0000095u;  // EXCEPTION_INT_OVERFLOW
constexpr DWORD kNoncontinuable = 1;         // EXCEPTION_NONCONTINUABLE

LPTOP_LEVEL_EXCEPTION_FILTER g_filter = nullptr;
bool g_installed = false;

DWORD CodeFor(int sig, int code) {
  switch (sig) {
    case SIGSEGV:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      if (code == FPE_INTDIV) return EXCEPTION_INT_DIVIDE_BY_ZERO;
      if (code == FPE_INTOVF) return kIntOverflow;
      if (code == FPE_FLTDIV) return EXCEPTION_FLT_DIVIDE_BY_ZERO;
      return EXCEPTION_FLT_INVALID_OPERATION;
    default:
      return EXCEPTION_ACCESS_VIOLATION;
  }
}

void* FaultingInstruction(void* context, void* fallback) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  if (!uc) return fallback;
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  return fallback;
#endif
}

// 0 for a read, 1 for a write, as the access-violation record says.
ULONG_PTR AccessKind(void* context) {
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  if (uc) return (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
#else
  (void)context;
#endif
  return 0;
}

void OnFault(int sig, siginfo_t* info, void* context) {
  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof(record));
  record.ExceptionCode = CodeFor(sig, info ? info->si_code : 0);
  record.ExceptionFlags = kNoncontinuable;
  record.ExceptionAddress = FaultingInstruction(context, info ? info->si_addr : nullptr);
  if (sig == SIGSEGV || sig == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = AccessKind(context);
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info ? info->si_addr : nullptr);
  }
  EXCEPTION_POINTERS pointers{&record, static_cast<PCONTEXT>(context)};
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter;
  // Set for good unless the filter resumes: its handler runs after a
  // longjmp out of here and the process ends.
  St().faultInProgress = true;
  LONG verdict = filter ? filter(&pointers) : UnhandledExceptionFilter(&pointers);
  if (verdict == EXCEPTION_CONTINUE_EXECUTION) {
    St().faultInProgress = false;
    return;
  }
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void Install() {
  if (g_installed) return;
  g_installed = true;
  // The handler's own stack, so a fault from a blown stack can still be
  // handled. Static storage: it lives as long as the process and, unlike a
  // malloc'd block only the kernel points to, is not reported as a leak.
  static constexpr size_t kStackSize = 64 * 1024;
  alignas(16) static char altStack[kStackSize];
  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = altStack;
  ss.ss_size = kStackSize;
  sigaltstack(&ss, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
}

// TracerPid in /proc/self/status, read with async-signal-safe calls only.
bool DebuggerAttached() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* p = strstr(buf, "TracerPid:");
  if (!p) return false;
  p += 10;
  while (*p == ' ' || *p == '\t') ++p;
  return *p >= '1' && *p <= '9';
}

char* AppendHex(char* out, unsigned long long v, int minDigits) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v && n < 16);
  while (n < minDigits) digits[n++] = '0';
  *out++ = '0';
  *out++ = 'x';
  while (n) *out++ = digits[--n];
  return out;
}

}  // namespace

void ResetFaultFilter() { g_filter = nullptr; }

}  // namespace core

using namespace core;

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter;
  g_filter = filter;
  Install();
  return previous;
}

// With a debugger attached the fault is left to it; otherwise one line on
// stderr and the handler runs. Safe to call from the signal handler.
extern "C" LONG WINAPI UnhandledExceptionFilter(EXCEPTION_POINTERS* pointers) {
  if (DebuggerAttached()) return EXCEPTION_CONTINUE_SEARCH;
  char line[128];
  char* p = line;
  const char prefix[] = "keraunel: processor fault ";
  memcpy(p, prefix, sizeof(prefix) - 1);
  p += sizeof(prefix) - 1;
  const EXCEPTION_RECORD* rec = pointers ? pointers->ExceptionRecord : nullptr;
  p = AppendHex(p, rec ? rec->ExceptionCode : 0, 8);
  memcpy(p, " at ", 4);
  p += 4;
  p = AppendHex(p, reinterpret_cast<uintptr_t>(rec ? rec->ExceptionAddress : nullptr), 1);
  *p++ = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(p - line));
  (void)ignored;
  return EXCEPTION_EXECUTE_HANDLER;
}
