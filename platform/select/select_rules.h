// select_rules.h - which window system a program asks for, from its
// environment and command line (no connection is made here).
//
// Implements: the decision select.cpp acts on. Lacks: whether the chosen
// system can be had (select.cpp tries it). Needs: nothing but its inputs.
#pragma once

#include <string>

namespace select_rules {

enum class Pick {
  kX11,      // X11 only
  kWayland,  // Wayland only
  kAuto,     // Wayland when $WAYLAND_DISPLAY reaches a compositor with the layer shell or xdg-shell, else X11
};

struct Decision {
  Pick pick = Pick::kAuto;
  bool forced = false;  // $KERAUNEL_BACKEND named it: not having it ends the program with 255
  std::string error;    // non-empty: the setting is not understood (one line for stderr)
};

// forced: $KERAUNEL_BACKEND (null or empty when unset). saverTail: the
// saver's command line after the program name, or null for programs that
// are not the saver (keraunel-msg, tools), which take the automatic choice.
// The saver's first mode letter is found as the saver's own scanner finds
// it: /p and /l always use X11 (a preview host's window is an X window);
// every other mode (/s, the configuration dialog, no arguments, /a)
// follows the setting or the automatic choice.
Decision Decide(const char* forced, const char* saverTail);

}  // namespace select_rules
