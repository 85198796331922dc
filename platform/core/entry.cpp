// entry.cpp - the program's main(): records the command line, registers the
// built-in system modules and runs WinMain, whose result is the exit code.
#include <malloc.h>
#include <stdlib.h>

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

// Mesa's software rasteriser (llvmpipe) hands each frame to a pool of one
// thread per core and waits for them. Most of the saver's frames are a few
// small rectangles around the bolts, for which the hand-offs cost more than
// the drawing: on the calling thread the same storm takes about half the
// CPU, every frame drawn about a third, and a present no longer wakes the
// main thread for the pool (bench/README.md "The rasterizer pool"). Read
// when the driver starts, so set before any window system is opened. A
// user's own LP_NUM_THREADS stands; other drivers do not read it.
void DrawOnTheCallingThread() { setenv("LP_NUM_THREADS", "0", 0); }

}  // namespace

int main(int argc, char** argv) {
  KeepLargeBlocksMapped();
  DrawOnTheCallingThread();
  core::InstallTerminationHandlers();  // a host's SIGTERM ends us with 0
  core::SetCommandLineArgs(argc, argv);
  modules::RegisterBuiltinModules();
  int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(core::CommandLineTail()), SW_SHOWNORMAL);
  ExitProcess(static_cast<UINT>(code));
}
