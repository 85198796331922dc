// saver_window.cpp - the saver window (full screen or preview) and the
// thread's message loop.
#include "shell.h"

namespace {

const char kSaverClass[] = "WindowsScreenSaverClass";
const char kFullScreenTitle[] = "Screen Saver";
const char kPreviewTitle[] = "Preview";

// Returned when the class cannot be registered or the window not created:
// the mode could not run, which is what -1 stands for elsewhere.
const INT kNoWindowExitCode = -1;

}  // namespace

INT RunSaverWindow(HWND parent) {
  WNDCLASSA windowClass = {};
  windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
  windowClass.lpfnWndProc = SaverWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = saverState.instance;
  windowClass.hIcon = LoadIconA(saverState.instance, MAKEINTRESOURCEA(100));
  windowClass.hCursor = NULL;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = kSaverClass;

  DWORD exStyle;
  DWORD style;
  LPCSTR title;
  int x, y, width, height;
  if (parent != NULL) {
    RECT client = {};
    GetClientRect(parent, &client);
    x = 0;
    y = 0;
    width = client.right;
    height = client.bottom;
    exStyle = 0;
    style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
    saverState.isPreview = TRUE;
    title = kPreviewTitle;
  } else {
    RECT screen = {};
    HDC dc = GetDC(NULL);
    GetClipBox(dc, &screen);
    ReleaseDC(NULL, dc);
    x = screen.left;
    y = screen.top;
    width = screen.right - screen.left;
    height = screen.bottom - screen.top;
    exStyle = WS_EX_TOPMOST;
    style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    title = kFullScreenTitle;

    // One full-screen saver at a time: bring the running one to the front.
    HWND existing = FindWindowA(kSaverClass, kFullScreenTitle);
    if (existing != NULL && IsWindow(existing)) {
      SetForegroundWindow(existing);
      return 0;
    }
    LoadPasswordProvider();
  }

  saverState.autoPlayMessage = saverState.isWin9x ? RegisterWindowMessageA("QueryCancelAutoPlay") : 0;

  if (RegisterClassA(&windowClass) != 0) {
    saverState.saverWindow = CreateWindowExA(exStyle, kSaverClass, title, style, x, y, width, height, parent, NULL,
                                             saverState.instance, NULL);
  }

  INT result = kNoWindowExitCode;
  if (saverState.saverWindow != NULL) {
    if (!saverState.isPreview) SetForegroundWindow(saverState.saverWindow);
    MSG message = {};
    BOOL got;
    // GetMessageA answers -1 on failure; that ends the loop too, rather than
    // spinning on a queue that can no longer be read.
    while ((got = GetMessageA(&message, NULL, 0, 0)) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    result = got == 0 ? static_cast<INT>(message.wParam) : kNoWindowExitCode;
  }

  UnloadPasswordProvider();
  return result;
}
