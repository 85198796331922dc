// reg_args.h - keraunel-reg's command line, parsed without touching the
// registry file, so it can be tested and fuzzed on its own.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7,
                          kRegQword = 11;

enum class RegVerb { kAdd, kQuery, kDelete };

struct RegOptions {
  std::optional<std::string> name;  // /v NAME, or "" for /ve
  std::optional<std::string> type;  // /t
  std::optional<std::string> data;  // /d
  bool force = false;               // /f
};

struct RegCommand {
  bool help = false;  // /?, -?, --help: print the usage and stop
  RegVerb verb = RegVerb::kQuery;
  std::string path;  // below HKEY_CURRENT_USER, "" for the root
  RegOptions options;
};

// Reads argv. False on bad usage with the message in *error; *syntax tells
// whether it is an "Invalid syntax" error (else a plain one, a bad key).
bool ParseRegArgs(int argc, char** argv, RegCommand* out, std::string* error, bool* syntax);

// The type and bytes an add of a named value writes, from /t and /d
// (REG_SZ by default). False with a syntax message in *error.
bool AddValueData(const RegOptions& o, uint32_t* type, std::vector<uint8_t>* data, std::string* error);
