// select_rules.cpp - see select_rules.h.
#include "select_rules.h"

#include <string.h>

namespace select_rules {
namespace {

// The first byte of the command line that is not a separator, lower case;
// 0 when there is none.
char ModeLetter(const char* tail) {
  for (const char* p = tail; *p; ++p) {
    if (*p == ' ' || *p == '-' || *p == '/') continue;
    return (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  return 0;
}

}  // namespace

Decision Decide(const char* forced, const char* saverTail) {
  Decision d;
  if (forced && *forced) {
    if (strcmp(forced, "x11") == 0) {
      d.pick = Pick::kX11;
    } else if (strcmp(forced, "wayland") == 0) {
      d.pick = Pick::kWayland;
    } else {
      d.error = std::string("KERAUNEL_BACKEND='") + forced + "' is neither x11 nor wayland";
      return d;
    }
    d.forced = true;
  }
  // Every other mode (the full-screen saver, the dialogs, the password
  // change) follows the setting or the session.
  if (saverTail) {
    switch (ModeLetter(saverTail)) {
      case 'p':
      case 'l':
        return Decision{Pick::kX11, false, ""};
      default:
        break;
    }
  }
  return d;
}

}  // namespace select_rules
