// real_input.h - which input events the grab holder takes as the user's.
//
// Any client can send a key, button or motion event to any window with
// XSendEvent; the server marks it (send_event). Only input the server
// itself delivered under our grab counts: keys and buttons reach the
// cover, the grab window (owner_events False), whatever is under the
// pointer. XTest input is delivered by the server as real input.
#pragma once

#include <X11/Xlib.h>

namespace lockholder {

inline bool IsInputEvent(const XEvent& ev) {
  return ev.type == KeyPress || ev.type == KeyRelease || ev.type == ButtonPress || ev.type == ButtonRelease ||
         ev.type == MotionNotify;
}

inline bool IsRealInput(const XEvent& ev, Window cover) {
  return IsInputEvent(ev) && !ev.xany.send_event && ev.xany.window == cover;
}

}  // namespace lockholder
