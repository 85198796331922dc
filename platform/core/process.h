// process.h - process start-up services of the platform core.
#pragma once

#include <string>

namespace core {

// Records argv for GetCommandLineA (the entry calls it first thing).
void SetCommandLineArgs(int argc, const char* const* argv);
// The command line after the program name and the blanks that follow it:
// what WinMain receives.
const char* CommandLineTail();

}  // namespace core
