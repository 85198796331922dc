// wayland_dialog.h - dialog windows on Wayland, for the rest of the backend.
//
// Dialogs and message boxes are the backend's second kind of window, kept
// apart from the full-screen saver's (State::windows): a top-level dialog
// is an xdg-shell toplevel; one shown while the saver's surfaces exist is a
// subsurface of the saver's surface on an output, so it is above the saver
// and its keys come through the saver's keyboard focus. Child windows (the
// controls) are rectangles of their top-level's buffer.
//
// The rest of the backend calls these where a handle or a surface may be a
// dialog's; each returns false (or null) for anything else.
#pragma once

#include <wayland-client.h>

#include <vector>

#include "backend.h"

struct xdg_wm_base;

namespace wayland {

bool IsDialog(HWND hwnd);
// The compositor's xdg_wm_base (null without one): the saver's surfaces use
// it where there is no layer shell.
xdg_wm_base* WmBase();
// A window the saver's code does not make (anything but a top-level
// WS_POPUP | WS_EX_TOPMOST); null on failure.
HWND CreateDialogWindow(const backend::NativeWindowParams& params);
void DestroyDialogWindow(HWND hwnd);
void ShowDialogWindow(HWND hwnd, bool visible);
void SetDialogTitle(HWND hwnd, const char* title);
void MoveDialogWindow(HWND hwnd, int x, int y, int width, int height);
bool DialogClientRect(HWND hwnd, RECT* rc);
bool DialogScreenRect(HWND hwnd, RECT* rc);
HWND DialogParent(HWND hwnd);
HWND FindDialogWindow(const char* className, const char* title);

// Globals a dialog uses (xdg_wm_base, xdg-decoration, the input inhibitor).
bool BindDialogGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
void ReleaseDialogGlobals();
// Commits every dialog drawn in since its last commit; before the backend
// waits, so each paint reaches the screen. At a look that does not wait
// (paintsDone false), a dialog with a paint still to come in it waits for
// that paint: its frame would show it half drawn.
void CommitDialogs(bool paintsDone);

// Input. A dialog shown over the saver takes the keys that reach the
// saver's surfaces; the pointer over a dialog's surface goes to the
// dialog's window (or control) under it.
HWND DialogOfSurface(wl_surface* surface);  // a top-level dialog's surface: its window
HWND KeyTarget(HWND focus);                 // the window that gets a key meant for focus
bool DialogPointerEnter(wl_surface* surface, uint32_t serial, wl_fixed_t sx, wl_fixed_t sy);
bool DialogPointerLeave(wl_surface* surface);
bool DialogPointerMotion(wl_fixed_t sx, wl_fixed_t sy);
bool DialogPointerButton(uint32_t button, bool down);
bool DialogForwardedMotion(int x, int y);  // the lock holder's pointer over a dialog over the saver

}  // namespace wayland

namespace wayland {

// For the drawing functions (wayland_text.cpp): where a window's pixels
// are. The canvas is its top-level's, XRGB8888; visible lists the parts of
// the canvas the window may draw on (its rectangle inside its ancestors',
// less its children and the siblings stacked above it), as X clips a
// window's drawing; origin is the window's client (0, 0) on the canvas.
struct DrawTarget {
  uint32_t* pixels = nullptr;
  int stride = 0;  // in pixels
  int width = 0, height = 0;
  POINT origin{};
  std::vector<RECT> visible;
};
bool DialogDrawTarget(HWND hwnd, DrawTarget* out);
void DialogDrawn(HWND hwnd);  // the canvas changed: commit it before the next wait

}  // namespace wayland
