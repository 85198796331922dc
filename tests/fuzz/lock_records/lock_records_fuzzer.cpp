// lock_records_fuzzer.cpp - any bytes as a record of the lock channel, in
// either direction (the first byte chooses): ParseRecord refuses it with a
// reason or accepts a record of the right size and a kind of that
// direction, and the one record that ends the lock is accepted only in its
// exact form.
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
  ++data;
  --size;
  Message m{};
  const char* why = "";
  if (!ParseRecord(data, size, dir, &m, &why)) {
    if (!why || !*why) Broken("refused without a reason");
    return 0;
  }
  if (size != sizeof(Message)) Broken("accepted a record of the wrong size");
  if (memcmp(&m, data, sizeof m) != 0) Broken("the record read is not the bytes received");
  if (dir == Direction::kToHolder) {
    if (m.kind != kUnlock) Broken("the holder accepted something other than kUnlock");
    Message unlock{};
    unlock.kind = kUnlock;
    if (memcmp(&m, &unlock, sizeof m) != 0) Broken("an unlock record with other fields accepted");
  } else {
    if (m.kind == kUnlock) Broken("the saver accepted kUnlock");
    if (m.kind == kKey && (m.detail < 8 || m.detail > 255)) Broken("a keycode outside 8-255 accepted");
    if (m.press > 1) Broken("a press other than 0 or 1 accepted");
  }
  return 0;
}
