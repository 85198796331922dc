// holder_start.h - finding and starting keraunel-lock from the saver, and
// the channel records that carry a file descriptor.
#pragma once

#include <sys/types.h>

#include <string>

#include "lock_channel.h"

namespace lockchannel {

// Where keraunel-lock is: installed beside the saver's libexec directory,
// else in the build tree (beside the saver, or buildPath). Empty when none.
std::string FindHolder(const char* buildPath);

// Forks and execs the holder with mode as its one argument (none when
// nullptr: X11) and one end of a new SOCK_SEQPACKET socketpair as its
// descriptor kHolderFd. That is all it inherits of ours: /dev/null stands
// for our standard streams, and no other descriptor stays open in it, so
// whatever a host gave us ends when we end, though the holder lives on.
// *fd is our end (close-on-exec, blocking). False when no child could be
// made; a failed exec ends the child, which shows as the end of the channel
// before the holder's first record.
bool StartHolder(const std::string& path, const char* mode, pid_t* pid, int* fd);

// Waits up to ms for the holder to end, then kills it; either way reaped.
void ReapHolder(pid_t pid, int ms);

// Waits up to ms for fd to be readable (or hung up); false on time-out.
bool WaitReadable(int fd, int ms);

// The right password was typed: tells the holder on channel fd kUnlock and
// waits for its answer, up to ms for each record, which answered reads (one
// record; true once it is kReleased or the channel's end). The channel is
// left blocking and open, and the holder unreaped: the caller's to end.
void UnlockHolder(int fd, int ms, bool (*answered)(int fd));

// One record with a descriptor attached (SCM_RIGHTS); the descriptor stays
// the sender's to close.
bool SendWithFd(int channel, const Message& m, int fd);
// Reads one record and the descriptor it carries, if any (*fd, else -1).
// Returns what recvmsg returns; a record of another size is read and
// dropped (its descriptor closed), as an answer of 1 byte.
ssize_t ReceiveWithFd(int channel, Message* m, int* fd, int flags);

}  // namespace lockchannel
