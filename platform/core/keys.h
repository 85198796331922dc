// keys.h - keyboard input as Windows reports it, from keysyms (X11 and
// xkbcommon number keysyms alike), for every backend with a keyboard.
#pragma once

#include <stdint.h>

#include "win32.h"

namespace core {

// The virtual key of a key from its unshifted keysym (0xFF when Windows has
// none); `extended` tells whether Windows marks the key as an extended one
// (lParam bit 24).
WPARAM VirtualKeyOfKeysym(uint32_t sym, bool* extended);
bool IsAltKeysym(uint32_t sym);

struct KeyMessage {
  UINT msg;       // WM_KEYDOWN/UP or WM_SYSKEYDOWN/UP
  WPARAM vk;
  LPARAM lParam;  // repeat count 1, scan code, extended, context, previous state, transition
  bool altDown;   // Alt held after this key
};
// A key going down (repeat: it was down already) or up. scanCode is the
// evdev key code (X keycode - 8, Wayland's key); altHeld: Alt was held
// before the key. Alt itself, anything while Alt is held, and F10 are system keys.
KeyMessage MakeKeyMessage(uint32_t baseKeysym, unsigned scanCode, bool down, bool repeat, bool altHeld);

}  // namespace core
