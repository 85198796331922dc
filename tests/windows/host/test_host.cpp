// test_host.cpp - a tiny Win32 program the Wine tests use around keraunel.scr.
//
//   test_host window W H SIGNALFILE SECONDS
//       Creates a top-level window whose client area is W x H, prints its
//       handle in decimal on a line of its own, and destroys it when
//       SIGNALFILE exists or SECONDS have passed; exits 0 after that.
//       This is the preview host: keraunel.scr /p <handle> draws inside it.
//   test_host find CLASS TITLE [PARENT]
//       Finds a window by class and title (a child of PARENT when given) and
//       prints "hwnd=H visible=V foreground=F exstyle=E x=X y=Y w=W h=H
//       owner=O", the rectangle relative to the parent's client area for a
//       child, in screen coordinates otherwise; F is 1 when the window is
//       the foreground window. Exits 0 when found, 1 when not.
//   test_host send CLASS TITLE MESSAGENAME
//       Sends the registered window message MESSAGENAME (wParam 0, lParam 0)
//       to the window found by class and title, as another program would,
//       and prints "result=R". Exits 0 when sent, 1 when no window was found.
//   test_host run APPLICATION HEXCOMMANDLINE
//       Starts APPLICATION with exactly the command line given in hex (so a
//       test can pass tabs, quotes and runs of spaces unchanged), waits, and
//       prints "exit=N" with the full 32-bit exit code; exits with it.
//
// It is a console program so that its output reaches the test through Wine.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kHostClass[] = "KeraunelTestHost";
const UINT_PTR kPollTimer = 1;

const char* signalFile;
DWORD deadline;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (GetFileAttributesA(signalFile) != INVALID_FILE_ATTRIBUTES ||
          static_cast<LONG>(GetTickCount() - deadline) >= 0) {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kPollTimer);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

int RunWindow(int width, int height, const char* signal, int seconds) {
  signalFile = signal;
  deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000u;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  wc.lpszClassName = kHostClass;
  if (!RegisterClassA(&wc)) {
    std::fprintf(stderr, "RegisterClassA failed: %lu\n", GetLastError());
    return 2;
  }
  RECT frame = {0, 0, width, height};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  AdjustWindowRect(&frame, style, FALSE);
  HWND hwnd = CreateWindowExA(0, kHostClass, "Keraunel test host", style, 10, 10, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "CreateWindowExA failed: %lu\n", GetLastError());
    return 2;
  }
  SetTimer(hwnd, kPollTimer, 100, nullptr);
  std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hwnd)));
  std::fflush(stdout);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 0;
}

int Find(const char* cls, const char* title, const char* parentText) {
  HWND parent = parentText ? reinterpret_cast<HWND>(std::strtoul(parentText, nullptr, 10)) : nullptr;
  HWND hwnd = FindWindowExA(parent, nullptr, cls, title);
  if (!hwnd) return 1;
  RECT r;
  GetWindowRect(hwnd, &r);
  if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  HWND owner = GetWindow(hwnd, GW_OWNER);
  std::printf("hwnd=%lu visible=%d foreground=%d exstyle=%lu x=%ld y=%ld w=%ld h=%ld owner=%lu\n",
              static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hwnd)), IsWindowVisible(hwnd) ? 1 : 0,
              GetForegroundWindow() == hwnd ? 1 : 0,
              static_cast<unsigned long>(GetWindowLongA(hwnd, GWL_EXSTYLE)), r.left, r.top, r.right - r.left,
              r.bottom - r.top, static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(owner)));
  return 0;
}

int Send(const char* cls, const char* title, const char* messageName) {
  HWND hwnd = FindWindowA(cls, title);
  if (!hwnd) return 1;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(hwnd, RegisterWindowMessageA(messageName), 0, 0, SMTO_ABORTIFHUNG, 10000, &result)) {
    std::fprintf(stderr, "SendMessageTimeoutA failed: %lu\n", GetLastError());
    return 2;
  }
  std::printf("result=%lu\n", static_cast<unsigned long>(result));
  std::fflush(stdout);
  return 0;
}

int Run(const char* application, const char* hex) {
  std::string commandLine;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    commandLine.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "CreateProcessA failed: %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::printf("exit=%lu\n", static_cast<unsigned long>(code));
  std::fflush(stdout);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "window") == 0)
    return RunWindow(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "find") == 0)
    return Find(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (argc == 5 && std::strcmp(argv[1], "send") == 0) return Send(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: test_host window W H SIGNALFILE SECONDS | find CLASS TITLE [PARENT] | "
               "send CLASS TITLE MESSAGENAME | run APPLICATION HEXCOMMANDLINE\n");
  return 2;
}
