// window_table.h - the core's window and class records, for code inside the
// platform (the dialog manager builds dialogs and controls on them).
//
// Records live from CreateWindowExA until the end of their destruction;
// a pointer from FindWindowRecord is valid until the next call that may run
// a window procedure (which may destroy the window): look it up again after.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win32.h"

namespace core {

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
};

struct Window {
  HWND hwnd = nullptr;
  HWND parent = nullptr;       // ours or a foreign window; null: top-level
  bool parentIsOurs = false;
  std::shared_ptr<const WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;             // WS_VISIBLE and WS_DISABLED kept in step
  DWORD exStyle = 0;
  RECT rect{};                 // relative to the parent's client area
  std::string text;
  HMENU menu = nullptr;        // the control id for child windows
  bool visible = false;
  bool enabled = true;
  bool destroying = false;     // WM_DESTROY has been sent
  bool nativeGone = false;     // the native window no longer exists
  // Update region as a bounding rectangle, in client coordinates.
  bool updatePending = false;
  bool erasePending = false;
  RECT update{};
  HDC ownDC = nullptr;         // CS_OWNDC windows: the DC of their life
  int pixelFormat = 0;
  bool cursorHidden = false;   // what we last told the backend
  // Free for the code that creates the window (the dialog manager keeps
  // its per-dialog state here); the core never touches them.
  void* user = nullptr;
  LONG_PTR userLong = 0;
};

// Our record of hwnd; null for foreign windows, null, and destroyed ones.
Window* FindWindowRecord(HWND hwnd);
// A registered class by name (case-insensitive); null when none.
std::shared_ptr<const WindowClass> FindWindowClass(LPCSTR name);

// CreateWindowExA with an explicit procedure. When className names a
// registered class its attributes are used (with proc instead of the
// class's); otherwise the window gets a class of that name with no brush,
// no cursor and style 0. Creation messages are sent exactly as by
// CreateWindowExA.
HWND CreateWindowWithProc(WNDPROC proc, DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

// Replaces a window's procedure; returns the previous one (null if not ours).
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);

// Our direct children of hwnd (ours or foreign), in creation order.
std::vector<HWND> ChildWindows(HWND parent);
// Our live windows, in creation order.
std::vector<HWND> AllWindows();
// The top-level ancestor of one of our windows: the window itself when it
// is top-level or its parent is foreign. Null when hwnd is not ours.
HWND TopLevelOf(HWND hwnd);
// True when hwnd is ancestor or one of its (our) descendants.
bool IsSelfOrDescendant(HWND hwnd, HWND ancestor);

}  // namespace core
