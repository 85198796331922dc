// x11_client_message.h - what a client message to one of our windows asks
// for: a window message posted by another process (our own message type,
// five 32-bit words: the message, then wParam and lParam in two halves
// each), or the window manager's close request. A pure function of the
// event's fields, so that the fuzz target runs it as the backend does.
//
// Any X client can send this event, so it is checked: our type with another
// format, a word that is no 32-bit value, or a message number above 0xFFFF
// (where no window message lives) is refused with the reason, for stderr.
#pragma once

#include <stdint.h>

namespace x11 {

struct ClientMessageFields {
  int format;
  unsigned long type;
  long data[5];  // as Xlib gives them: 32-bit values in longs
};

enum class ClientMessageKind { kNotOurs, kPosted, kClose, kMalformed };

struct ClientMessageRequest {
  ClientMessageKind kind = ClientMessageKind::kNotOurs;
  uint32_t msg = 0;
  uint64_t wParam = 0, lParam = 0;
  const char* why = "";  // kMalformed
};

inline ClientMessageRequest ParseClientMessage(const ClientMessageFields& e, unsigned long ourType,
                                               unsigned long protocols, unsigned long deleteWindow) {
  ClientMessageRequest r;
  auto refuse = [&](const char* reason) {
    r.kind = ClientMessageKind::kMalformed;
    r.why = reason;
    return r;
  };
  if (ourType != 0 && e.type == ourType) {
    if (e.format != 32) return refuse("a posted message whose format is not 32");
    uint32_t w[5];
    for (int i = 0; i < 5; ++i) {
      // Xlib widens each 32-bit word to a long, sign-extended or not.
      long v = e.data[i];
      if (v < -2147483648L || v > 4294967295L) return refuse("a word wider than 32 bits");
      w[i] = static_cast<uint32_t>(static_cast<uint64_t>(v));
    }
    if (w[0] > 0xFFFF) return refuse("a message number above 0xFFFF");
    r.kind = ClientMessageKind::kPosted;
    r.msg = w[0];
    r.wParam = static_cast<uint64_t>(w[1]) | (static_cast<uint64_t>(w[2]) << 32);
    r.lParam = static_cast<uint64_t>(w[3]) | (static_cast<uint64_t>(w[4]) << 32);
    return r;
  }
  if (protocols != 0 && e.type == protocols && e.format == 32 && deleteWindow != 0 &&
      static_cast<unsigned long>(e.data[0]) == deleteWindow)
    r.kind = ClientMessageKind::kClose;
  return r;
}

}  // namespace x11
