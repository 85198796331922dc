// frame_probe - shows one seeded frame of the scene in a full-screen saver
// window and holds it there, so that a test can photograph a known strike.
//
//   frame_probe SEED [locked]
//
// Builds the window as the full-screen saver does (same class, title,
// styles and the screen's clip box, on the window system chosen at start-up
// like keraunel's), lets the first erases and configuration pass without
// ticks, then seeds the generator with SEED, sets the display counter to 0
// and sends one tick: the frame drawn is the scene's first frame for that
// seed (seed 19 strikes with one bolt) and is presented at once. Prints
// "shown WxH" (the window's size) and then keeps the frame on the screen,
// handling everything but ticks, until SIGTERM. With "locked" it first
// says the saver runs (SPI_SETSCREENSAVERRUNNING), so the frame is shown
// through the screen lock (on Wayland's session lock: the lock holder's
// surfaces).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scene.h"
#include "shell.h"
#include "win32.h"

namespace {

HWND gWindow = nullptr;

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return StormSceneProc(hwnd, msg, wParam, lParam);
}

// Dispatches what is queued, except ticks, for about ms milliseconds.
bool Pump(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return false;
      if (msg.message != WM_TIMER) DispatchMessageA(&msg);
    }
    Sleep(5);
  } while (static_cast<int>(until - GetTickCount()) > 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const bool locked = argc == 3 && strcmp(argv[2], "locked") == 0;
  if ((argc != 2 && !locked) || !argv[1][0]) {
    fprintf(stderr, "usage: frame_probe SEED [locked]\n");
    return 2;
  }
  const unsigned long seed = strtoul(argv[1], &end, 10);
  if (*end || seed > 0xFFFFFFFFul) {
    fprintf(stderr, "frame_probe: bad seed '%s'\n", argv[1]);
    return 2;
  }

  saverState.isPreview = TRUE;  // no dismissal rules: nothing here is input
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = ProbeProc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "WindowsScreenSaverClass";
  if (!RegisterClassA(&wc)) {
    fprintf(stderr, "frame_probe: cannot register the class\n");
    return 1;
  }
  if (locked) {
    BOOL previous = FALSE;
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &previous, 0);
  }
  RECT screen = {};
  HDC dc = GetDC(nullptr);
  GetClipBox(dc, &screen);
  ReleaseDC(nullptr, dc);
  gWindow = CreateWindowExA(WS_EX_TOPMOST, "WindowsScreenSaverClass", "Screen Saver",
                            WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, screen.left, screen.top,
                            screen.right - screen.left, screen.bottom - screen.top, nullptr, nullptr, nullptr, nullptr);
  if (!gWindow) {
    fprintf(stderr, "frame_probe: no window (is there a window system?)\n");
    return 1;
  }
  UpdateWindow(gWindow);
  if (!Pump(500)) return 1;

  SeedRandom(static_cast<DWORD>(seed));
  sceneState.displayCounter = 0;
  SendMessageA(gWindow, WM_TIMER, 0, 0);
  RECT rc = {};
  GetClientRect(gWindow, &rc);
  printf("shown %ldx%ld\n", static_cast<long>(rc.right), static_cast<long>(rc.bottom));
  fflush(stdout);
  while (Pump(1000)) {
  }
  return 0;
}
