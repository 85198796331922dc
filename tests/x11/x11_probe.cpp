// x11_probe - a small Win32 program that the X11 end-to-end tests drive.
//
// Each mode exercises one behaviour of the platform over a real X server and
// reports what the program saw on stdout, one line per event, so the test
// script can compare it with what it did to the display:
//   input                     a window that prints the input messages it gets
//   grab                      a full-screen window that grabs keyboard and pointer
//   receiver CLASS TITLE      a window that prints the messages posted to it
//   sender CLASS TITLE MSG WP LP   FindWindowA + PostMessageA
//   register NAME             prints RegisterWindowMessageA(NAME)
//   child PARENT              a GL child filling a foreign window; keeps
//                             drawing until the parent is destroyed, then
//                             uses the dead handles (errors must not end us)
//   paint [PARENT]            a window erased with a light grey class brush
//                             (with PARENT a child inside that foreign
//                             window); prints ERASE at each erase
//   gl                        lit white quads in a double-buffered window
//   pixelformat               prints ChoosePixelFormat's answer
//   imm [PARENT]              IMM32.DLL: loaded or not, detach and re-attach
//                             (in a top-level window, or in a child of PARENT)
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "modules.h"
#include "win32.h"

namespace {

const char* gMode = "";
HWND gParent = nullptr;
HDC gDc = nullptr;
HGLRC gRc = nullptr;
UINT gRegistered = 0;

void Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  printf("\n");
  fflush(stdout);
}

unsigned long Id(HWND h) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)); }

const char* InputName(UINT msg) {
  switch (msg) {
    case WM_MOUSEMOVE: return "WM_MOUSEMOVE";
    case WM_LBUTTONDOWN: return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP: return "WM_LBUTTONUP";
    case WM_RBUTTONDOWN: return "WM_RBUTTONDOWN";
    case WM_RBUTTONUP: return "WM_RBUTTONUP";
    case WM_MBUTTONDOWN: return "WM_MBUTTONDOWN";
    case WM_MBUTTONUP: return "WM_MBUTTONUP";
    case WM_KEYDOWN: return "WM_KEYDOWN";
    case WM_KEYUP: return "WM_KEYUP";
    case WM_SYSKEYDOWN: return "WM_SYSKEYDOWN";
    case WM_SYSKEYUP: return "WM_SYSKEYUP";
    case WM_CHAR: return "WM_CHAR";
    default: return nullptr;
  }
}

// The scene's pixel-format request: double-buffered RGBA, 32-bit depth.
int SetupPixelFormat(HDC dc) {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = static_cast<BYTE>(GetDeviceCaps(dc, BITSPIXEL));
  pfd.cDepthBits = 32;
  int format = ChoosePixelFormat(dc, &pfd);
  Line("FORMAT %d BITS %d", format, GetDeviceCaps(dc, BITSPIXEL));
  if (format && !SetPixelFormat(dc, format, &pfd)) {
    Line("SETPIXELFORMAT FAILED");
    return 0;
  }
  return format;
}

// Quads lit to white: the scene-ambient term alone (10 x 0.2) saturates.
void DrawLitQuads() {
  glViewport(0, 0, 200, 200);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GLfloat ambient[] = {10, 10, 10, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHTING);
  glEnable(GL_COLOR_MATERIAL);
  glColor3f(0.1f, 0.1f, 0.1f);
  glBegin(GL_QUADS);
  glVertex3f(-0.5f, -0.5f, 0);
  glVertex3f(0.5f, -0.5f, 0);
  glVertex3f(0.5f, 0.5f, 0);
  glVertex3f(-0.5f, 0.5f, 0);
  glEnd();
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  glFlush();
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (const char* name = InputName(msg)) {
    Line("%s 0x%lx 0x%lx", name, static_cast<unsigned long>(wp), static_cast<unsigned long>(lp & 0xFFFFFFFF));
    if (msg == WM_MOUSEMOVE) {
      POINT pt{};
      if (GetCursorPos(&pt)) Line("CURSOR %ld %ld", static_cast<long>(pt.x), static_cast<long>(pt.y));
    }
    return 0;
  }
  if (msg == WM_ACTIVATEAPP) Line("WM_ACTIVATEAPP 0x%lx", static_cast<unsigned long>(wp));
  if (msg == WM_ERASEBKGND && strcmp(gMode, "paint") == 0) Line("ERASE");
  if (strcmp(gMode, "receiver") == 0) {
    if (msg == WM_SYSCOMMAND || msg == WM_HELP || msg >= WM_USER) {
      Line("MSG 0x%x 0x%lx 0x%lx", msg, static_cast<unsigned long>(wp), static_cast<unsigned long>(lp));
      return 0;
    }
  }
  switch (msg) {
    case WM_TIMER:
      if (gDc) {
        DrawLitQuads();
        SwapBuffers(gDc);
      }
      return 0;
    case WM_CLOSE:
      Line("WM_CLOSE");
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      Line("WM_DESTROY");
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

HWND MakeWindow(const char* cls, const char* title, DWORD style, DWORD ex, int w, int h, HWND parent, bool gl,
                int x = 0, int y = 0, int brush = BLACK_BRUSH) {
  WNDCLASSA wc{};
  wc.style = gl ? (CS_OWNDC | CS_HREDRAW | CS_VREDRAW) : 0;
  wc.lpfnWndProc = Proc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(brush));
  wc.lpszClassName = cls;
  RegisterClassA(&wc);
  return CreateWindowExA(ex, cls, title, style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

int Loop() {
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return static_cast<int>(m.wParam);
}

int Child(HWND parent) {
  gParent = parent;
  RECT rc{};
  GetClientRect(parent, &rc);
  HWND hwnd = MakeWindow("KeraunelProbeChild", "Preview", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                         rc.right, rc.bottom, parent, true);
  if (!hwnd) {
    Line("CREATE FAILED");
    return 1;
  }
  RECT mine{};
  GetClientRect(hwnd, &mine);
  Line("PARENT %ld %ld", static_cast<long>(rc.right), static_cast<long>(rc.bottom));
  Line("CLIENT %ld %ld", static_cast<long>(mine.right), static_cast<long>(mine.bottom));
  Line("GETPARENT %d", GetParent(hwnd) == parent ? 1 : 0);
  gDc = GetDC(hwnd);
  if (SetupPixelFormat(gDc)) {
    gRc = wglCreateContext(gDc);
    wglMakeCurrent(gDc, gRc);
  }
  SetTimer(hwnd, 1, 20, nullptr);
  Line("READY %lu", Id(hwnd));
  int code = Loop();
  // The parent and our window are gone: every use of them must fail softly.
  Line("ISWINDOW %d %d", IsWindow(parent) ? 1 : 0, IsWindow(hwnd) ? 1 : 0);
  RECT dead{};
  Line("GETCLIENTRECT %d", GetClientRect(parent, &dead) ? 1 : 0);
  Line("POST %d", PostMessageA(parent, WM_USER, 0, 0) ? 1 : 0);
  HWND orphan = CreateWindowExA(0, "KeraunelProbeChild", "Preview", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                                nullptr, nullptr, nullptr);
  Line("ORPHAN %d", orphan ? 1 : 0);
  if (gRc) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(gRc);
  }
  Line("ALIVE %d", code);
  return 0;
}

int Gl() {
  HWND hwnd = MakeWindow("KeraunelProbeGL", "Probe GL", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 200, 200, nullptr,
                         true);
  if (!hwnd) return 1;
  gDc = GetDC(hwnd);
  if (!SetupPixelFormat(gDc)) return 1;
  gRc = wglCreateContext(gDc);
  if (!gRc || !wglMakeCurrent(gDc, gRc)) {
    Line("CONTEXT FAILED");
    return 1;
  }
  PIXELFORMATDESCRIPTOR got{};
  DescribePixelFormat(gDc, 1, sizeof got, &got);
  Line("DESCRIBE flags 0x%x depth %d alpha %d", static_cast<unsigned>(got.dwFlags), got.cDepthBits, got.cAlphaBits);
  SetTimer(hwnd, 1, 50, nullptr);
  Line("READY %lu", Id(hwnd));
  return Loop();
}

int PixelFormatOnly() {
  HWND hwnd = MakeWindow("KeraunelProbeGL", "Probe GL", WS_POPUP | WS_VISIBLE, 0, 50, 50, nullptr, true);
  if (!hwnd) return 1;
  HDC dc = GetDC(hwnd);
  SetupPixelFormat(dc);
  ReleaseDC(hwnd, dc);
  return 0;
}

// A top-level window, or with a parent a child inside that (foreign) window.
int Imm(HWND parent) {
  HWND hwnd = MakeWindow("KeraunelProbeImm", "Probe IMM", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE, 0, 50, 50,
                         parent, false);
  if (!hwnd) return 1;
  HMODULE imm = GetModuleHandleA("IMM32.DLL");
  Line("LOADED %d", imm ? 1 : 0);
  if (!imm) return 0;
  using Associate = HIMC(WINAPI*)(HWND, HIMC);
  FARPROC entry = GetProcAddress(imm, "ImmAssociateContext");
  auto associate = reinterpret_cast<Associate>(reinterpret_cast<void (*)()>(entry));
  if (!associate) {
    Line("NO ENTRY");
    return 1;
  }
  HIMC saved = associate(hwnd, nullptr);
  HIMC none = associate(hwnd, saved);
  HIMC back = associate(hwnd, saved);
  Line("DETACHED %d THEN %d REATTACHED %d", saved ? 1 : 0, none ? 1 : 0, back == saved ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  modules::RegisterBuiltinModules();
  if (argc < 2) {
    fprintf(stderr, "usage: x11_probe MODE ...\n");
    return 2;
  }
  gMode = argv[1];
  std::string mode = gMode;
  if (mode == "input") {
    // Off the origin, so client and screen coordinates differ.
    HWND hwnd = MakeWindow("KeraunelProbe", "Probe Input", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 300, 200, nullptr,
                           false, 30, 40);
    if (!hwnd) return 1;
    SetForegroundWindow(hwnd);
    Line("READY %lu", Id(hwnd));
    return Loop();
  }
  if (mode == "receiver" && argc == 4) {
    HWND hwnd = MakeWindow(argv[2], argv[3], WS_POPUP | WS_VISIBLE, 0, 100, 100, nullptr, false);
    if (!hwnd) return 1;
    gRegistered = RegisterWindowMessageA("QueryCancelAutoPlay");
    Line("READY %lu %u", Id(hwnd), gRegistered);
    return Loop();
  }
  if (mode == "sender" && argc == 7) {
    HWND target = FindWindowA(argv[2], argv[3]);
    if (!target) {
      Line("NOT FOUND");
      return 3;
    }
    UINT msg = static_cast<UINT>(strtoul(argv[4], nullptr, 0));
    BOOL ok = PostMessageA(target, msg, static_cast<WPARAM>(strtoull(argv[5], nullptr, 0)),
                           static_cast<LPARAM>(strtoll(argv[6], nullptr, 0)));
    Line("FOUND %lu POSTED %d", Id(target), ok ? 1 : 0);
    // Another process's window can be brought to the front and is then the
    // foreground window.
    SetForegroundWindow(target);
    Line("FOREGROUND %d", GetForegroundWindow() == target ? 1 : 0);
    return ok ? 0 : 1;
  }
  if (mode == "register" && argc == 3) {
    Line("NUMBER %u", RegisterWindowMessageA(argv[2]));
    return 0;
  }
  if (mode == "child" && argc == 3) {
    return Child(reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(argv[2], nullptr, 0))));
  }
  if (mode == "grab") {
    // A full-screen saver window that takes the keyboard and pointer.
    HDC screen = GetDC(nullptr);
    RECT rc{};
    GetClipBox(screen, &rc);
    ReleaseDC(nullptr, screen);
    HWND hwnd = MakeWindow("KeraunelProbeGrab", "Probe Grab", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST,
                           rc.right - rc.left, rc.bottom - rc.top, nullptr, false, rc.left, rc.top);
    if (!hwnd) return 1;
    SetForegroundWindow(hwnd);
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    Line("READY %lu", Id(hwnd));
    return Loop();
  }
  if (mode == "paint" && argc <= 3) {
    // Erased with its class brush when shown: light grey at (40, 50), 120 x 80.
    HWND parent = argc == 3 ? reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(argv[2], nullptr, 0))) : nullptr;
    HWND hwnd = MakeWindow("KeraunelProbePaint", "Probe Paint", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE, 0, 120,
                           80, parent, false, 40, 50, LTGRAY_BRUSH);
    if (!hwnd) return 1;
    Line("READY %lu", Id(hwnd));
    return Loop();
  }
  if (mode == "gl") return Gl();
  if (mode == "pixelformat") return PixelFormatOnly();
  if (mode == "imm" && argc <= 3) {
    return Imm(argc == 3 ? reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(argv[2], nullptr, 0))) : nullptr);
  }
  fprintf(stderr, "x11_probe: unknown mode or arguments\n");
  return 2;
}
