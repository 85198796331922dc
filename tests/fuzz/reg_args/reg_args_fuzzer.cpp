// reg_args_fuzzer.cpp - any argument list for keraunel-reg: ParseRegArgs and
// the value an add would write (AddValueData).
//
// A refused command line always has a message; an accepted one names a key
// below HKEY_CURRENT_USER that the registry can hold, carries only the
// switches its verb allows, and an add's data is exactly what /t and /d say:
// four bytes for REG_DWORD, one a pair of hex digits for REG_BINARY, the
// text and its NUL for REG_SZ.
#include <stdlib.h>

#include <cstdio>

#include "../argv_from_bytes.h"
#include "reg_args.h"
#include "registry_store.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "reg_args: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArgv a("keraunel-reg", data, size);
  RegCommand c;
  std::string error;
  bool syntax = false;
  if (!ParseRegArgs(a.argc(), a.argv.data(), &c, &error, &syntax)) {
    if (error.empty()) Broken("refused without a message");
    return 0;
  }
  if (c.help) return 0;
  if (!c.path.empty() && !registry::ValidKeyPath(c.path)) Broken("a key path the registry cannot hold");
  const RegOptions& o = c.options;
  if (c.verb != RegVerb::kAdd && (o.type || o.data)) Broken("/t or /d accepted outside add");
  if (c.verb == RegVerb::kQuery && o.force) Broken("/f accepted with query");
  if (c.verb != RegVerb::kAdd) return 0;

  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (!AddValueData(o, &type, &bytes, &error)) {
    if (error.empty()) Broken("bad data refused without a message");
    return 0;
  }
  std::string text = o.data.value_or("");
  switch (type) {
    case kRegDword:
      if (bytes.size() != 4) Broken("REG_DWORD data is not four bytes");
      break;
    case kRegBinary:
      if (bytes.size() * 2 != text.size()) Broken("REG_BINARY data is not one byte per two digits");
      break;
    case kRegSz:
      if (bytes.size() != text.size() + 1 || bytes.back() != 0) Broken("REG_SZ data is not the text and its NUL");
      break;
    default:
      Broken("a type /t does not offer");
  }
  return 0;
}
