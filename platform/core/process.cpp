// process.cpp - process services: command line, UTF-8 stepping, version,
// tick count, Sleep, last error, SystemParametersInfoA, ExitProcess, and
// the program's instance handle.
#include "process.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace core {

namespace {

constexpr DWORD kErrorInsufficientBuffer = 122;

DWORD g_lastError = 0;
std::string g_commandLine;
size_t g_tailOffset = 0;

bool NeedsQuotes(const std::string& arg) { return arg.empty() || arg.find_first_of(" \t\"") != std::string::npos; }

// The inverse of the Windows argument parser: backslashes are literal unless
// they precede a quote, where each one is doubled and the quote escaped.
std::string QuoteArg(const std::string& arg) {
  if (!NeedsQuotes(arg)) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

void SetLastErrorCode(DWORD code) { g_lastError = code; }

void SetCommandLineArgs(int argc, const char* const* argv) {
  g_commandLine.clear();
  g_tailOffset = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) g_commandLine.push_back(' ');
    g_commandLine += QuoteArg(argv[i] ? argv[i] : "");
    if (i == 0) g_tailOffset = g_commandLine.size() + (argc > 1 ? 1 : 0);
  }
}

const char* CommandLineTail() { return g_commandLine.c_str() + g_tailOffset; }

DWORD TickNow() {
  State& s = St();
  if (!s.tickOffsetRead) {
    s.tickOffsetRead = true;
    s.tickOffset = 0;
    // A platform setting that shifts the tick count, to test its wrap.
    if (const char* v = getenv("KERAUNEL_TICK_OFFSET")) {
      char* end = nullptr;
      errno = 0;
      long long n = strtoll(v, &end, 10);
      if (errno == 0 && end != v && *end == '\0') {
        s.tickOffset = static_cast<uint64_t>(n);
      } else {
        errno = 0;
        unsigned long long u = strtoull(v, &end, 10);
        if (errno == 0 && end != v && *end == '\0' && v[0] != '-')
          s.tickOffset = u;
        else
          fprintf(stderr, "keraunel: KERAUNEL_TICK_OFFSET=%s is not a decimal number; ignored\n", v);
      }
    }
  }
  return static_cast<DWORD>(BACKEND(NowMs)() + s.tickOffset);
}

void TryGrab() {
  State& s = St();
  if (!s.saverRunning || s.grabWindow || !EnsureDisplay()) return;
  RECT screen = BACKEND(ScreenRect)();
  for (HWND h : AllWindows()) {
    Window* w = FindWindowRecord(h);
    if (!w || w->parent || !w->visible || w->destroying || w->nativeGone) continue;
    if (w->rect.left > screen.left || w->rect.top > screen.top || w->rect.right < screen.right ||
        w->rect.bottom < screen.bottom)
      continue;
    if (BACKEND(GrabInput)(h)) {
      s.grabWindow = h;
    } else if (const char* why = backend::NoLockReason()) {
      // No lock can be had here at all: said once, and the password still
      // closes the saver.
      static bool said = false;
      if (!said) fprintf(stderr, "keraunel: the screen is NOT locked (%s); the password still ends the saver\n", why);
      said = true;
    } else {
      // Never silent: the user must know the screen is not locked.
      fprintf(stderr, "keraunel: could not grab the keyboard and pointer; the screen is NOT locked\n");
    }
    return;
  }
  // No full-screen window yet: the backend may start holding the screen now
  // (on X11 the grab holder's cover and grabs), so the window is created
  // inside the lock rather than before it.
  BACKEND(GrabInput)(nullptr);
}

bool UnlockVerified() { return St().unlockVerified; }

void ReleaseLock() {
  // A fault caught by the guard clears the running state on its way out; the
  // lock stays with the grab holder, which asks for the password itself.
  if (St().faultInProgress) return;
  if (EnsureDisplay()) BACKEND(ReleaseInput)();
}

}  // namespace core

using namespace core;

extern "C" LPSTR WINAPI GetCommandLineA(void) { return g_commandLine.data(); }

// Steps one character of UTF-8 (the ANSI code page): a whole well-formed
// sequence, or one byte when the lead byte is invalid or the sequence is cut
// short; never past the terminating NUL.
extern "C" LPSTR WINAPI CharNextA(LPCSTR p) {
  if (!p) return nullptr;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
  if (*s == 0) return const_cast<LPSTR>(p);
  unsigned char b = s[0];
  int len = 1;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  for (int i = 1; i < len; ++i) {
    unsigned char c = s[i];
    bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return const_cast<LPSTR>(p + 1);
  }
  return const_cast<LPSTR>(p + len);
}

// Reports the NT family (5.1) unless KERAUNEL_FAMILY=9x asks for the 95/98
// family (4.10), like a compatibility mode.
extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastErrorCode(kErrorInsufficientBuffer);
    return FALSE;
  }
  bool win9x = false;
  if (const char* family = getenv("KERAUNEL_FAMILY")) {
    if (strcasecmp(family, "9x") == 0) {
      win9x = true;
    } else if (strcasecmp(family, "nt") != 0) {
      State& s = St();
      if (!s.familyWarned) {
        s.familyWarned = true;
        fprintf(stderr, "keraunel: KERAUNEL_FAMILY=%s is neither 9x nor nt; reporting the NT family\n", family);
      }
    }
  }
  memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(*info) - sizeof(DWORD));
  if (win9x) {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwBuildNumber = 0x040A07CE;  // 4.10.1998: the 9x family keeps the version in the high word
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  } else {
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  }
  return TRUE;
}

extern "C" void WINAPI ExitProcess(UINT code) {
  State& s = St();
  if (s.displayOpen && !s.connectionLost) BACKEND(FlushNative)();
  fflush(stdout);
  fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips LeakSanitizer's check at exit; run it here, so a sanitized
  // build still reports what the run leaked (and fails with its exit code).
  __lsan_do_leak_check();
#endif
  _exit(static_cast<int>(code & 0xFF));
}

extern "C" DWORD WINAPI GetTickCount(void) { return TickNow(); }

extern "C" void WINAPI Sleep(DWORD ms) {
  State& s = St();
  ++s.sleepCalls;
  s.lastSleepMs = ms;
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec ts;
  if (ms == INFINITE) {
    for (;;) pause();
  }
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

extern "C" DWORD WINAPI GetLastError(void) { return g_lastError; }
extern "C" void WINAPI SetLastError(DWORD code) { g_lastError = code; }

// SPI_SETSCREENSAVERRUNNING records the state and, while it is set, holds
// the keyboard and pointer grab for our full-screen top-level window (taken
// now or as soon as such a window is shown). pvParam, when given, receives
// the previous state.
extern "C" BOOL WINAPI SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT) {
  if (action != SPI_SETSCREENSAVERRUNNING) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = St();
  BOOL previous = s.saverRunning ? TRUE : FALSE;
  s.saverRunning = uiParam != 0;
  if (s.saverRunning && !previous) s.unlockVerified = false;
  if (s.saverRunning) {
    TryGrab();
  } else if (previous) {
    s.grabWindow = nullptr;
    ReleaseLock();
  }
  if (pvParam) *static_cast<BOOL*>(pvParam) = previous;
  return TRUE;
}
