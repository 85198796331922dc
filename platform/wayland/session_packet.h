// session_packet.h - one datagram of the session socket (a message posted
// by another process of the session, or a request to raise a window), and
// its checks. A pure function over the bytes received, so that the fuzz
// target runs it as the backend does.
//
// A datagram is accepted only with exactly the packet's size, a known kind,
// the padding zero, a window handle, and for a raise request no message.
// Anything else is refused with the reason, for a note on stderr.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace wayland::session {

struct Packet {
  uint32_t kind;  // kPosted or kRaise
  uint32_t hwnd;
  uint32_t msg;
  uint32_t pad;
  uint64_t wParam;
  uint64_t lParam;
};

inline constexpr uint32_t kPosted = 0;  // a posted message
inline constexpr uint32_t kRaise = 1;   // raise the window (a second saver bringing the first to the front)

inline bool ParsePacket(const void* data, size_t size, Packet* out, const char** why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return false;
  };
  if (size != sizeof(Packet)) return refuse("a datagram of the wrong size");
  Packet p;
  memcpy(&p, data, sizeof p);
  if (p.kind != kPosted && p.kind != kRaise) return refuse("a datagram of unknown kind");
  if (p.pad != 0) return refuse("padding that is not zero");
  if (p.hwnd == 0) return refuse("no window");
  // Window messages end at 0xFFFF (the registered ones are the last).
  if (p.kind == kPosted && p.msg > 0xFFFF) return refuse("a message number above 0xFFFF");
  if (p.kind == kRaise && (p.msg != 0 || p.wParam != 0 || p.lParam != 0)) return refuse("a raise request with a message");
  *out = p;
  return true;
}

}  // namespace wayland::session
