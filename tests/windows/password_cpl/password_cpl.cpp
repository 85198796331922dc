// password_cpl.cpp - a password provider for tests: PASSWORD.CPL with a
// VerifyScreenSavePwd whose answers a test scripts.
//
// KERAUNEL_PASSWORD_SCRIPT names a text file with one answer per line
// ("0" refuses, anything else is returned as a number); call n returns line n.
// KERAUNEL_PASSWORD_LOG names a file that gets one line per call, so a test
// sees how often and when (GetTickCount) the saver asked and what it was told. A missing script or
// a call past its end refuses (0): a provider that cannot answer must never
// unlock the screen.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

int calls;

void Log(const char* line) {
  const char* path = std::getenv("KERAUNEL_PASSWORD_LOG");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

// The answer on line `index` (1-based) of the script; false if there is none.
bool ScriptedAnswer(int index, long* answer) {
  const char* path = std::getenv("KERAUNEL_PASSWORD_SCRIPT");
  if (!path) return false;
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[64];
  bool found = false;
  for (int i = 1; std::fgets(line, sizeof line, f); ++i) {
    if (i == index) {
      *answer = std::strtol(line, nullptr, 10);
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI VerifyScreenSavePwd(HWND hwnd) {
  ++calls;
  long answer = 0;
  bool scripted = ScriptedAnswer(calls, &answer);
  char line[128];
  std::snprintf(line, sizeof line, "call=%d tick=%lu window=%d answer=%ld%s\n", calls,
                static_cast<unsigned long>(GetTickCount()), IsWindow(hwnd) ? 1 : 0, answer,
                scripted ? "" : " unscripted");
  Log(line);
  return static_cast<BOOL>(answer);
}
