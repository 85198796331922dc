// lock_records_fuzzer.cpp - any bytes as a record of the lock channel, in
// either direction, on the X11 or the Wayland channel, with or without a
// descriptor (the first byte's bits 0, 1 and 2 choose): ParseRecord refuses
// it with a reason or accepts a record of the right size and a kind of that
// direction, a descriptor only on the kinds that carry one, and the one
// record that ends the lock only in its exact form.
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "lock_records.h"

namespace {

using namespace lockchannel;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "lock_records: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Direction dir = data[0] & 1 ? Direction::kToHolder : Direction::kToSaver;
  const WindowSystem system = data[0] & 2 ? WindowSystem::kWayland : WindowSystem::kX11;
  const bool withFd = (data[0] & 4) != 0;
  ++data;
  --size;
  Message m{};
  const char* why = "";
  if (!ParseRecord(data, size, dir, &m, &why, system, withFd)) {
    if (!why || !*why) Broken("refused without a reason");
    return 0;
  }
  if (size != sizeof(Message)) Broken("accepted a record of the wrong size");
  if (memcmp(&m, data, sizeof m) != 0) Broken("the record read is not the bytes received");
  const bool carriesFd = m.kind == kKeymap || m.kind == kFrame;
  if (withFd != (system == WindowSystem::kWayland && carriesFd)) Broken("a descriptor accepted on the wrong record");
  if (dir == Direction::kToHolder) {
    if (m.kind == kUnlock || m.kind == kShown) {
      Message exact{};
      exact.kind = m.kind;
      if (memcmp(&m, &exact, sizeof m) != 0) Broken("an unlock or shown record with other fields accepted");
    } else if (system == WindowSystem::kX11 || m.kind != kFrame) {
      Broken("the holder accepted something other than kUnlock, kShown or kFrame");
    } else if (m.detail == 0 || m.state == 0 || m.press > m.time || m.time > m.state) {
      Broken("a frame with its changed rows outside it accepted");
    }
    if (system == WindowSystem::kX11 && m.kind != kUnlock) Broken("the X11 holder accepted something other than kUnlock");
  } else {
    if (m.kind == kShown || m.kind == kFrame) Broken("the saver accepted a saver's record");
    if (m.kind == kUnlock) Broken("the saver accepted kUnlock");
    const uint32_t maxKey = system == WindowSystem::kX11 ? 255 : kEvdevMax + 8;
    if (m.kind == kKey && (m.detail < 8 || m.detail > maxKey)) Broken("a keycode outside the source's range accepted");
    // On Wayland kModifiers carries the xkb group where the others carry a press.
    if (m.press > 1 && (system == WindowSystem::kX11 || m.kind != kModifiers)) Broken("a press other than 0 or 1 accepted");
  }
  return 0;
}
