// password.cpp - password protection on the 95/98 family: the provider's
// loading and unloading, the screen-saver-running notice, and the check that
// runs before the saver window may close.
#include "entry_point.h"
#include "shell.h"

namespace {

// Close requests this soon after the end of a prompt are refused unprompted.
const DWORD kVerifyThrottleMs = 200;

}  // namespace

void LoadPasswordProvider(void) {
  if (!saverState.isWin9x) return;
  if (saverState.passwordModule != NULL) UnloadPasswordProvider();

  HKEY key;
  if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key) != ERROR_SUCCESS) return;
  // Read as four raw bytes whatever the value's type; a shorter value leaves
  // the rest of the buffer zero.
  BYTE value[4] = {0, 0, 0, 0};
  DWORD size = sizeof value;
  if (RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, value, &size) == ERROR_SUCCESS &&
      (value[0] | value[1] | value[2] | value[3]) != 0) {
    saverState.passwordModule = LoadLibraryA("PASSWORD.CPL");
    if (saverState.passwordModule != NULL) {
      saverState.verifyPassword =
          EntryPoint<VerifyScreenSavePwdProc>(GetProcAddress(saverState.passwordModule, "VerifyScreenSavePwd"));
      if (saverState.verifyPassword != NULL) {
        SetSaverRunning(TRUE);
      } else {
        UnloadPasswordProvider();  // a provider without its entry point is no provider
      }
    }
  }
  RegCloseKey(key);
}

void UnloadPasswordProvider(void) {
  if (!saverState.isWin9x || saverState.passwordModule == NULL) return;
  FreeLibrary(saverState.passwordModule);
  saverState.passwordModule = NULL;
  // The system was told a saver runs only when the entry point was found.
  if (saverState.verifyPassword != NULL) {
    saverState.verifyPassword = NULL;
    SetSaverRunning(FALSE);
  }
}

void SetSaverRunning(BOOL flag) {
  if (!saverState.isWin9x) return;
  BOOL copy = flag;  // the system may write to it; it is not read back
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, static_cast<UINT>(flag), &copy, 0);
}

BOOL VerifyBeforeClose(HWND hwnd) {
  // A close request while the prompt is up (or after the close was allowed)
  // is refused without a second prompt.
  if (saverState.verifying || saverState.closeAllowed) return 0;
  if (saverState.verifyPassword == NULL) {
    saverState.closeAllowed = 1;
    return 1;
  }

  DWORD now = GetTickCount();
  if (saverState.lastVerifyTick != 0xFFFFFFFF && ElapsedTicks(saverState.lastVerifyTick, now) < kVerifyThrottleMs) {
    return 0;
  }

  saverState.verifying = 1;
  // Drop up to two frame ticks already queued, so the prompt starts at once.
  MSG pending;
  PeekMessageA(&pending, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD);
  PeekMessageA(&pending, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD);
  LRESULT answer = SendMessageA(hwnd, WM_APP, 0, 0);
  // The answer is kept as given; one whose non-zero bits all lie above the
  // low 32 still counts as yes rather than truncating to a refusal.
  saverState.closeAllowed = static_cast<BOOL>(answer);
  if (answer != 0 && saverState.closeAllowed == 0) saverState.closeAllowed = 1;
  saverState.verifying = 0;
  if (answer == 0) SetCursor(NULL);
  saverState.lastVerifyTick = GetTickCount();
  return saverState.closeAllowed;
}

DWORD ElapsedTicks(DWORD from, DWORD to) {
  return to - from;
}
