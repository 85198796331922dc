// state.h - the platform core's process-wide state (internal to platform/core).
//
// One thread, no locks: every Win32 call and every backend callback runs on
// the thread of the message loop.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "inspect.h"
#include "window_table.h"

namespace core {

// Every backend call of the core goes through BACKEND(fn)(args...), which
// counts it per kind for the performance guard (inspect.h).
void CountBackendCall(inspect::BackendCall kind);
#define BACKEND(fn) (::core::CountBackendCall(::core::inspect::BackendCall::fn), ::backend::fn)

struct QueuedMessage {
  MSG msg{};
  bool setCursorSent = false;  // mouse input: WM_SETCURSOR already sent
  std::string text;            // key input: the text it typed
};

struct TimerRecord {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT periodMs = 0;
  uint64_t dueMs = 0;
  TIMERPROC proc = nullptr;
};

struct DeviceContext {
  HWND hwnd = nullptr;  // null: the screen
  bool own = false;     // the CS_OWNDC DC of hwnd
};

struct GLContext {
  void* native = nullptr;
  HWND hwnd = nullptr;
};

struct State {
  // display
  bool displayTried = false;
  bool displayOpen = false;
  bool connectionLost = false;

  // classes and windows
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> order;  // creation order
  HWND focus = nullptr;
  HWND active = nullptr;    // our active top-level window
  bool appActive = false;

  // queue
  std::deque<QueuedMessage> posted;
  std::deque<QueuedMessage> input;
  bool quitPosted = false;
  int quitCode = 0;
  POINT lastPointer{};
  MSG lastKey{};            // the last key message retrieved, for TranslateMessage
  std::string lastKeyText;
  bool lastKeyValid = false;

  // timers
  std::vector<TimerRecord> timers;
  UINT_PTR nextThreadTimer = 0x7F00;

  // painting, DCs, GL
  std::map<HDC, DeviceContext> dcs;
  uintptr_t nextDC = 0x10000;
  std::map<HGLRC, GLContext> contexts;
  HGLRC currentContext = nullptr;
  HDC currentDC = nullptr;
  int pixelFormatCount = -1;  // DescribePixelFormat's maximum, probed once
  HWND eraseWindow = nullptr;  // BeginPaint's erase in progress
  RECT eraseRect{};

  // cursor
  bool cursorHidden = false;
  HCURSOR cursor = reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10003));  // the arrow

  // process services
  bool saverRunning = false;
  bool unlockVerified = false;  // the password prompt answered yes since the lock began
  HWND grabWindow = nullptr;
  bool faultInProgress = false;  // the fault bridge handed a processor fault to the filter
  bool tickOffsetRead = false;
  uint64_t tickOffset = 0;
  bool familyWarned = false;
  std::map<std::string, UINT> messageNames;
  std::set<std::string> foreignRefusalsSaid;  // kinds of refused foreign messages already on stderr

  // inspection
  int sleepCalls = 0;
  DWORD lastSleepMs = 0;
  int cursorPosCalls = 0;
  bool logDefProc = false;
  std::vector<std::pair<HWND, UINT>> defProcLog;
  uint64_t backendCalls[static_cast<int>(inspect::BackendCall::Count_)] = {};
};

State& St();
// Fresh state (the headless backend's Reset): records are dropped without
// messages or backend calls.
void ResetState();
// Opens the backend connection once; false when there is no display.
bool EnsureDisplay();

// ---- shared between the core's files
std::string Lower(const std::string& s);
bool IsOurs(HWND hwnd);
// Runs the destruction of hwnd and its children: WM_DESTROY to the window,
// then its children, WM_NCDESTROY children first; timers, DCs and queued
// messages for them go. nativeGone: the native windows are already gone.
void DestroyTree(HWND hwnd, bool nativeGone);
// Shows or hides one of our windows with the messages Windows sends.
void SetVisible(HWND hwnd, bool visible, bool activate);
// Our children of a foreign window fill its client area: moves and sizes
// them to its new width and height.
void FitChildrenToForeignParent(HWND parent, int width, int height);
void Activate(HWND top);
void Deactivate();
void Invalidate(Window& w, const RECT* rc, bool erase);
void DropWindowState(HWND hwnd);  // queue, timers, DCs of a dying window
void ApplyCursorTo(Window& w);    // the process's cursor state on w
void TryGrab();                   // SPI_SETSCREENSAVERRUNNING's grab
// Lets the lock go (backend::ReleaseInput), except while a processor fault
// is being handled: a crash must leave the screen locked.
void ReleaseLock();
POINT ClientToScreenPoint(HWND hwnd, POINT pt);
DWORD TickNow();
// The class brush's colour; false for no brush / NULL_BRUSH.
bool BrushColor(HBRUSH brush, COLORREF* color);
void SetLastErrorCode(DWORD code);
void ResetFaultFilter();  // fault.cpp: the top-level filter back to none

}  // namespace core
