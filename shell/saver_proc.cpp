// saver_proc.cpp - the saver window class's procedure, first link of the
// chain SaverWindowProc -> StormSceneProc -> SaverDefaultProc -> DefWindowProcA.
#include "scene.h"
#include "entry_point.h"
#include "shell.h"

namespace {

// Hides the cursor over the full-screen saver; a preview leaves it alone.
void HideCursorUnlessPreview() {
  if (!saverState.isPreview) SetCursor(NULL);
}

// In preview mode help requests belong to the host: post them to the parent,
// carrying the parent's own handle.
LRESULT ForwardToHost(HWND hwnd, UINT msg, LPARAM lParam) {
  HWND parent = GetParent(hwnd);
  if (parent != NULL && IsWindow(parent)) PostMessageA(parent, msg, reinterpret_cast<WPARAM>(parent), lParam);
  return 1;
}

}  // namespace

LRESULT CALLBACK SaverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      // The input method is only looked up among loaded modules, never loaded.
      saverState.imeModule = GetModuleHandleA("IMM32.DLL");
      if (saverState.imeModule != NULL) {
        saverState.imeAssociate =
            EntryPoint<ImmAssociateContextProc>(GetProcAddress(saverState.imeModule, "ImmAssociateContext"));
      }
      if (saverState.imeAssociate != NULL) saverState.savedImeContext = saverState.imeAssociate(hwnd, NULL);
      // An unreadable position leaves the origin to the first position
      // read later (the mouse threshold test).
      POINT cursor;
      if (GetCursorPos(&cursor)) {
        saverState.savedCursor = cursor;
        saverState.savedCursorKnown = TRUE;
      }
      HideCursorUnlessPreview();
      break;
    }
    case WM_DESTROY:
      if (saverState.imeModule != NULL && saverState.imeAssociate != NULL && saverState.savedImeContext != NULL) {
        saverState.imeAssociate(hwnd, saverState.savedImeContext);
      }
      PostQuitMessage(0);
      break;
    case WM_SETTEXT:
      return 0;
    case WM_PAINT:
      if (saverState.closeAllowed) return DefWindowProcA(hwnd, msg, wParam, lParam);
      HideCursorUnlessPreview();
      break;
    case WM_HELP:
    case WM_CONTEXTMENU:
      if (saverState.isPreview) return ForwardToHost(hwnd, msg, lParam);
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (saverState.closeAllowed) return DefWindowProcA(hwnd, msg, wParam, lParam);
      break;
    case WM_SYSCOMMAND:
      // The whole wParam is compared: a command with low bits set passes.
      if (!saverState.isPreview && (wParam == SC_NEXTWINDOW || wParam == SC_PREVWINDOW || wParam == SC_SCREENSAVE)) {
        return 0;
      }
      break;
    case WM_TIMER:
      if (saverState.closeAllowed) return 0;
      Sleep(0);
      break;
    default:
      break;
  }
  return StormSceneProc(hwnd, msg, wParam, lParam);
}
