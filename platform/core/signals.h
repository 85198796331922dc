// signals.h - ending the saver when its host says so (SIGTERM, SIGINT, SIGHUP).
//
// Screen-saver hosts (XScreenSaver, xsecurelock) end a saver with SIGTERM and
// expect it gone at once, with keyboard and pointer released. The handlers
// installed here make that an exit with code 0.
#pragma once

namespace core {

// Installs the handlers (once; later calls do nothing). main() calls it
// first thing, so a SIGTERM during start-up is honoured too.
void InstallTerminationHandlers();

// The read end of a self-pipe that turns readable when a termination signal
// has arrived, for a message loop that polls it beside its own connection.
// Calling this hands the signal to that loop: from then on a signal no
// longer ends the process in the handler, and the loop must check
// TerminationRequested() whenever the fd is readable, release any grab and
// end (PostQuitMessage(0)). Until it is called, a signal ends the process
// in the handler with _exit(0): the X server drops the connection's grabs
// and windows with it, and nothing of the saver needs flushing.
int TerminationFd();

// True once SIGTERM, SIGINT or SIGHUP has arrived.
bool TerminationRequested();

}  // namespace core
