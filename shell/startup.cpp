// startup.cpp - the process's entry: the command-line tail, the platform
// family, the scan for the mode letter, and the exit code.
//
// Only these five procedures live here, so a test can link this file with
// recorders standing in for the modes it starts.
#include "fault_guard.h"
#include "shell.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RunSaverProcess();
}

void RunSaverProcess(void) {
  INT result = SaverMain(GetModuleHandleA(NULL), CommandTail(GetCommandLineA()));
  // -1 ends the process with 0xFFFFFFFF; the platform keeps the low 8 bits.
  ExitProcess(static_cast<UINT>(result));
}

INT SaverMain(HINSTANCE instance, LPCSTR tail) {
  saverState.instance = instance;

  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  static_assert(sizeof(OSVERSIONINFOA) == 148);
  saverState.isWin9x = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;

  // The scan and the mode run under the fault guard. The first byte that is
  // not a separator decides; only the first mode letter counts.
  return RunUnderFaultGuard(
      [](LPCSTR scan) -> INT {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(scan);
        for (;; ++p) {
          switch (*p) {
            case '\0':
              return ShowConfigBox(NULL);
            case ' ':
            case '-':
            case '/':
              continue;
            case 'S':
            case 's':
              return RunSaverWindow(NULL);
            case 'P':
            case 'p':
            case 'L':
            case 'l':
              ++p;
              while (*p == ' ') ++p;
              return StartPreview(reinterpret_cast<LPCSTR>(p));
            case 'C':
            case 'c': {
              // Only C takes a colon, and only directly after the letter.
              ++p;
              HWND parent = NULL;
              if (*p == ':') {
                ++p;
                parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(ParseWindowHandle(reinterpret_cast<LPCSTR>(p))));
              }
              if (parent == NULL || !IsWindow(parent)) parent = GetForegroundWindow();
              return ShowConfigBox(parent);
            }
            case 'A':
            case 'a':
              if (!saverState.isWin9x) return -1;
              ++p;
              while (*p == ' ') ++p;
              return StartPasswordChange(reinterpret_cast<LPCSTR>(p));
            default:
              // Other letters, digits, punctuation, tabs and other control
              // bytes, bytes 0x80 to 0xFF.
              return -1;
          }
        }
      },
      tail);
}

DWORD ParseWindowHandle(LPCSTR text) {
  DWORD value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<DWORD>(*p - '0');
  return value;
}

INT StartPreview(LPCSTR text) {
  HWND parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(ParseWindowHandle(text)));
  if (parent == NULL || !IsWindow(parent)) return -1;
  return RunSaverWindow(parent);
}
