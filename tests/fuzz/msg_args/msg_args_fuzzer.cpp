// msg_args_fuzzer.cpp - any argument list for keraunel-msg: ParseMsgArgs
// either refuses it with a problem to print or makes one well-formed
// request: a single target (a non-zero handle, or a class and/or title), a
// message number or a non-empty registered name, and both parameters.
#include <stdlib.h>

#include <cstdio>

#include "../argv_from_bytes.h"
#include "msg_args.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "msg_args: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArgv a("keraunel-msg", data, size);
  MsgRequest req;
  std::string problem, detail;
  if (!ParseMsgArgs(a.argc(), a.argv.data(), &req, &problem, &detail)) {
    if (problem.empty()) Broken("refused without a problem to print");
    return 0;
  }
  if (req.help) return 0;
  bool byName = req.className || req.title;
  if (req.window.has_value() == byName) Broken("not exactly one kind of target");
  if (req.window && *req.window == 0) Broken("window handle 0 accepted");
  if (req.registered && req.registered->empty()) Broken("empty registered name accepted");
  return 0;
}
