// headless.h - the test side of the headless backend.
//
// The headless backend implements backend.h with no native windows: every
// window (ours or "foreign") is a record in memory, the clock only moves when
// a test moves it or when the message loop waits, and input is scripted.
//
// How time moves: backend::WaitForEvents(deadline) first delivers scripted
// events that are due; if none is due it jumps the clock to the earliest of
// the next scripted event and the deadline. With no deadline and nothing
// scripted, a real program would block forever; the headless backend prints
// what it was waiting for and aborts instead, so a broken test never hangs.
//
// Scripted input: every Inject/Key/Mouse call below queues one event that is
// delivered at (now + delayMs), from inside the next WaitForEvents or
// PollEvents whose time has reached it. Events due at the same time keep the
// order they were queued in. Tests that want an event delivered right away
// call Deliver() (the same as backend::PollEvents()). As on Windows, mouse
// moves over one window that reach the queue back to back collapse into the
// latest; schedule them at different times to see each one.
//
// Coordinates: mouse positions are given in the window's client coordinates;
// the backend converts them to root coordinates (summing the window origins
// up the parent chain), moves its pointer there, and hands both to the core.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "win32.h"

namespace headless {

// Fresh platform state: the core's windows, classes, queue, timers, modules,
// DCs, GL state, last error and counters; the backend's windows, clock (0),
// script, logs and settings (screen 1024x768 at 24 bits per pixel, GL
// available, display available, pointer at 0,0, Alt up).
void Reset();

// ------------------------------------------------------------- clock
uint64_t Now();
void SetNow(uint64_t ms);
void Advance(uint64_t ms);  // delivers nothing; only moves the clock

// ------------------------------------------------------------- script
// Runs fn at (now + delayMs) from inside WaitForEvents/PollEvents, as if a
// native event had arrived then (fn may call the Inject functions with delay
// 0, or core::On* directly).
void Schedule(uint64_t delayMs, std::function<void()> fn);
// Delivers everything due now (backend::PollEvents()).
void Deliver();
// Number of scripted events not yet delivered.
size_t PendingScripted();

// ------------------------------------------------------------- input
// The pointer moves to (x, y) in hwnd's client area: WM_MOUSEMOVE with
// lParam = MAKELPARAM(x, y), wParam = buttons held (MK_*).
void MouseMove(HWND hwnd, int x, int y, WPARAM buttons = 0, uint64_t delayMs = 0);
// A button message (WM_LBUTTONDOWN ... WM_MBUTTONUP) at client (x, y).
void MouseButton(HWND hwnd, UINT msg, int x, int y, uint64_t delayMs = 0);
// A key press: WM_KEYDOWN (WM_SYSKEYDOWN while Alt is held, see SetAltDown)
// with virtual key vk, then, when text is non-null, the UTF-8 text it typed
// (core::OnText, the source of TranslateMessage's WM_CHAR).
void KeyDown(HWND hwnd, WPARAM vk, const char* text = nullptr, uint64_t delayMs = 0);
// WM_KEYUP (WM_SYSKEYUP while Alt is held).
void KeyUp(HWND hwnd, WPARAM vk, uint64_t delayMs = 0);
// Any input message with explicit parameters (pt = the current pointer).
void Input(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t delayMs = 0);
// Text alone (core::OnText).
void Text(HWND hwnd, const char* utf8, uint64_t delayMs = 0);
// Keyboard focus went from hwnd to a window of another client.
void FocusLost(HWND hwnd, uint64_t delayMs = 0);
void FocusGained(HWND hwnd, uint64_t delayMs = 0);
// A message another process posted to one of our windows.
void ForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t delayMs = 0);
// Part of a window needs repainting (core::OnExpose).
void Expose(HWND hwnd, const RECT& rc, uint64_t delayMs = 0);
// Alt held (backend::AltDown) from now on; takes effect immediately.
void SetAltDown(bool down);
// Moves the pointer (root coordinates) without any event, as when the
// pointer was already somewhere at start.
void SetCursorPos(int x, int y);
// The position is unknown (CursorPos fails) until the next SetCursorPos or
// scripted mouse event, as under a Wayland compositor before the pointer
// first enters one of our surfaces.
void ForgetCursorPos();
POINT CursorPos();

// ------------------------------------------------------------- windows
// A window of "another process": IsWindow, GetParent, GetClientRect answer
// for it through the backend. parent null: top-level.
HWND CreateForeignWindow(int width, int height, HWND parent = nullptr, const char* className = nullptr,
                         const char* title = nullptr);
// The other process destroys its window: the backend forgets it and its
// native children (ours included) and calls core::OnNativeDestroyed for
// every one of ours below it (children first reach WM_DESTROY through the
// core). Takes effect immediately.
void DestroyForeignWindow(HWND hwnd);
// A foreign window changes size (core::OnResized for it). Immediate.
void ResizeForeignWindow(HWND hwnd, int width, int height);

// The native side of any window the backend knows (ours or foreign).
struct NativeWindow {
  HWND hwnd;
  HWND parent;
  RECT rect;  // relative to the parent (root for top-level)
  bool visible;
  bool foreign;
  bool glCapable;
  bool topmost;
  int pixelFormat;  // 0 until SetPixelFormat
  std::string className;
  std::string title;
};
// False when the backend does not know hwnd (never created or destroyed).
bool GetNativeWindow(HWND hwnd, NativeWindow* out);
std::vector<HWND> NativeWindows();  // creation order, live ones only

// ------------------------------------------------------------- display
// The connection: Open() fails with reason when unavailable.
void SetDisplayAvailable(bool available, const char* reason = "no display");
// The X server goes away: the next WaitForEvents returns false.
void LoseConnection();
void SetScreenRect(const RECT& rc);
void SetBitsPerPixel(int bpp);
// The resolution backend::DisplayDpi reports (96 after Reset).
void SetDisplayDpi(int dpi);

// ------------------------------------------------------------- GL
// No usable GL: ChooseNativePixelFormat returns 0.
void SetGLAvailable(bool available);
// SetNativePixelFormat fails (returns false) while set.
void SetPixelFormatFails(bool fails);
// CreateNativeGLContext returns null while set.
void SetContextCreationFails(bool fails);
int SwapCount(HWND hwnd);
int ChoosePixelFormatCalls();
// The descriptor the latest ChoosePixelFormat asked for (zeroed before any).
PIXELFORMATDESCRIPTOR LastRequestedPixelFormat();
int SetPixelFormatCalls();
// The context current on the thread (null when none) and its window.
void* CurrentContext();
HWND CurrentContextWindow();
int LiveContexts();  // created minus deleted

// ------------------------------------------------------------- drawing
struct Fill {
  HWND hwnd;
  RECT rc;
  COLORREF color;
};
const std::vector<Fill>& Fills();  // every FillNativeRect, in order
int FlushCount();

// ------------------------------------------------------------- cursor
bool CursorHidden(HWND hwnd);  // the last SetCursorHidden for hwnd

// ------------------------------------------------------------- cross-process
struct ForeignPost {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
const std::vector<ForeignPost>& ForeignPosts();  // PostForeignMessage log
void ClearForeignPosts();

// ------------------------------------------------------------- input method
// By default there is no input method (InputMethodOpen false, no contexts).
// SetInputMethodOpen(true, ctx) opens one and gives every window of ours,
// existing and later, the context ctx; InputContext reads a window's
// current context (what SetNativeInputContext left).
void SetInputMethodOpen(bool open, void* context = nullptr);
void* InputContext(HWND hwnd);

// ------------------------------------------------------------- focus and grab
HWND Foreground();  // what ForegroundNativeWindow answers
// Sets the foreground window without any event (for "another program is in
// front" set-ups). SetForegroundNativeWindow also lands here.
void SetForeground(HWND hwnd);
HWND Focused();  // the last FocusNativeWindow
// GrabInput fails while set.
void SetGrabFails(bool fails);
// What NoLockReason answers (null by default); GrabInput fails while set.
void SetNoLockReason(const char* reason);
HWND GrabWindow();  // null when nothing is grabbed
int GrabCalls();
int ReleaseCalls();

}  // namespace headless
