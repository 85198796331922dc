// session_packet_fuzzer.cpp - any bytes as a datagram of the Wayland session
// socket: ParsePacket refuses it with a reason or accepts a packet of the
// right size and kind, for a window, with a window message number.
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "session_packet.h"

namespace {

using namespace wayland::session;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "session_packet: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Packet p{};
  const char* why = "";
  if (!ParsePacket(data, size, &p, &why)) {
    if (!why || !*why) Broken("refused without a reason");
    return 0;
  }
  if (size != sizeof(Packet)) Broken("accepted a datagram of the wrong size");
  if (memcmp(&p, data, sizeof p) != 0) Broken("the packet read is not the bytes received");
  if (p.kind != kPosted && p.kind != kRaise) Broken("accepted an unknown kind");
  if (p.hwnd == 0) Broken("accepted a packet for no window");
  if (p.msg > 0xFFFF) Broken("accepted a message number above 0xFFFF");
  return 0;
}
