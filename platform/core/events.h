// events.h - how a backend hands native events to the platform core.
//
// The backend calls these from inside backend::WaitForEvents/PollEvents.
// The core turns them into queued input, update regions and messages.
#pragma once

#include "win32.h"

namespace core {

// A mouse or keyboard message for one of our windows (WM_MOUSEMOVE,
// WM_xBUTTONDOWN/UP, WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP). The core sends
// WM_SETCURSOR before each mouse message and queues the input in order.
// pt is the pointer in root coordinates at the time of the event.
void OnInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt);

// Text typed while a key went down, for TranslateMessage's WM_CHAR
// (UTF-8 bytes, as the ANSI code page is UTF-8).
void OnText(HWND hwnd, const char* utf8);

// Part of a window needs repainting (shown or exposed): adds to its update
// region, with erase.
void OnExpose(HWND hwnd, const RECT& rc);

// The native window changed size (also for foreign parents of our children).
void OnResized(HWND hwnd, int width, int height);

// The native window is gone, whoever destroyed it. The core runs WM_DESTROY
// for ours (and for our children of a foreign window that went away).
void OnNativeDestroyed(HWND hwnd);

// Keyboard focus went to a window of another client.
void OnFocusLost(HWND hwnd);
void OnFocusGained(HWND hwnd);

// The keyboard or pointer grab of the screen lock was lost (another client
// or the server broke it); the next password prompt asks for it again and
// says the screen is not locked while it cannot be had.
void OnInputGrabLost();

// Whether the password was typed since the screen was locked: only then may
// the end of the lock let the grab holder go. Any other end (the saver's
// window destroyed by another client, a loop ended some other way) leaves
// the screen locked.
bool UnlockVerified();

// An event another client made (X11's XSendEvent): false while the screen
// is locked, when only the user's own input and the server's own notices
// count; the refusal is said once per kind ("key", "button", "motion",
// "window") on stderr.
bool AdmitSyntheticInput(const char* kind);

// Whether a WM_PAINT is still to come for the window or one of its
// descendants (shown, with an update region). A backend that shows a
// window's drawing a whole frame at a time waits for it, so that no frame
// shows the window half painted (a dialog's face without its text).
bool PaintDueIn(HWND top);

// A message posted by another process to one of our windows.
void OnForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace core
