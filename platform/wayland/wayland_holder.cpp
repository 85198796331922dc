// wayland_holder.cpp - the saver's side of the lock holder (keraunel-lock
// --wayland, platform/lock/wayland_holder.cpp) on Wayland.
//
// When the lock begins (GrabInput), before the saver's surfaces exist, the
// saver starts the holder and waits for its kReady: the holder has taken
// the compositor's session lock (kReady's held has kSessionLock) or its
// input inhibitor with black covers on every output. From then on:
//   - under the session lock only the holder's lock surfaces are shown: our
//     frames reach the screen through it (wayland_lock_frames.cpp);
//   - under the inhibitor our layer surfaces are shown but take no input (an
//     empty input region and no keyboard), so the seat's input reaches the
//     holder's beneath, the one client the inhibitor lets have it. The
//     compositor stacks a layer's newest surface lowest: each time one of
//     ours has its first buffer we say kShown, and the holder makes its
//     black surfaces anew, under ours, before it lets the old ones go;
//   - either way the holder forwards the keymap, keys, modifiers, buttons,
//     wheel steps and motion; they are handed to the input code here as if
//     our own keyboard and pointer had brought them (wayland_input.cpp);
//   - the right password (ReleaseInput outside a fault) tells the holder
//     kUnlock; it lets go, answers, and ends; we reap it.
// When this process ends any other way the holder keeps the lock (what our
// surfaces showed is gone) and asks for the password.
// If the holder dies: under the session lock the compositor stays locked
// and we start a new holder, which locks again where the compositor lets a
// new client do so; under the inhibitor the compositor drops it, and we
// take one ourselves and our surfaces take the input again.
//
// Implements: wayland::StartLockHolder, ReleaseLockHolder, LockHolderActive,
// LockHolderSession, LockHolderFd, DrainLockHolder, ApplyLockInput,
// LockSurfaceShown. Needs: keraunel-lock.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "events.h"
#include "holder_start.h"
#include "lock_records.h"
#include "protocols.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"

#ifndef KERAUNEL_LOCK_HOLDER_BUILD_PATH
#define KERAUNEL_LOCK_HOLDER_BUILD_PATH ""
#endif

namespace wayland {

bool TakeOwnInhibitor(int waitMs, int* refused);  // wayland_lock.cpp
bool StartLockHolder();

namespace {

using namespace lockchannel;

constexpr int kReadyMs = 5000;
constexpr int kReleaseMs = 2000;
// How long the compositor may keep a dead holder's client (and its
// inhibitor) before ours can be had.
constexpr int kHolderGoneMs = 3000;

struct Holder {
  bool tried = false;
  pid_t pid = -1;
  int fd = -1;
  bool session = false;  // it holds the compositor's session lock
};

Holder holder;

// One record from the holder, checked by the channel's parser
// (lock_records.h): what ReceiveWithFd returns, *ok whether *m may be acted
// on, *fd the descriptor it brought (-1 once refused: closed here). A
// malformed record is said on stderr (once) and skipped.
ssize_t ReadRecord(int flags, Message* m, int* fd, bool* ok) {
  Message raw{};
  ssize_t n = ReceiveWithFd(holder.fd, &raw, fd, flags);
  *ok = false;
  if (n <= 0) return n;
  const char* why = "";
  *ok = ParseRecord(&raw, static_cast<size_t>(n), Direction::kToSaver, m, &why, WindowSystem::kWayland, *fd >= 0);
  if (!*ok) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
    static bool said = false;
    if (!said) fprintf(stderr, "keraunel: refused a malformed record from keraunel-lock (%s)\n", why);
    said = true;
  }
  return n;
}

void CloseChannel() {
  if (holder.fd >= 0) close(holder.fd);
  holder.fd = -1;
}

void ApplyLockInputAll() {
  for (auto& o : S().outputs) ApplyLockInput(*o);
  if (Ready()) wl_display_flush(S().display);
}

// The holder is gone (killed, crashed): the compositor drops its inhibitor
// and its black surfaces once it has seen its client end (a moment after
// we read the end of the channel); ours take the input again.
void HolderLost() {
  bool session = holder.session;
  CloseChannel();
  ReapHolder(holder.pid, 0);
  holder.pid = -1;
  if (session) {
    // The compositor keeps the session locked; a new holder takes the lock
    // again where the compositor lets a new client do so, once it has seen
    // the old one's client end (until then it refuses a second lock).
    const uint64_t until = NowMs() + kHolderGoneMs;
    for (;;) {
      holder.tried = false;
      if (StartLockHolder()) {
        fprintf(stderr, "keraunel: keraunel-lock ended; a new one holds the session lock\n");
        return;
      }
      if (NowMs() >= until) break;
      const timespec pause{0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  // The inhibitor first: our surfaces then ask for the keyboard again (the
  // layer set again makes the compositor look at them anew). Until the
  // compositor has seen the holder end, its inhibitor stays, and input goes
  // to nobody; our surfaces cover the outputs all the while.
  const uint64_t lost = NowMs();
  int refused = 0;
  bool held = TakeOwnInhibitor(kHolderGoneMs, &refused);
  if (held) {
    fprintf(stderr, "keraunel: keraunel-lock ended; this process holds the lock now (taken %llu ms later, %d refusals before)\n",
            static_cast<unsigned long long>(NowMs() - lost), refused);
  } else {
    fprintf(stderr, "keraunel: keraunel-lock ended; its inhibitor was still held %d ms later\n", kHolderGoneMs);
  }
  for (auto& o : S().outputs) {
    if (o->layer && S().layerShellVersion >= 2) zwlr_layer_surface_v1_set_layer(o->layer, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
    ApplyLockInput(*o);
  }
  if (Ready()) wl_display_flush(S().display);
  if (!held) core::OnInputGrabLost();
}

}  // namespace

bool LockHolderActive() { return holder.fd >= 0; }

bool LockHolderSession() { return holder.fd >= 0 && holder.session; }

int LockHolderFd() { return holder.fd; }

bool StartLockHolder() {
  if (holder.tried) return holder.fd >= 0;
  holder.tried = true;
  std::string path = FindHolder(KERAUNEL_LOCK_HOLDER_BUILD_PATH);
  if (path.empty()) {
    fprintf(stderr, "keraunel: keraunel-lock not found; the lock ends with this process\n");
    return false;
  }
  if (!StartHolder(path, "--wayland", &holder.pid, &holder.fd)) return false;
  // kReady comes first; anything before it is not ours to act on.
  Message m{};
  ssize_t n = -1;
  const uint64_t until = NowMs() + kReadyMs;
  bool ok = false;
  while (NowMs() < until && WaitReadable(holder.fd, static_cast<int>(until - NowMs()))) {
    int fd = -1;
    n = ReadRecord(0, &m, &fd, &ok);
    if (fd >= 0) close(fd);
    if (n <= 0 || (ok && m.kind == kReady)) break;
  }
  if (n <= 0 || !ok || m.kind != kReady) {
    fprintf(stderr, "keraunel: keraunel-lock could not lock this compositor\n");
    CloseChannel();
    ReapHolder(holder.pid, kReleaseMs);
    holder.pid = -1;
    return false;
  }
  fcntl(holder.fd, F_SETFL, fcntl(holder.fd, F_GETFL) | O_NONBLOCK);
  holder.session = (m.held & kSessionLock) != 0;
  for (auto& o : S().outputs) ForgetLockFrames(*o);  // the new holder has none of our frames
  ApplyLockInputAll();
  return true;
}

void ReleaseLockHolder() {
  if (holder.fd < 0) return;
  if (!core::UnlockVerified()) {
    // Ending without the password (the loop ended some other way): the
    // holder keeps the lock, reads the end of the channel and asks for the
    // password itself. It is not reaped: it outlives us.
    fprintf(stderr, "keraunel: ending without the password; keraunel-lock keeps the screen locked\n");
    CloseChannel();
    holder.pid = -1;
    return;
  }
  // Its answer comes before ours: the inhibitor is gone once ReleaseInput
  // returns.
  UnlockHolder(holder.fd, kReleaseMs, [](int) {  // ReadRecord reads holder.fd
    Message r{};
    int fd = -1;
    bool ok = false;
    ssize_t n = ReadRecord(0, &r, &fd, &ok);
    if (fd >= 0) close(fd);
    return n <= 0 || (ok && r.kind == kReleased);
  });
  CloseChannel();
  ReapHolder(holder.pid, kReleaseMs);
  holder.pid = -1;
  holder.tried = false;  // a later lock starts a new holder
  ApplyLockInputAll();
}

void ApplyLockInput(Output& o) {
  State& s = S();
  ApplyDialogLockInput(o);
  if (!o.surface || !o.layer) return;
  if (holder.fd >= 0) {
    wl_region* none = wl_compositor_create_region(s.compositor);
    wl_surface_set_input_region(o.surface, none);
    wl_region_destroy(none);
    zwlr_layer_surface_v1_set_keyboard_interactivity(o.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  } else {
    wl_surface_set_input_region(o.surface, nullptr);  // the whole surface
    zwlr_layer_surface_v1_set_keyboard_interactivity(o.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  }
  if (o.configured) wl_surface_commit(o.surface);
}

void LockSurfaceShown() {
  if (holder.fd < 0 || holder.session) return;
  wl_display_flush(S().display);  // our commit reaches the compositor before the holder's surfaces
  Message m{};
  m.kind = kShown;
  send(holder.fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool DrainLockHolder() {
  bool delivered = false;
  while (holder.fd >= 0) {
    Message m{};
    int fd = -1;
    bool ok = false;
    ssize_t n = ReadRecord(MSG_DONTWAIT, &m, &fd, &ok);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (n <= 0) {
      HolderLost();
      break;
    }
    if (!ok) continue;
    switch (m.kind) {
      case kKeymap:
        ForwardedKeymap(fd, m.detail);  // the parser saw its descriptor
        fd = -1;                        // closed there
        break;
      case kModifiers:
        ForwardedModifiers(m.detail, m.state, m.time, m.press);
        break;
      case kKey:
        ForwardedKey(m.detail - 8, m.press != 0);  // 8 or more: the parser's
        delivered = true;
        break;
      case kButton:
        ForwardedButton(m.detail, m.press != 0);
        delivered = true;
        break;
      case kMotion:
        ForwardedMotion(m.xRoot, m.yRoot);
        delivered = true;
        break;
      case kWheel:
        ForwardedWheel(m.press != 0);
        delivered = true;
        break;
      default:
        break;
    }
    if (fd >= 0) close(fd);
  }
  return delivered;
}

}  // namespace wayland
