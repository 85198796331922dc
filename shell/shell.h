// shell.h - the screen-saver shell: its state and the procedures other folders call.
#pragma once

#include "win32.h"

// The shell's process-wide state; zero at process start except where noted.
struct SaverState;  // defined in full below by the shell
extern SaverState saverState;

// The saver window class's procedure: first link of the chain.
LRESULT CALLBACK SaverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Last link before DefWindowProcA: dismissal, close verification, AutoPlay.
LRESULT CALLBACK SaverDefaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Entry points looked up by name in system modules.
typedef BOOL(WINAPI* VerifyScreenSavePwdProc)(HWND);
typedef DWORD(WINAPI* PwdChangePasswordAProc)(LPCSTR, HWND, DWORD, LPVOID);
typedef HIMC(WINAPI* ImmAssociateContextProc)(HWND, HIMC);

struct SaverState {
  // Start-up.
  HINSTANCE instance;
  BOOL isWin9x;
  // Saver window.
  BOOL isPreview;
  UINT autoPlayMessage;  // "QueryCancelAutoPlay" on the 95/98 family, else 0
  HWND saverWindow;
  // Saver window procedure and dismissal.
  POINT savedCursor;  // origin of the mouse dead zone
  // savedCursor was read. Where the position could not be read at creation
  // (a Wayland compositor tells it only when the pointer enters the saver),
  // the first position read later becomes the origin.
  BOOL savedCursorKnown;
  HMODULE imeModule;
  ImmAssociateContextProc imeAssociate;
  HIMC savedImeContext;
  UINT mouseThreshold = 4;  // dead zone in pixels (sum of |dx| and |dy|)
  // Password protection.
  HMODULE passwordModule;
  VerifyScreenSavePwdProc verifyPassword;
  BOOL closeAllowed;  // once non-zero, never cleared
  BOOL verifying;     // 1 while the password prompt is up
  DWORD lastVerifyTick = 0xFFFFFFFF;  // all ones: no prompt yet
};

// Exit code of a run whose processor fault was caught by the fault guard.
// The other codes are 0 (saver, preview, password change), 42 (configuration
// dialog) and -1 (unrecognised or refused mode); 70 is none of them and is
// the conventional "internal software error" status.
#define FAULT_GUARD_EXIT_CODE 70

// ---------------------------------------------------------------- start-up
// The GUI entry; ignores its arguments and never returns.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
// Reads the command line, runs one mode and ends the process with its code.
[[noreturn]] void RunSaverProcess(void);
// Skips the program's name and the blanks after it: the tail the scan reads.
LPCSTR CommandTail(LPCSTR commandLine);
// Records instance and platform family, scans the tail, runs one mode.
INT SaverMain(HINSTANCE instance, LPCSTR tail);
// An unsigned decimal window handle, modulo 2^32; 0 without a leading digit.
DWORD ParseWindowHandle(LPCSTR text);
// The P and L options: a preview inside the live window the text names.
INT StartPreview(LPCSTR text);

// ---------------------------------------------------------------- saver window
// Full screen for a null parent, else a preview filling parent's client area.
INT RunSaverWindow(HWND parent);

// ---------------------------------------------------------------- password
void LoadPasswordProvider(void);
void UnloadPasswordProvider(void);
void SetSaverRunning(BOOL flag);
// Non-zero when the window may close now; 0 when the close is refused.
BOOL VerifyBeforeClose(HWND hwnd);
// to - from modulo 2^32.
DWORD ElapsedTicks(DWORD from, DWORD to);

// ---------------------------------------------------------------- configuration
INT ShowConfigBox(HWND parent);
BOOL RegisterConfigClasses(HINSTANCE instance);
INT_PTR CALLBACK ScreenSaverConfigureDialog(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The A option: the password change under the window the text names.
INT StartPasswordChange(LPCSTR text);
void ChangeSaverPassword(HWND parent);
