// inspect.h - read-only views of the platform core's state, for tests.
//
// Nothing here changes behaviour; the counters are cheap enough to stay on in
// every build (benchmarks read the backend call counts).
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "win32.h"

namespace core::inspect {

// SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING) state.
bool ScreenSaverRunning();

// Sleep and GetCursorPos calls since the last reset (Reset clears them).
int SleepCalls();
DWORD LastSleepMs();
int GetCursorPosCalls();

// DefWindowProcA call log: off by default; turning it on clears it.
void LogDefWindowProc(bool on);
std::vector<std::pair<HWND, UINT>> DefWindowProcLog();

// Live timers, in the order they were set.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT periodMs;
  uint64_t dueMs;  // backend::NowMs() value of the next tick
  bool pending;    // a WM_TIMER for it has been made and not yet retrieved
};
std::vector<Timer> Timers();

// Messages waiting in the queue, in retrieval order: posted ones, then input.
// WM_PAINT and WM_TIMER are made on retrieval and so never appear here.
std::vector<MSG> QueueSnapshot();

// Our live windows, in creation order.
std::vector<HWND> Windows();

// Backend calls made by the core, per kind.
enum class BackendCall {
  Open,
  NowMs,
  WaitForEvents,
  PollEvents,
  CreateNativeWindow,
  DestroyNativeWindow,
  ShowNativeWindow,
  SetNativeTitle,
  MoveNativeWindow,
  RaiseNativeWindow,
  IsNativeWindow,
  NativeParent,
  NativeClientRect,
  NativeScreenRect,
  FindNativeWindow,
  ForegroundNativeWindow,
  SetForegroundNativeWindow,
  FocusNativeWindow,
  PostForeignMessage,
  RegisterMessageName,
  CursorPos,
  SetCursorHidden,
  GrabInput,
  ReleaseInput,
  AltDown,
  ScreenRect,
  ScreenBitsPerPixel,
  FillNativeRect,
  FlushNative,
  ChooseNativePixelFormat,
  DescribeNativePixelFormat,
  SetNativePixelFormat,
  CreateNativeGLContext,
  MakeNativeGLCurrent,
  DeleteNativeGLContext,
  SwapNativeBuffers,
  NativeBackBufferAge,
  Count_  // number of kinds
};
uint64_t BackendCalls(BackendCall kind);
uint64_t TotalBackendCalls();
void ResetCounters();  // backend call counts, Sleep and GetCursorPos counts

}  // namespace core::inspect
