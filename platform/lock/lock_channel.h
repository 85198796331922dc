// lock_channel.h - the private channel between the saver and its grab
// holder (keraunel-lock): one record per message over a SOCK_SEQPACKET
// socketpair that the saver creates and the holder inherits at exec. No
// other client can write to it, unlike X events, which any client can send.
#pragma once

#include <stdint.h>

namespace lockchannel {

// The holder finds its end of the channel at this descriptor.
inline constexpr int kHolderFd = 3;
// The root property (type WINDOW) naming the cover while a holder runs:
// the cover lives in the composite overlay, which XQueryTree on the root
// does not list, so a second saver (or a tool) finds the locked saver's
// windows through it.
inline constexpr const char* kCoverProperty = "_KERAUNEL_LOCK_COVER";

enum Kind : uint32_t {
  // holder -> saver
  kReady = 1,     // window: the cover the saver's windows live in; held: kKeyboard | kPointer
  kHeld = 2,      // held changed (a grab was lost or taken again)
  kKey = 3,       // detail: keycode; press: 1 or 0
  kButton = 4,    // detail: button; press: 1 or 0
  kMotion = 5,
  kReleased = 6,  // answer to kUnlock: grabs and cover are gone
  // holder -> saver on Wayland, where the holder's surfaces take the seat's
  // input. There kKey's detail is the xkb keycode (evdev code + 8),
  // kButton's the evdev button code, and kMotion's xRoot, yRoot are in the
  // compositor's layout coordinates.
  kModifiers = 7,  // xkb state: detail depressed, state latched, time locked, press group
  kKeymap = 8,     // the keyboard's xkb keymap: a file descriptor (SCM_RIGHTS), detail its size
  kWheel = 9,      // a vertical wheel step: press 1 away from the user, 0 towards
  // saver -> holder
  kUnlock = 16,   // the right password was typed: let go and end
  kShown = 17,    // Wayland: a surface of the saver's has its first buffer (the holder goes under it)
  // Wayland under the session lock, where only the holder's lock surfaces
  // are shown: one output's new frame, XRGB8888 rows of width * 4 bytes in
  // a file descriptor (SCM_RIGHTS). detail, state: width, height; xRoot,
  // yRoot: the output's place in the layout; press, time: the first row
  // that changed and the row after the last.
  kFrame = 18,
};

enum Held : uint32_t {
  kKeyboard = 1,
  kPointer = 2,
  kSessionLock = 4,  // Wayland: the compositor's session lock (the saver sends kFrame)
};

struct Message {
  uint32_t kind;
  uint32_t window;  // kReady
  uint32_t held;    // kReady, kHeld
  uint32_t detail;  // keycode or button
  uint32_t press;
  uint32_t state;   // the X modifier and button state
  uint32_t time;    // the server's timestamp
  int32_t xRoot, yRoot;
};

}  // namespace lockchannel
