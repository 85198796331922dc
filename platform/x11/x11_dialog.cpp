// x11_dialog.cpp - window-manager hints for modal dialogs.
// Implements: backend::SetNativeDialogFrame: _MOTIF_WM_HINTS (decorations
//   border and title; functions move only: no close, resize, minimise or
//   maximise), _NET_WM_WINDOW_TYPE_DIALOG, WM_TRANSIENT_FOR the owner, and
//   WM_NORMAL_HINTS fixing position and size.
// Lacks: nothing the dialog manager asks for; window managers that ignore
//   Motif hints still show their own close box (its WM_DELETE_WINDOW then
//   reaches the dialog as WM_CLOSE, which a dialog turns into IDCANCEL).
// Needs: Xlib.
#include <X11/Xatom.h>

#include "x11_internal.h"

namespace x11 {

void SetNativeDialogFrame(HWND hwnd, HWND owner) {
  if (!x11::Ready()) return;
  x11::State& s = x11::S();
  Window w = x11::ToWindow(hwnd);
  if (x11::Find(w) == nullptr) return;

  // Motif hints: flags, functions, decorations, input mode, status.
  enum : unsigned long { kHintFunctions = 1, kHintDecorations = 2, kFuncMove = 4, kDecorBorder = 2, kDecorTitle = 8 };
  long motif[5] = {kHintFunctions | kHintDecorations, kFuncMove, kDecorBorder | kDecorTitle, 0, 0};
  Atom motifAtom = XInternAtom(s.dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(s.dpy, w, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);

  Atom type = XInternAtom(s.dpy, "_NET_WM_WINDOW_TYPE", False);
  Atom dialog = XInternAtom(s.dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(s.dpy, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);

  if (owner != nullptr) XSetTransientForHint(s.dpy, w, x11::ToWindow(owner));

  Window root;
  int x, y;
  unsigned width, height, border, depth;
  if (XGetGeometry(s.dpy, w, &root, &x, &y, &width, &height, &border, &depth)) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr) {
      hints->flags = PPosition | USPosition | PMinSize | PMaxSize;
      hints->x = x;
      hints->y = y;
      hints->min_width = hints->max_width = static_cast<int>(width);
      hints->min_height = hints->max_height = static_cast<int>(height);
      XSetWMNormalHints(s.dpy, w, hints);
      XFree(hints);
    }
  }
}

}  // namespace x11
