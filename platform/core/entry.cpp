// entry.cpp - the program's main(): records the command line, registers the
// built-in system modules and runs WinMain, whose result is the exit code.
#include <malloc.h>

#include "modules.h"
#include "process.h"
#include "signals.h"
#include "win32.h"

namespace {

// A preview that follows its host's window gets new frame buffers from the
// GL driver at every size: some megabytes each, freed when the next size
// comes. glibc maps such blocks on their own and gives them back on free,
// but once one is freed it raises that threshold above their size and
// carves the next ones from the heap, where freed buffers of ever other
// sizes leave holes the process keeps. A fixed threshold keeps them mapped.
void KeepLargeBlocksMapped() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace

int main(int argc, char** argv) {
  KeepLargeBlocksMapped();
  core::InstallTerminationHandlers();  // a host's SIGTERM ends us with 0
  core::SetCommandLineArgs(argc, argv);
  modules::RegisterBuiltinModules();
  int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(core::CommandLineTail()), SW_SHOWNORMAL);
  ExitProcess(static_cast<UINT>(code));
}
