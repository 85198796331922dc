// command_line_fuzzer.cpp - any bytes as a whole command line: the tail
// CommandTail finds, the mode SaverMain's scan picks on both platform
// families, and ParseWindowHandle on the same bytes.
//
// startup.cpp runs with the shell's recorders in place of the modes, so one
// input costs a few microseconds. Besides the sanitizers, each input is held
// to what the command-line protocol promises: the tail lies inside the line,
// exactly one mode or none runs, the first byte after the separators decides
// it, a preview only ever gets a live window and handles read modulo 2^32.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "headless.h"
#include "mode_recorders.h"
#include "shell.h"

namespace {

// One live window for the whole run; the corpus names its handle.
HWND liveWindow = nullptr;

[[noreturn]] void Broken(const char* what, const std::string& line) {
  std::fprintf(stderr, "command_line: %s for the command line [", what);
  for (unsigned char c : line) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "]\n");
  abort();
}

DWORD ReferenceHandle(const char* p) {
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = (v * 10 + static_cast<uint64_t>(*p++ - '0')) & 0xFFFFFFFFu;
  return static_cast<DWORD>(v);
}

void CheckScan(const std::string& line, const char* tail, bool win9x) {
  if (win9x) {
    setenv("KERAUNEL_FAMILY", "9x", 1);
  } else {
    unsetenv("KERAUNEL_FAMILY");
  }
  modeCalls.clear();
  saverState = SaverState{};
  INT code = SaverMain(GetModuleHandleA(nullptr), tail);
  if (modeCalls.size() > 1) Broken("more than one mode ran", line);

  // The first byte that is not a separator decides.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(tail);
  while (*p == ' ' || *p == '-' || *p == '/') ++p;
  const ModeCall* call = modeCalls.empty() ? nullptr : &modeCalls[0];
  switch (*p) {
    case '\0':
      if (!call || call->mode != Mode::kConfigBox || call->parent || code != 42) Broken("empty tail", line);
      break;
    case 'S':
    case 's':
      if (!call || call->mode != Mode::kSaverWindow || call->parent || code != 0) Broken("S", line);
      break;
    case 'P':
    case 'p':
    case 'L':
    case 'l': {
      const unsigned char* h = p + 1;
      while (*h == ' ') ++h;
      HWND want = reinterpret_cast<HWND>(static_cast<UINT_PTR>(ReferenceHandle(reinterpret_cast<const char*>(h))));
      bool live = want && IsWindow(want);
      if (live && (!call || call->mode != Mode::kSaverWindow || call->parent != want || code != 0))
        Broken("preview of a live window", line);
      if (!live && (call || code != -1)) Broken("preview without a live window", line);
      break;
    }
    case 'C':
    case 'c':
      if (!call || call->mode != Mode::kConfigBox || code != 42) Broken("C", line);
      if (call->parent && !IsWindow(call->parent)) Broken("dialog owned by a dead window", line);
      break;
    case 'A':
    case 'a':
      if (win9x && (!call || call->mode != Mode::kPasswordChange || code != 0)) Broken("A on 95/98", line);
      if (!win9x && (call || code != -1)) Broken("A on NT", line);
      break;
    default:
      if (call || code != -1) Broken("an unknown option ran a mode", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  headless::Reset();
  liveWindow = headless::CreateForeignWindow(320, 200);
  if (getenv("FUZZ_PRINT_LIVE_WINDOW"))
    std::fprintf(stderr, "live window %lu\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(liveWindow)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The command line is a C string: it ends at the first NUL.
  std::string line(reinterpret_cast<const char*>(data), size);
  line.resize(line.find('\0') == std::string::npos ? size : line.find('\0'));

  const char* tail = CommandTail(line.c_str());
  if (tail < line.c_str() || tail > line.c_str() + line.size()) Broken("the tail lies outside the line", line);
  if (*tail && static_cast<unsigned char>(*tail) <= 0x20) Broken("the tail starts with a blank", line);

  CheckScan(line, tail, false);
  CheckScan(line, tail, true);

  if (ParseWindowHandle(line.c_str()) != ReferenceHandle(line.c_str())) Broken("ParseWindowHandle", line);
  return 0;
}
