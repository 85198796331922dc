// msg_args.h - keraunel-msg's command line, parsed without touching the
// display, so it can be tested and fuzzed on its own.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

struct MsgRequest {
  bool help = false;  // -h/--help: print the usage and stop
  bool verbose = false;
  std::optional<std::string> display;     // --display NAME
  std::optional<uint32_t> window;         // --window HANDLE, non-zero
  std::optional<std::string> className;   // --class NAME
  std::optional<std::string> title;       // --title TEXT
  std::optional<std::string> registered;  // --registered NAME, non-empty
  uint32_t message = 0;                   // when not registered
  uint64_t wParam = 0;
  uint64_t lParam = 0;
};

// Reads argv[1..argc-1]. False on bad usage, with the problem and the
// offending text (may be empty) for the usage message.
bool ParseMsgArgs(int argc, char** argv, MsgRequest* out, std::string* problem, std::string* detail);
