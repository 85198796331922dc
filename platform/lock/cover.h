// cover.h - the grab holder's hold on the screen: a black cover over the
// whole screen, above everything another client can show, and the keyboard
// and pointer grabs on it, taken again whenever they are lost.
#pragma once

#include <X11/Xlib.h>

#include <stdint.h>

namespace lockholder {

struct Cover {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  Window window = 0;    // the cover; the saver's windows are its children
  Window overlay = 0;   // the composite overlay window the cover lives in, 0 without Composite
  int width = 0, height = 0;
  uint32_t held = 0;    // lockchannel::kKeyboard | kPointer
  int randrEvent = -1;  // RandR's first event code, -1 without it
};

// Creates, maps and raises the cover and tries the grabs for up to
// retryMs. False only when no cover could be made.
bool OpenCover(Cover* c, int retryMs);
// Grabs what is not held (or, with recheck, asks again for what is: the
// server answers GrabSuccess for a grab we still hold). Returns held.
uint32_t Grab(Cover* c, bool recheck);
// Handles an event for the hold: a grab lost (focus and crossing events in
// grab modes), a window shown above the cover, a window put in the
// overlay, a screen change, a saver window to keep in the save-set. True
// when the held grabs may have changed (the caller grabs again).
bool HandleCoverEvent(Cover* c, XEvent& ev);
// Ungrabs and destroys the cover; the overlay is given back.
void CloseCover(Cover* c);

}  // namespace lockholder
