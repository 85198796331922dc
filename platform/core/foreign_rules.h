// foreign_rules.h - which messages another process may post to our windows
// while the screen is locked.
//
// Any X client can send our client message, and any process of the user
// can write to the Wayland session socket, so while the saver runs as a
// lock (SPI_SETSCREENSAVERRUNNING set) a posted message must never end it
// without the password. Messages that close the saver reach the procedures,
// whose close verification asks for the password as it does for a key; the
// harmless ones (the AutoPlay query and other registered messages, power and
// activation messages, the saver's system commands) keep working; the rest
// (WM_QUIT, WM_DESTROY, WM_NCDESTROY, posted input that would type into the
// prompt, timers and pointers in parameters...) is refused.
#pragma once

#include "win32.h"

namespace core {

struct ForeignRule {
  bool deliver;
  // What the message is, for the refusal note on stderr (one note per kind).
  const char* kind;
};

// The rule for one posted message while the screen is locked (a pure
// table; without a lock every foreign message is delivered).
ForeignRule LockedForeignRule(UINT msg, WPARAM wParam);

// The rule for a posted message whose parameters would be addresses in the
// sending process (a text, a structure, a timer procedure): meaningless in
// ours, and dangerous to follow, so refused with or without a lock, as
// Windows refuses to post such messages between processes.
ForeignRule PointerForeignRule(UINT msg, LPARAM lParam);

// True when a message from another process may be posted to our window now:
// never when PointerForeignRule refuses it; else always without a lock, and
// by LockedForeignRule with one. A refusal is said once per kind on stderr.
bool AdmitForeignMessage(UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace core
