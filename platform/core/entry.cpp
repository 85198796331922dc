// entry.cpp - the program's main(): records the command line, registers the
// built-in system modules and runs WinMain, whose result is the exit code.
#include "modules.h"
#include "process.h"
#include "signals.h"
#include "win32.h"

int main(int argc, char** argv) {
  core::InstallTerminationHandlers();  // a host's SIGTERM ends us with 0
  core::SetCommandLineArgs(argc, argv);
  modules::RegisterBuiltinModules();
  int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(core::CommandLineTail()), SW_SHOWNORMAL);
  ExitProcess(static_cast<UINT>(code));
}
