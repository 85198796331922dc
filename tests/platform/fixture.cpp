/*
 * Gives a platform test a reset headless platform and two window classes sharing one procedure,
 * which appends each message to a global list before the hook or DefWindowProcA answers it. SetUp
 * has to run before Make, which names the classes registered there. Drain dispatches queued
 * messages into that procedure, and MessagesOf then picks a window's entries from the list.
 */
#include "fixture.h"

std::vector<Received> g_received;
std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_hook;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_received.push_back({hwnd, msg, wParam, lParam});
  if (g_hook) {
    if (std::optional<LRESULT> r = g_hook(hwnd, msg, wParam, lParam)) return *r;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void PlatformTest::SetUp() {
  headless::Reset();
  g_received.clear();
  g_hook = nullptr;
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "TestClass";
  ASSERT_NE(RegisterClassA(&wc), 0);
  wc.style = CS_OWNDC;
  wc.lpszClassName = "TestOwnDC";
  ASSERT_NE(RegisterClassA(&wc), 0);
}

// A hook may capture a test's locals by reference, so it must not stay set once they are gone.
void PlatformTest::TearDown() { g_hook = nullptr; }

HWND PlatformTest::Make(DWORD style, HWND parent, int width, int height, bool ownDC) {
  return CreateWindowExA(0, ownDC ? "TestOwnDC" : "TestClass", "test", style, 0, 0, width, height, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

std::vector<UINT> PlatformTest::MessagesOf(HWND hwnd) const {
  std::vector<UINT> out;
  for (const Received& r : g_received)
    if (!hwnd || r.hwnd == hwnd) out.push_back(r.msg);
  return out;
}

std::vector<UINT> PlatformTest::Drain(HWND filter) {
  std::vector<UINT> out;
  MSG msg;
  while (PeekMessageA(&msg, filter, 0, 0, PM_REMOVE)) {
    out.push_back(msg.message);
    // WM_QUIT belongs to no window, so it is noted but not dispatched.
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (out.size() > 100) break;  // a message that never goes away
  }
  return out;
}
