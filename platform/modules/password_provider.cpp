// password_provider.cpp - the "PASSWORD.CPL" built-in module: the password
// prompt of the screen lock.
//
// Implements: VerifyScreenSavePwd(hwnd). It shows a modal prompt (a dialog
// of the platform's manager, from an in-memory template, override-redirect
// above the saver, focus in a masked edit field) and answers non-zero only
// for the right password: the screen-saver password when a hash is stored
// (secret.h), else the user's login password through PAM. A wrong password
// shows "Wrong password" for a moment and answers 0; Esc, or a prompt left
// alone for 30 s, answers 0 without a note. The dialog's modal loop keeps
// dispatching to every window of the thread, so the saver keeps drawing.
//
// When the keyboard and pointer grab could not be had, the saver is not a
// lock, and the prompt says so ("the screen is NOT locked"); each prompt
// tries the grab again. Where no grab could lock the screen at all (X11
// under XWayland) it names why. The password is still required to close the saver:
// failing to lock never turns into closing without a password.
//
// The module does not load while no password can be checked (no stored
// hash and no PAM service): the saver then runs unprotected and says so.
//
// Lacks: password hints, a change-password button. Needs: the dialog
// manager, libcrypt and libpam (secret.cpp).
#include <stdio.h>

#include <string>

#include "module_table.h"
#include "modules.h"
#include "secret.h"
#include "secret_prompt.h"
#include "state.h"

namespace {

constexpr int kEditId = 100;
constexpr int kNoteId = 101;
constexpr UINT_PTR kNoteTimer = 1;
constexpr UINT_PTR kIdleTimer = 2;
constexpr UINT kNoteMs = 1500;
constexpr UINT kIdleMs = 30000;

constexpr const char* kCaption = "Unlock Screen";
constexpr const char* kAsk = "The screen is locked. Type your password to unlock it.";
// The sentence when the grab is not in force, with why.
std::string AskUnlocked() {
  const char* why = backend::NoLockReason();
  return std::string("The screen is NOT locked (") + (why ? why : "the keyboard could not be grabbed") +
         "). Type your password to close the screen saver.";
}

struct Prompt {
  secret::UnlockCheck check;
  bool noting = false;  // the wrong-password note is up; the answer is 0
};

Prompt* g_prompt = nullptr;  // the prompt on the screen; one at a time

void ShowNote(HWND dlg, const char* text) {
  g_prompt->noting = true;
  SetDlgItemTextA(dlg, kNoteId, text);
  EnableWindow(GetDlgItem(dlg, kEditId), FALSE);
  KillTimer(dlg, kIdleTimer);
  SetTimer(dlg, kNoteTimer, kNoteMs, nullptr);
}

INT_PTR CALLBACK PromptProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      secret::LimitPasswordField(dlg, kEditId);
      SetTimer(dlg, kIdleTimer, kIdleMs, nullptr);
      SetFocus(GetDlgItem(dlg, kEditId));
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE) {
        SetTimer(dlg, kIdleTimer, kIdleMs, nullptr);  // typing restarts the idle time
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK) {
        if (g_prompt->noting) return TRUE;
        secret::Buffer password;
        if (!secret::TakePassword(dlg, kEditId, &password)) {
          ShowNote(dlg, "Password too long");
        } else if (secret::CheckUnlockPassword(g_prompt->check, password)) {
          EndDialog(dlg, 1);
        } else {
          ShowNote(dlg, "Wrong password");
        }
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        if (!g_prompt->noting) {
          secret::ClearField(dlg, kEditId);
          EndDialog(dlg, 0);
        }
        return TRUE;
      }
      return FALSE;
    case WM_TIMER:
      if (wParam == kNoteTimer || wParam == kIdleTimer) {
        KillTimer(dlg, kNoteTimer);
        KillTimer(dlg, kIdleTimer);
        secret::ClearField(dlg, kEditId);
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Whether SPI_SETSCREENSAVERRUNNING's grab is in force; asks for it again
// when it is not (a menu or another locker may have let go since).
bool Locked() {
  core::State& s = core::St();
  if (s.saverRunning && !s.grabWindow) core::TryGrab();
  return s.grabWindow != nullptr;
}

BOOL WINAPI VerifyScreenSavePwd(HWND hwnd) {
  if (g_prompt) return FALSE;  // a nested request while the prompt is up
  Prompt prompt;
  prompt.check = secret::LoadUnlockCheck();
  bool locked = Locked();

  secret::DialogTemplateBuilder t = secret::PromptTemplate(WS_EX_TOPMOST, 78, kCaption);
  const std::string unlocked = locked ? std::string() : AskUnlocked();
  t.Add(WS_CHILD | WS_VISIBLE | SS_LEFT, 8, 6, 204, 20, 0xFFFF, secret::kStaticClass,
        locked ? kAsk : unlocked.c_str());
  t.Add(WS_CHILD | WS_VISIBLE | SS_LEFT, 8, 30, 40, 10, 0xFFFF, secret::kStaticClass, "&Password:");
  secret::AddPasswordField(&t, 50, 28, 162, kEditId);
  t.Add(WS_CHILD | WS_VISIBLE | SS_LEFT, 8, 44, 204, 10, kNoteId, secret::kStaticClass,
        prompt.check.CanCheck() ? ""
                                            : "No password can be checked: set one with the A option (no PAM service).");
  secret::AddOkCancel(&t, 58);

  g_prompt = &prompt;
  INT_PTR r = DialogBoxIndirectParamA(nullptr, t.Get(), hwnd, PromptProc, 0);
  g_prompt = nullptr;
  if (r == 1) core::St().unlockVerified = true;  // lets the end of the lock release the grab holder
  return r == 1 ? TRUE : FALSE;
}

// The provider loads only when a password can be checked: a lock that no
// password opens would shut the user out of the session. Without it the
// saver runs unprotected, as on the NT family, and ends on a key or a move.
bool ProviderAvailable() {
  if (secret::LoadUnlockCheck().CanCheck()) return true;
  fprintf(stderr,
          "keraunel: no password can be checked (no screen-saver password is set, and there is no PAM service %s): "
          "the screen is NOT locked; set a password with the A option\n",
          secret::PamServiceFile().c_str());
  return false;
}

}  // namespace

namespace modules {

void RegisterPasswordProvider() {
  core::RegisterSystemModule(
      "PASSWORD.CPL",
      {{"VerifyScreenSavePwd", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&VerifyScreenSavePwd))}},
      ProviderAvailable);
}

}  // namespace modules
