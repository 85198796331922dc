// backend.h - what the platform core needs from a window system.
//
// The core (platform/core) owns everything Windows-like: classes, window
// procedures, the message queue, timers, update regions, dialogs. A backend
// owns the native side: connection, native windows, input, the clock, and
// OpenGL presentation. Exactly one backend is linked into a program:
// platform/x11 into the shipped binaries, platform/headless into unit tests.
//
// Window handles are native ids (the X window id on X11) and fit in 32 bits.
// Every function is called on the one thread of the process.
#pragma once

#include <stdint.h>

#include "win32.h"

namespace backend {

// ------------------------------------------------------------- connection
// Opens the connection on first use. False when there is no window system
// (no $DISPLAY, or the server refused); every later call then fails softly.
bool Open();
// Human-readable reason for the last failed Open(), for stderr.
const char* OpenError();

// ------------------------------------------------------------- clock
// Monotonic milliseconds. The headless backend's clock is driven by tests.
uint64_t NowMs();

// Blocks until the backend has something for the core (it then delivers it
// through the core::On* calls of platform/core/events.h before returning) or
// until the clock reaches deadlineMs. deadlineMs == UINT64_MAX: no deadline.
// Returns false when the connection is gone for good (the X server died).
bool WaitForEvents(uint64_t deadlineMs);
// Delivers whatever is already pending, without blocking.
void PollEvents();

// ------------------------------------------------------------- windows
struct NativeWindowParams {
  HWND parent;         // null: a top-level window
  int x, y, width, height;
  DWORD style;         // WS_*; WS_VISIBLE is handled by the core
  DWORD exStyle;       // WS_EX_TOPMOST: override-redirect, raised, above all
  const char* className;  // becomes WM_CLASS
  const char* title;      // becomes WM_NAME
  bool glCapable;      // created with the visual ChoosePixelFormat will match
};
HWND CreateNativeWindow(const NativeWindowParams& params);  // null on failure
void DestroyNativeWindow(HWND hwnd);
void ShowNativeWindow(HWND hwnd, bool visible);
void SetNativeTitle(HWND hwnd, const char* title);
void MoveNativeWindow(HWND hwnd, int x, int y, int width, int height);
void RaiseNativeWindow(HWND hwnd);

// These work on any window of the display, ours or another process's.
bool IsNativeWindow(HWND hwnd);
HWND NativeParent(HWND hwnd);                // null for top-level windows
bool NativeClientRect(HWND hwnd, RECT* rc);  // 0, 0, width, height
bool NativeScreenRect(HWND hwnd, RECT* rc);  // in root coordinates
HWND FindNativeWindow(const char* className, const char* title);  // either may be null
HWND ForegroundNativeWindow();               // the focused top-level window
void SetForegroundNativeWindow(HWND hwnd);   // raise and focus
void FocusNativeWindow(HWND hwnd);

// Posts a message to a window of another process (an X client message).
bool PostForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The same number for the same name in every process on the display, >= 0xC000.
UINT RegisterMessageName(const char* name);

// ------------------------------------------------------------- input and cursor
bool CursorPos(POINT* pt);                   // root coordinates
void SetCursorHidden(HWND hwnd, bool hidden);
// Keyboard and pointer grab for a screen lock; false when it cannot be had.
bool GrabInput(HWND hwnd);
void ReleaseInput();
// Modifier state as Windows reports it (for DefWindowProcA's Alt+F4 etc.).
bool AltDown();

// ------------------------------------------------------------- input method
// The "IMM32.DLL" module's view of the native input method. The headless
// backend has none: false and nulls.
bool InputMethodOpen();                      // the process opened one (X: XOpenIM)
void* NativeInputContext(HWND hwnd);         // the window's context (X: its XIC), or null
// Attaches ctx to the window (null: detaches) and returns the one attached before.
void* SetNativeInputContext(HWND hwnd, void* ctx);

// ------------------------------------------------------------- drawing
RECT ScreenRect();        // the whole screen
int ScreenBitsPerPixel(); // of the visual used for GL windows
void FillNativeRect(HWND hwnd, const RECT& rc, COLORREF color);
void FlushNative();       // hand queued drawing to the server, no round trip

// ------------------------------------------------------------- OpenGL
// 0 when the display has no usable GL. Indices are 1-based like Windows'.
int ChooseNativePixelFormat(const PIXELFORMATDESCRIPTOR* pfd);
bool DescribeNativePixelFormat(int format, PIXELFORMATDESCRIPTOR* pfd);
bool SetNativePixelFormat(HWND hwnd, int format);
void* CreateNativeGLContext(HWND hwnd);          // null on failure
bool MakeNativeGLCurrent(HWND hwnd, void* ctx);  // hwnd null, ctx null: release
void DeleteNativeGLContext(void* ctx);
bool SwapNativeBuffers(HWND hwnd);

// ------------------------------------------------------------- dialogs
// Text, images and window-manager hints for the dialog manager and message
// boxes (platform/core/dialog*.cpp). X11: x11_text.cpp (Xft, fontconfig) and
// x11_dialog.cpp; headless: headless_text.cpp (fixed metrics, a log).
struct FontMetrics {
  int ascent;   // pixels above the baseline
  int descent;  // pixels below it
  int height;   // ascent + descent: the line height
};
// The display's resolution for dialogs in dots per inch, 96 being 100 %:
// the core scales fonts, dialog units and icons with it. X11: the Xft.dpi
// X resource (RESOURCE_MANAGER), rounded; 96 when it is not set or not a
// number from 48 to 960. Headless: 96 unless a test sets another.
int DisplayDpi();
// Opens a font for `face` (a Windows face name such as "MS Sans Serif"; a
// sans font found through fontconfig stands in) with an em of pixelSize
// pixels (the core converts points, see core::dlg::PointsToPixels: 8 points
// are 11 pixels at 96 dpi). Null when there is no display. Fonts live
// until CloseNativeFont.
void* OpenNativeFont(const char* face, int pixelSize, bool bold);
void CloseNativeFont(void* font);
FontMetrics NativeFontMetrics(void* font);
// Advance width in pixels of len bytes of UTF-8 text.
int NativeTextWidth(void* font, const char* utf8, int len);
// Draws text with its baseline at y, left edge at x (client coordinates).
void DrawNativeText(HWND hwnd, void* font, int x, int y, const char* utf8, int len, COLORREF color);
// Draws a width x height image of 0xAARRGGBB pixels (top row first); pixels
// with alpha 0 are left as they are.
void DrawNativeImage(HWND hwnd, int x, int y, int width, int height, const uint32_t* argb);
// Marks a top-level window as a modal dialog before it is shown: title and
// border only, no close box or system menu, not resizable (fixed at its
// size), placed where it was created, transient for owner (may be null or a
// foreign window).
void SetNativeDialogFrame(HWND hwnd, HWND owner);

}  // namespace backend
