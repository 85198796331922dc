// client_message_fuzzer.cpp - any client message another X client could
// send to our window (format, type, five words): ParseClientMessage takes
// it for a posted message, a close request, not ours, or refuses it with a
// reason; a posted message keeps its words, and while the screen is locked
// the table never lets one through that would end the saver unverified.
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "foreign_rules.h"
#include "win32.h"
#include "x11_client_message.h"

namespace {

using namespace x11;

constexpr unsigned long kOurs = 301, kProtocols = 302, kDelete = 303;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "client_message: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + 5 * sizeof(long)) return 0;
  ClientMessageFields f{};
  const int formats[] = {8, 16, 32, static_cast<int8_t>(data[0])};
  f.format = formats[data[0] & 3];
  const unsigned long types[] = {kOurs, kProtocols, kDelete, data[1]};
  f.type = types[data[1] & 3];
  memcpy(f.data, data + 2, sizeof f.data);
  ClientMessageRequest r = ParseClientMessage(f, kOurs, kProtocols, kDelete);
  switch (r.kind) {
    case ClientMessageKind::kMalformed:
      if (!r.why || !*r.why) Broken("refused without a reason");
      if (f.type != kOurs) Broken("refused a message that is not ours");
      break;
    case ClientMessageKind::kClose:
      if (f.type != kProtocols || static_cast<unsigned long>(f.data[0]) != kDelete) Broken("a close nobody asked for");
      break;
    case ClientMessageKind::kNotOurs:
      if (f.type == kOurs) Broken("our own message type taken for another");
      break;
    case ClientMessageKind::kPosted: {
      if (f.type != kOurs || f.format != 32) Broken("posted from another type or format");
      if (r.msg > 0xFFFF) Broken("a message number above 0xFFFF accepted");
      if (r.msg != static_cast<uint32_t>(f.data[0]) || static_cast<uint32_t>(r.wParam) != static_cast<uint32_t>(f.data[1]) ||
          static_cast<uint32_t>(r.wParam >> 32) != static_cast<uint32_t>(f.data[2]) ||
          static_cast<uint32_t>(r.lParam) != static_cast<uint32_t>(f.data[3]) ||
          static_cast<uint32_t>(r.lParam >> 32) != static_cast<uint32_t>(f.data[4]))
        Broken("the words posted are not the words received");
      core::ForeignRule rule = core::LockedForeignRule(r.msg, static_cast<WPARAM>(r.wParam));
      bool ends = r.msg == WM_QUIT || r.msg == WM_DESTROY || r.msg == WM_NCDESTROY || r.msg == WM_TIMER ||
                  (r.msg >= WM_KEYDOWN && r.msg <= 0x0109) || (r.msg >= WM_MOUSEMOVE && r.msg <= 0x020E);
      if (ends && rule.deliver) Broken("a message that bypasses the password is delivered while locked");
      if (!rule.kind || !*rule.kind) Broken("a rule without a kind");
      break;
    }
  }
  return 0;
}
