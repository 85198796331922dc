// password_changer.cpp - the "MPR.DLL" built-in module: the screen-saver
// password change.
//
// Implements: PwdChangePasswordA for the provider "SCRSAVE". Its dialog
// asks for the old password (only while one is set; it is checked first),
// the new one and its confirmation; Tab moves between the fields and Enter
// confirms. A wrong old password or a mismatch says so in a message box and
// changes nothing; the fields are emptied for another try. Success stores a
// fresh yescrypt hash in the registry (atomically, secret::StoreHash). An
// empty new password removes the screen-saver password, so the login
// password unlocks the screen again.
//
// Results: 0 on success, ERROR_CANCELLED when the user cancelled,
// ERROR_INVALID_PARAMETER for another provider (nothing is shown),
// ERROR_ACCESS_DENIED when the registry cannot be read or written.
//
// Lacks: network providers. Needs: the dialog manager, MessageBoxA,
// libcrypt (secret.cpp), the registry store.
#include <string>

#include "module_table.h"
#include "modules.h"
#include "registry_store.h"
#include "secret.h"
#include "secret_prompt.h"

namespace {

constexpr DWORD kErrorCancelled = 1223;
constexpr int kOldId = 200;
constexpr int kNewId = 201;
constexpr int kConfirmId = 202;
constexpr INT_PTR kEndedChanged = 1;
constexpr INT_PTR kEndedFailed = 3;
constexpr const char* kCaption = "Change Password";

struct Change {
  bool hasOld = false;
  std::string hash;
};

Change* g_change = nullptr;

void Say(HWND dlg, const char* text, UINT icon) { MessageBoxA(dlg, text, kCaption, MB_OK | icon); }

void ClearAll(HWND dlg) {
  if (g_change->hasOld) secret::ClearField(dlg, kOldId);
  secret::ClearField(dlg, kNewId);
  secret::ClearField(dlg, kConfirmId);
}

void Retry(HWND dlg, const char* text, int focusId) {
  ClearAll(dlg);
  Say(dlg, text, MB_ICONERROR);
  SetFocus(GetDlgItem(dlg, focusId));
}

void Confirm(HWND dlg) {
  const int first = g_change->hasOld ? kOldId : kNewId;
  if (g_change->hasOld) {
    secret::Buffer old;
    bool fits = secret::TakePassword(dlg, kOldId, &old);
    if (!fits || !secret::VerifyHash(old.c_str(), g_change->hash)) {
      Retry(dlg, "The old password is not correct. Nothing was changed.", first);
      return;
    }
  }
  secret::Buffer fresh, again;
  bool freshFits = secret::TakePassword(dlg, kNewId, &fresh);
  bool againFits = secret::TakePassword(dlg, kConfirmId, &again);
  if (!freshFits || !againFits) {
    Retry(dlg, "The new password is too long (at most 256 bytes). Nothing was changed.", first);
    return;
  }
  if (fresh.size() != again.size() || !secret::ConstantTimeEqual(fresh.c_str(), again.c_str())) {
    Retry(dlg, "The new password and its confirmation do not match. Nothing was changed.", first);
    return;
  }
  std::string hash, error;
  if (fresh.size() > 0 && !secret::HashPassword(fresh.c_str(), &hash)) {
    Say(dlg, "The new password could not be hashed. Nothing was changed.", MB_ICONERROR);
    EndDialog(dlg, kEndedFailed);
    return;
  }
  if (!secret::StoreHash(hash, &error)) {
    std::string text = "The password could not be saved: " + error;
    Say(dlg, text.c_str(), MB_ICONERROR);
    EndDialog(dlg, kEndedFailed);
    return;
  }
  Say(dlg,
      hash.empty() ? "The screen saver password has been removed; your login password unlocks the screen."
                   : "The screen saver password has been changed.",
      MB_ICONINFORMATION);
  EndDialog(dlg, kEndedChanged);
}

INT_PTR CALLBACK ChangeProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      for (int id : {kOldId, kNewId, kConfirmId})
        if (GetDlgItem(dlg, id)) secret::LimitPasswordField(dlg, id);
      SetFocus(GetDlgItem(dlg, g_change->hasOld ? kOldId : kNewId));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        Confirm(dlg);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ClearAll(dlg);
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

DWORD WINAPI PwdChangePasswordA(LPCSTR provider, HWND parent, DWORD, LPVOID) {
  if (!provider || !registry::NamesEqual(provider, "SCRSAVE")) return ERROR_INVALID_PARAMETER;
  if (g_change) return ERROR_INVALID_PARAMETER;  // one change at a time
  Change change;
  std::string error;
  secret::StoredHash stored = secret::ReadStoredHash(&change.hash, &error);
  if (stored == secret::StoredHash::kUnavailable) {
    std::string text = "The screen saver password cannot be changed: " + error;
    MessageBoxA(parent, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return ERROR_ACCESS_DENIED;
  }
  change.hasOld = stored == secret::StoredHash::kSet;

  // Rows of 18 dialog units; the old-password row only while one is set.
  const short rows = change.hasOld ? 3 : 2;
  secret::DialogTemplateBuilder t = secret::PromptTemplate(0, static_cast<short>(30 + rows * 18), kCaption);
  short y = 8;
  auto row = [&](const char* label, int id) {
    t.Add(WS_CHILD | WS_VISIBLE | SS_LEFT, 8, static_cast<short>(y + 2), 86, 10, 0xFFFF, secret::kStaticClass, label);
    secret::AddPasswordField(&t, 96, y, 116, static_cast<WORD>(id));
    y = static_cast<short>(y + 18);
  };
  if (change.hasOld) row("Old password", kOldId);
  row("New password", kNewId);
  row("Confirm new password", kConfirmId);
  secret::AddOkCancel(&t, y);

  g_change = &change;
  INT_PTR r = DialogBoxIndirectParamA(nullptr, t.Get(), parent, ChangeProc, 0);
  g_change = nullptr;
  if (r == kEndedChanged) return 0;
  if (r == 0) return kErrorCancelled;
  return ERROR_ACCESS_DENIED;
}

}  // namespace

namespace modules {

void RegisterPasswordChanger() {
  core::RegisterSystemModule("MPR.DLL", {{"PwdChangePasswordA", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&PwdChangePasswordA))}});
}

}  // namespace modules
