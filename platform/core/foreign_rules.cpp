// foreign_rules.cpp - the table of foreign messages a locked saver takes.
#include "foreign_rules.h"

#include <stdio.h>

#include "events.h"
#include "state.h"

namespace core {

ForeignRule LockedForeignRule(UINT msg, WPARAM wParam) {
  // Registered messages (the AutoPlay query among them): the saver's
  // procedures act only on the AutoPlay query, with a close request that is
  // verified; any other one reaches DefWindowProcA, which does nothing.
  if (msg >= 0xC000 && msg <= 0xFFFF) return {true, "registered message"};
  switch (msg) {
    case WM_NULL:
    case WM_CLOSE:            // the close verification asks for the password
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP:      // deactivation makes a (verified) close request
    case WM_POWER:
    case WM_POWERBROADCAST:   // likewise
    case WM_HELP:
    case WM_CONTEXTMENU:
    case WM_APP:              // the verify-password message: shows the prompt, closes nothing
      return {true, "harmless message"};
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:        // DefWindowProcA makes it WM_CLOSE, which is verified
        case SC_SCREENSAVE:   // the saver refuses these three itself
        case SC_NEXTWINDOW:
        case SC_PREVWINDOW:
          return {true, "system command"};
        default:
          return {false, "WM_SYSCOMMAND (a command other than close and the saver's)"};
      }
    case WM_QUIT: return {false, "WM_QUIT"};
    case WM_DESTROY: return {false, "WM_DESTROY"};
    case WM_NCDESTROY: return {false, "WM_NCDESTROY"};
    case WM_TIMER: return {false, "WM_TIMER"};
    default:
      break;
  }
  // Input only counts when the user typed it: a posted key or character
  // would type into the password prompt.
  const UINT kKeyLast = 0x0109, kMouseLast = 0x020E;  // the key and mouse message ranges
  if ((msg >= WM_KEYDOWN && msg <= kKeyLast) || (msg >= WM_MOUSEMOVE && msg <= kMouseLast))
    return {false, "posted input"};
  return {false, "other message"};
}

ForeignRule PointerForeignRule(UINT msg, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETMINMAXINFO:
    case WM_NCCALCSIZE:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_NOTIFY:
      return {false, "a message whose parameter is an address in the sender"};
    case WM_TIMER:
      // A timer procedure's address: DispatchMessageA would call it.
      if (lParam) return {false, "WM_TIMER with a procedure address"};
      break;
    default:
      break;
  }
  return {true, ""};
}

bool AdmitForeignMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  ForeignRule rule = PointerForeignRule(msg, lParam);
  if (rule.deliver) {
    if (!St().saverRunning) return true;
    rule = LockedForeignRule(msg, wParam);
  }
  if (rule.deliver) return true;
  if (St().foreignRefusalsSaid.insert(rule.kind).second) {
    fprintf(stderr,
            "keraunel: refused %s (message 0x%04x) from another process%s\n", rule.kind,
            static_cast<unsigned>(msg),
            St().saverRunning ? ": the screen is locked and only the password ends it" : "");
  }
  return false;
}

bool AdmitSyntheticInput(const char* kind) {
  if (!St().saverRunning) return true;
  if (St().foreignRefusalsSaid.insert(std::string("synthetic ") + kind).second) {
    fprintf(stderr,
            "keraunel: refused a synthetic %s event (sent by another client): the screen is locked and only "
            "the user's own input counts\n",
            kind);
  }
  return false;
}

}  // namespace core
