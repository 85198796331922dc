// shell_fixture.h - common set-up for the shell's unit tests on the
// headless platform: fresh platform and shell state, test windows, and
// what a test can observe (posted messages, DefWindowProcA calls, cursor).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "headless.h"
#include "inspect.h"
#include "platform_test_support.h"
#include "shell.h"

// A stand-in module's export, as GetProcAddress hands it out.
template <typename Fn>
FARPROC AsFarProc(Fn* fn) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { SetPlatformFamily9x(false); }

  void Fresh(bool win9x = false) {
    headless::Reset();
    saverState = SaverState{};
    SetPlatformFamily9x(win9x);
    saverState.isWin9x = win9x;
    core::inspect::LogDefWindowProc(true);
    classRegistered = false;
  }

  // A window whose own procedure is proc; the tests call the shell's
  // procedures on it directly.
  HWND MakeWindow(HWND parent = nullptr, WNDPROC proc = DefWindowProcA) {
    if (!classRegistered) {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "ShellTestWindow";
      EXPECT_NE(RegisterClassA(&wc), 0);
      classRegistered = true;
    }
    DWORD style = parent ? (WS_CHILD | WS_VISIBLE) : (WS_POPUP | WS_VISIBLE);
    HWND hwnd = CreateWindowExA(0, "ShellTestWindow", "test", style, 0, 0, 100, 100, parent, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }

  // Messages of that number posted to hwnd and still queued.
  static int Posted(HWND hwnd, UINT msg) {
    int n = 0;
    for (const MSG& m : core::inspect::QueueSnapshot()) n += m.hwnd == hwnd && m.message == msg;
    return n;
  }
  // DefWindowProcA calls for hwnd with that message since the log was cleared.
  static int DefProcCalls(HWND hwnd, UINT msg) {
    int n = 0;
    for (const auto& [w, m] : core::inspect::DefWindowProcLog()) n += w == hwnd && m == msg;
    return n;
  }
  static void ClearDefProcLog() { core::inspect::LogDefWindowProc(true); }

  // Shows the arrow, so that a later SetCursor(NULL) is visible.
  static void ShowArrow() { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }

  bool classRegistered = false;
};
