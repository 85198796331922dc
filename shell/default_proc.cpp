// default_proc.cpp - the last link of the saver window's chain before
// DefWindowProcA: close verification, the verify-password message, the
// dismissal rules and the AutoPlay answer.
#include "shell.h"

namespace {

void RequestClose(HWND hwnd) {
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

DWORD Distance(LONG a, LONG b) {
  return a >= b ? static_cast<DWORD>(a) - static_cast<DWORD>(b) : static_cast<DWORD>(b) - static_cast<DWORD>(a);
}

// Closes once the cursor is more than mouseThreshold pixels (|dx| + |dy|)
// from the origin; smaller moves add up against the same origin.
void TestMouseThreshold(HWND hwnd) {
  POINT p;
  if (!GetCursorPos(&p)) return;  // no position, no decision
  if (!saverState.savedCursorKnown) {
    // The first position learnt: the pointer has stood there since the
    // saver started, as far as anybody can tell.
    saverState.savedCursor = p;
    saverState.savedCursorKnown = TRUE;
    return;
  }
  // Summed in 64 bits so that two huge distances cannot wrap to a small one.
  unsigned long long distance = static_cast<unsigned long long>(Distance(p.x, saverState.savedCursor.x)) +
                                Distance(p.y, saverState.savedCursor.y);
  if (distance > saverState.mouseThreshold) {
    RequestClose(hwnd);
    saverState.savedCursor = p;
  }
}

// The dismissal rules; true when the message is answered here (with *result).
bool ApplyDismissalRules(HWND hwnd, UINT msg, WPARAM wParam, LRESULT* result) {
  switch (msg) {
    case WM_SHOWWINDOW:
      if (wParam != 0) SetCursor(NULL);
      return false;
    case WM_ACTIVATEAPP:
      if (wParam == 0) RequestClose(hwnd);
      return false;
    case WM_SETCURSOR:
      SetCursor(NULL);
      *result = 1;
      return true;
    case WM_POWER:
      if (wParam == PWR_CRITICALRESUME) RequestClose(hwnd);
      return false;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_POWERBROADCAST:
      RequestClose(hwnd);
      return false;
    case WM_MOUSEMOVE:
      TestMouseThreshold(hwnd);
      return false;
    default:
      return false;
  }
}

}  // namespace

LRESULT CALLBACK SaverDefaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // In preview mode, and once closing is allowed, only the tail applies.
  if (!saverState.isPreview && !saverState.closeAllowed) {
    if (msg == WM_CLOSE) {
      if (saverState.isWin9x && !VerifyBeforeClose(hwnd)) {
        // Refused: measure further movement from where the cursor is now.
        POINT cursor;
        if (GetCursorPos(&cursor)) {
          saverState.savedCursor = cursor;
          saverState.savedCursorKnown = TRUE;
        }
        return 0;
      }
    } else if (msg == WM_APP) {
      // The verify-password message: the provider's verdict, 1 without one.
      if (saverState.isWin9x) return saverState.verifyPassword != NULL ? saverState.verifyPassword(hwnd) : 1;
    } else if (!saverState.verifying) {
      LRESULT result = 0;
      if (ApplyDismissalRules(hwnd, msg, wParam, &result)) return result;
    }
  }

  // The AutoPlay query: refuse AutoPlay while a password provider guards the
  // screen, and end the saver in every case. Message 0 never counts.
  if (saverState.autoPlayMessage != 0 && msg == saverState.autoPlayMessage) {
    RequestClose(hwnd);
    return saverState.verifyPassword != NULL ? 1 : 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
