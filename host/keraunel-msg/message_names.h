// message_names.h - the window-message and system-command names the tool
// knows, and strict parsing of numbers.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

// A message by name ("WM_SYSCOMMAND", any case), or nothing.
std::optional<unsigned> MessageByName(const std::string& name);
// A parameter value by name ("SC_SCREENSAVE"), or nothing.
std::optional<uint64_t> ParameterByName(const std::string& name);
// Decimal or 0x hex, the whole string, optionally negative when allowNegative
// (the value is then two's complement in 64 bits).
std::optional<uint64_t> ParseNumber(const std::string& text, bool allowNegative);
