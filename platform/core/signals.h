// signals.h - ending the saver when its host says so (SIGTERM, SIGINT, SIGHUP).
//
// Screen-saver hosts (XScreenSaver, xsecurelock) end a saver with SIGTERM and
// expect it gone at once, with keyboard and pointer released; a terminal
// sends SIGINT or SIGHUP. Each of them ends the process at once with exit
// code 0, from the handler itself (_exit is async-signal-safe). Nothing is
// lost that way: the saver keeps no state that needs saving, and the X
// server drops the connection's grabs and windows when the process goes, so
// keyboard and pointer are free again immediately, wherever the loop was
// (a blocking wait, a frame being drawn, a modal dialog).
#pragma once

namespace core {

// Installs the handlers (once; later calls do nothing). main() calls it
// first thing, so a SIGTERM during start-up is honoured too.
void InstallTerminationHandlers();

}  // namespace core
