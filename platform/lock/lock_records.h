// lock_records.h - the checks of a record read from the lock channel, in
// either direction. Pure functions over the bytes received, so that the
// fuzz targets run them as the saver and the holder do.
//
// A record is accepted only when it has exactly the size of a Message, a
// kind that travels in that direction, and fields that an X server could
// have produced (keycodes 8-255, buttons 1-255, 16-bit coordinates, a window
// id of 29 bits, grab bits that exist). Anything else is refused with the
// reason, for a note on stderr; a refused record is never acted on.
#pragma once

#include <stddef.h>
#include <string.h>

#include "lock_channel.h"

namespace lockchannel {

enum class Direction { kToSaver, kToHolder };

inline bool ParseRecord(const void* data, size_t size, Direction dir, Message* out, const char** why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return false;
  };
  if (size != sizeof(Message)) return refuse("a record of the wrong size");
  Message m;
  memcpy(&m, data, sizeof m);
  const bool toSaver = dir == Direction::kToSaver;
  auto coordinate = [](int32_t v) { return v >= -32768 && v <= 32767; };
  // Fields a kind does not use are zero, as the sender leaves them.
  const bool noInput = m.detail == 0 && m.press == 0 && m.state == 0 && m.time == 0 && m.xRoot == 0 && m.yRoot == 0;
  switch (m.kind) {
    case kReady:
    case kHeld:
    case kReleased:
      if (!toSaver) return refuse("a holder's record sent to the holder");
      if (!noInput) return refuse("a record with input fields that its kind does not carry");
      if (m.held & ~(kKeyboard | kPointer)) return refuse("grab bits that do not exist");
      if (m.kind == kReady && (m.window == 0 || (m.window >> 29) != 0)) return refuse("a cover that is no window");
      if (m.kind != kReady && m.window != 0) return refuse("a window in a record that carries none");
      if (m.kind == kReleased && m.held != 0) return refuse("grab bits in a release");
      break;
    case kKey:
    case kButton:
    case kMotion:
      if (!toSaver) return refuse("input sent to the holder");
      if (m.window != 0 || m.held != 0) return refuse("input with a window or grab bits");
      if (m.press > 1) return refuse("a press that is neither 0 nor 1");
      if (m.state > 0xFFFF) return refuse("a modifier state wider than 16 bits");
      if (!coordinate(m.xRoot) || !coordinate(m.yRoot)) return refuse("a pointer position outside the screen's range");
      if (m.kind == kKey && (m.detail < 8 || m.detail > 255)) return refuse("a keycode outside 8-255");
      if (m.kind == kButton && (m.detail < 1 || m.detail > 255)) return refuse("a button outside 1-255");
      if (m.kind == kMotion && (m.detail != 0 || m.press != 0)) return refuse("a motion with a key or button");
      break;
    case kUnlock:
      if (toSaver) return refuse("a saver's record sent to the saver");
      // The one record that ends the lock: nothing else may ride on it.
      if (!noInput || m.window != 0 || m.held != 0) return refuse("an unlock record with other fields set");
      break;
    default:
      return refuse("a record of unknown kind");
  }
  *out = m;
  return true;
}

}  // namespace lockchannel
