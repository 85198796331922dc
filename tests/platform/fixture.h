// fixture.h - a fresh headless platform per test and a window procedure
// that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "headless.h"
#include "inspect.h"
#include "win32.h"

struct Received {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Every message RecordingProc saw, in order.
extern std::vector<Received> g_received;
// When set and it returns a value, RecordingProc returns that value instead
// of calling DefWindowProcA.
extern std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_hook;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A window of class "TestClass" (RecordingProc, black brush; classStyle
  // adds CS_OWNDC etc. through a second class "TestOwnDC").
  HWND Make(DWORD style = WS_POPUP | WS_VISIBLE, HWND parent = nullptr, int width = 200, int height = 100,
            bool ownDC = false);
  // Messages of g_received for hwnd (all windows when null).
  std::vector<UINT> MessagesOf(HWND hwnd = nullptr) const;
  // Retrieves with PeekMessageA(PM_REMOVE) and dispatches until the queue
  // is empty; returns the retrieved message numbers.
  std::vector<UINT> Drain(HWND filter = nullptr);
};
