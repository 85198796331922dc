// config.cpp - the two modes that draw nothing: the configuration dialog
// and the password change.
#include "entry_point.h"
#include "resource_ids.h"
#include "shell.h"

namespace {

// What the configuration dialog gives back when it is closed.
const INT_PTR kConfigDialogResult = 42;

}  // namespace

INT ShowConfigBox(HWND parent) {
  if (!RegisterConfigClasses(saverState.instance)) return 0;
  return static_cast<INT>(
      DialogBoxParamA(saverState.instance, MAKEINTRESOURCEA(IDD_CONFIG), parent, ScreenSaverConfigureDialog, 0));
}

BOOL RegisterConfigClasses(HINSTANCE) {
  // The dialog uses only standard controls; there is nothing to register.
  return TRUE;
}

INT_PTR CALLBACK ScreenSaverConfigureDialog(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_COMMAND) return FALSE;
  // Only the identifier counts, not the notification code above it. Esc's
  // IDCANCEL is answered and ignored: the dialog closes through Enter or Exit.
  WORD id = LOWORD(wParam);
  if (id == IDOK || id == IDC_EXIT_BUTTON) EndDialog(dialog, kConfigDialogResult);
  return TRUE;
}

INT StartPasswordChange(LPCSTR text) {
  HWND parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(ParseWindowHandle(text)));
  if (parent == NULL || !IsWindow(parent)) parent = GetForegroundWindow();
  ChangeSaverPassword(parent);
  return 0;
}

void ChangeSaverPassword(HWND parent) {
  HMODULE module = LoadLibraryA("MPR.DLL");
  if (module == NULL) return;
  PwdChangePasswordAProc change = EntryPoint<PwdChangePasswordAProc>(GetProcAddress(module, "PwdChangePasswordA"));
  if (change != NULL) change("SCRSAVE", parent, 0, 0);  // its own result is not ours to report
  FreeLibrary(module);
}
