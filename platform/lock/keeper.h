// keeper.h - the keeper: a tiny process the grab holder forks to keep a
// copy of its X connection open, so that the holder's death (SIGKILL, a
// fault) does not end its X client: the server keeps the holder's cover and
// grabs, and input goes nowhere until someone ends that client on purpose,
// under a server grab, and takes the lock over in the same breath.
//
// Who takes over:
//   - the saver, told by the end of its channel, while it lives (it grabs
//     the server, ends the holder's client, takes the grabs, lets go of the
//     server: no other client runs in between); the keeper then sees the
//     connection closed by the server and ends;
//   - the keeper itself when the saver is gone too (before or after the
//     holder): it becomes a new holder (exec of keraunel-lock in take-over
//     mode), which does the same and asks for the password itself.
// The keeper makes no X call: the connection's bytes belong to the holder.
// A clean unlock ends it before the holder ends (StopKeeper).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

namespace lockholder {

struct Keeper {
  pid_t pid = -1;
  int link = -1;  // the holder's end of a socketpair with the keeper: hangs up when the keeper ends
};

// A pidfd on the saver (this process's parent now), or -1 when the parent
// is already gone. The keeper watches it.
int WatchSaver();
// Forks the keeper for dpy's connection; cover is the window a new holder
// ends this client with. False when it could not be forked (try again).
bool StartKeeper(Keeper* k, Display* dpy, Window cover, int saverFd);
// The keeper ended (its link hung up): reaps it, so another can start.
void KeeperEnded(Keeper* k);
// Ends the keeper and waits for it: the lock is over.
void StopKeeper(Keeper* k);

// What a keeper hands on to the holder it becomes: the old holder's X
// connection (still open) and its cover.
struct Inherited {
  int fd = -1;
  Window cover = 0;
};
// True when argv asks for take-over mode ("--take-over FD COVER").
bool TakeOverArgs(int argc, char** argv, Inherited* old);
// Waits up to ms: false once the server has closed the connection fd.
bool WaitWhileOpen(int fd, int ms);
// With the server grabbed: true when old.cover is still the published lock
// cover, a live window of the old holder's client (then XKillClient on it
// ends that client and frees its grabs).
bool OldCoverHeld(Display* dpy, const Inherited& old);

}  // namespace lockholder
