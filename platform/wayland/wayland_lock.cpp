// wayland_lock.cpp - the screen lock on Wayland.
//
// Implements: GrabInput, ReleaseInput, NoLockReason (the core's lock while the saver
// runs with a password). The lock is held by keraunel-lock
// (wayland_holder.cpp) so that it outlives this process. Without the holder
// program, or when it cannot start, the saver takes the compositor's input
// inhibitor (zwlr_input_inhibit_manager_v1) itself, as it does when the
// holder dies: while our inhibitor exists the compositor sends no input to
// any other client and runs none of its own key bindings; it ends with our
// connection. Where no inhibitor is offered GrabInput fails and the core
// says the screen is NOT locked (stderr and the prompt).
//
// The compositor answers a request for a second inhibitor with a protocol
// error, which ends the connection it comes on: on ours, every surface of
// the saver would vanish and show the desktop. So whether one is free is
// asked first on a connection of its own (InhibitorFree). After the
// holder's death that matters: its end of the channel (descriptor 3) is
// closed before its compositor connection, so we can hear of its end while
// the compositor still keeps its client, and its inhibitor, for a while.
// Needs: the compositor's input inhibitor (sway, other wlroots compositors).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "wlr-input-inhibitor-unstable-v1-client-protocol.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

zwlr_input_inhibit_manager_v1* g_manager = nullptr;
zwlr_input_inhibitor_v1* g_inhibitor = nullptr;
bool g_probing = false;

// libwayland's messages as it writes them, but for the refusals a probe
// expects.
void LogUnlessProbing(const char* format, va_list args) {
  if (!g_probing) vfprintf(stderr, format, args);
}

}  // namespace

bool IsInputInhibitor(const char* interface) {
  return strcmp(interface, zwlr_input_inhibit_manager_v1_interface.name) == 0;
}

void BindInputInhibitor(wl_registry* registry, uint32_t name, uint32_t) {
  g_manager = static_cast<zwlr_input_inhibit_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_input_inhibit_manager_v1_interface, 1));
}

void ReleaseInputInhibitor() {
  if (g_inhibitor) zwlr_input_inhibitor_v1_destroy(g_inhibitor);
  if (g_manager) zwlr_input_inhibit_manager_v1_destroy(g_manager);
  g_inhibitor = nullptr;
  g_manager = nullptr;
}

// Asks on a connection of its own for an inhibitor and gives it back at
// once: true when none is held (by a holder the compositor has not yet seen
// end, or by another client).
bool InhibitorFree() {
  wl_display* probe = wl_display_connect(nullptr);
  if (!probe) return false;
  wl_log_set_handler_client(LogUnlessProbing);
  g_probing = true;
  zwlr_input_inhibit_manager_v1* manager = nullptr;
  wl_registry* registry = wl_display_get_registry(probe);
  const wl_registry_listener listener = {
      [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
        if (IsInputInhibitor(interface))
          *static_cast<zwlr_input_inhibit_manager_v1**>(data) = static_cast<zwlr_input_inhibit_manager_v1*>(
              wl_registry_bind(r, name, &zwlr_input_inhibit_manager_v1_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &listener, &manager);
  bool free = false;
  if (wl_display_roundtrip(probe) >= 0 && manager) {
    zwlr_input_inhibitor_v1* inhibitor = zwlr_input_inhibit_manager_v1_get_inhibitor(manager);
    free = wl_display_roundtrip(probe) >= 0;
    // Given back before ours is asked for: the destroy is handled by the
    // time this round trip returns.
    zwlr_input_inhibitor_v1_destroy(inhibitor);
    if (free) free = wl_display_roundtrip(probe) >= 0;
  }
  if (manager) zwlr_input_inhibit_manager_v1_destroy(manager);
  wl_registry_destroy(registry);
  wl_display_disconnect(probe);
  g_probing = false;
  return free;
}

bool TakeOwnInhibitor(int waitMs, int* refused) {
  if (refused) *refused = 0;
  if (!Ready() || !g_manager) return false;
  if (g_inhibitor) return true;
  // Until the compositor lets the last one go; ours is never asked for
  // while another is held.
  const uint64_t until = NowMs() + static_cast<uint64_t>(std::max(0, waitMs));
  while (!InhibitorFree()) {
    if (refused) ++*refused;
    if (NowMs() >= until) return false;
    const timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  g_inhibitor = zwlr_input_inhibit_manager_v1_get_inhibitor(g_manager);
  // The compositor refuses a second inhibitor with a protocol error, which
  // ends the connection: the round trip tells.
  return Roundtrip();
}

bool GrabInput(HWND) {
  if (!Open() || !Ready()) return false;
  if (LockHolderActive() || g_inhibitor) return true;
  if (StartLockHolder()) return true;  // it finds which lock this compositor offers
  return TakeOwnInhibitor(0, nullptr);
}

// Whether a lock can be had is learnt only by trying (GrabInput).
const char* NoLockReason() { return nullptr; }

void ReleaseInput() {
  ReleaseLockHolder();
  if (!g_inhibitor) return;
  zwlr_input_inhibitor_v1_destroy(g_inhibitor);
  g_inhibitor = nullptr;
  if (Ready()) wl_display_flush(S().display);
}

}  // namespace wayland
