// lock_records.h - the checks of a record read from the lock channel, in
// either direction. Pure functions over the bytes received, so that the
// fuzz targets run them as the saver and the holder do.
//
// A record is accepted only when it has exactly the size of a Message, a
// kind that travels in that direction on that window system's channel, and
// fields its source could have produced: on X11 what an X server gives
// (keycodes 8-255, buttons 1-255, 16-bit coordinates, a window id of 29
// bits, grab bits that exist); on Wayland what the compositor gives the
// holder (xkb keycodes of evdev codes, evdev buttons, 16-bit layout
// coordinates) and the frames the saver hands over (a size, a row range
// within it). A record that carries a descriptor (SCM_RIGHTS) must be of a
// kind that carries one, and one of such a kind must have it. Anything else
// is refused with the reason, for a note on stderr; a refused record is
// never acted on.
#pragma once

#include <stddef.h>
#include <string.h>

#include "lock_channel.h"

namespace lockchannel {

enum class Direction { kToSaver, kToHolder };
enum class WindowSystem { kX11, kWayland };

// evdev codes (linux/input-event-codes.h): keys and buttons up to KEY_MAX,
// buttons from BTN_MISC.
inline constexpr uint32_t kEvdevMax = 0x2ff, kEvdevFirstButton = 0x100;
// A keymap is some tens of kilobytes; a frame's side is a 16-bit size.
inline constexpr uint32_t kMaxKeymapBytes = 16u << 20, kMaxFrameSide = 32767;

namespace detail {

inline bool Coordinate(int32_t v) { return v >= -32768 && v <= 32767; }

// Fields a kind does not use are zero, as the sender leaves them.
inline bool NoInput(const Message& m) {
  return m.detail == 0 && m.press == 0 && m.state == 0 && m.time == 0 && m.xRoot == 0 && m.yRoot == 0;
}

inline bool ParseWayland(const Message& m, bool toSaver, bool withFd, const char** why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return false;
  };
  const bool carriesFd = m.kind == kKeymap || m.kind == kFrame;
  if (withFd && !carriesFd) return refuse("a descriptor on a record that carries none");
  if (!withFd && carriesFd) return refuse("a keymap or frame without its descriptor");
  if (m.kind == kUnlock || m.kind == kShown || m.kind == kFrame) {
    if (toSaver) return refuse("a saver's record sent to the saver");
    if (m.window != 0 || m.held != 0) return refuse("a window or grab bits in a saver's record");
  } else if (!toSaver) {
    return refuse("a holder's record sent to the holder");
  } else if (m.window != 0) {
    return refuse("a window in a Wayland holder's record");
  }
  switch (m.kind) {
    case kReady:
      if (!NoInput(m)) return refuse("a record with input fields that its kind does not carry");
      if (m.held & ~(kKeyboard | kPointer | kSessionLock)) return refuse("grab bits that do not exist");
      return true;
    case kReleased:
      if (!NoInput(m) || m.held != 0) return refuse("a release with other fields set");
      return true;
    case kKey:
    case kButton:
    case kWheel:
      if (m.held != 0 || m.state != 0 || m.xRoot != 0 || m.yRoot != 0) return refuse("input with fields it does not carry");
      if (m.press > 1) return refuse("a press that is neither 0 nor 1");
      if (m.kind == kKey && (m.detail < 8 || m.detail > kEvdevMax + 8)) return refuse("a keycode outside the evdev codes");
      if (m.kind == kButton && (m.detail < kEvdevFirstButton || m.detail > kEvdevMax))
        return refuse("a button outside the evdev buttons");
      if (m.kind == kWheel && m.detail != 0) return refuse("a wheel step with a key or button");
      return true;
    case kMotion:
      if (m.held != 0 || m.detail != 0 || m.press != 0 || m.state != 0) return refuse("a motion with a key or button");
      if (!Coordinate(m.xRoot) || !Coordinate(m.yRoot)) return refuse("a pointer position outside the layout's range");
      return true;
    case kModifiers:
      // The xkb masks and group are the compositor's, any 32 bits.
      if (m.held != 0 || m.xRoot != 0 || m.yRoot != 0) return refuse("modifiers with a position or grab bits");
      return true;
    case kKeymap:
      if (m.held != 0 || m.press != 0 || m.state != 0 || m.time != 0 || m.xRoot != 0 || m.yRoot != 0)
        return refuse("a keymap with other fields set");
      if (m.detail == 0 || m.detail > kMaxKeymapBytes) return refuse("a keymap of no size or too large");
      return true;
    case kUnlock:
    case kShown:
      // The record that ends the lock, and the one that restacks: nothing
      // else may ride on them.
      if (!NoInput(m)) return refuse("an unlock or shown record with other fields set");
      return true;
    case kFrame:
      if (m.detail == 0 || m.detail > kMaxFrameSide || m.state == 0 || m.state > kMaxFrameSide)
        return refuse("a frame of no size or too large");
      if (!Coordinate(m.xRoot) || !Coordinate(m.yRoot)) return refuse("a frame's place outside the layout's range");
      if (m.press > m.time || m.time > m.state) return refuse("a frame's changed rows outside it");
      return true;
    default:
      return refuse("a record of unknown kind");
  }
}

}  // namespace detail

// withFd: the record came with a descriptor (only the Wayland channel
// carries any).
inline bool ParseRecord(const void* data, size_t size, Direction dir, Message* out, const char** why,
                        WindowSystem system = WindowSystem::kX11, bool withFd = false) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return false;
  };
  if (size != sizeof(Message)) return refuse("a record of the wrong size");
  Message m;
  memcpy(&m, data, sizeof m);
  const bool toSaver = dir == Direction::kToSaver;
  if (system == WindowSystem::kWayland) {
    if (!detail::ParseWayland(m, toSaver, withFd, why)) return false;
    *out = m;
    return true;
  }
  if (withFd) return refuse("a descriptor on the X11 channel, which carries none");
  auto coordinate = detail::Coordinate;
  const bool noInput = detail::NoInput(m);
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
