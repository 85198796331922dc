// wayland_lock.cpp - the screen lock on Wayland.
//
// Implements: GrabInput, ReleaseInput (the core's lock while the saver
// runs with a password). The lock is held by keraunel-lock
// (wayland_holder.cpp) so that it outlives this process. Without the holder
// program, or when it cannot start, the saver takes the compositor's input
// inhibitor (zwlr_input_inhibit_manager_v1) itself, as it does when the
// holder dies: while our inhibitor exists the compositor sends no input to
// any other client and runs none of its own key bindings; it ends with our
// connection. Where no inhibitor is offered GrabInput fails and the core
// says the screen is NOT locked (stderr and the prompt).
// Needs: the compositor's input inhibitor (sway, other wlroots compositors).
#include <string.h>

#include <algorithm>

#include "wlr-input-inhibitor-unstable-v1-client-protocol.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

zwlr_input_inhibit_manager_v1* g_manager = nullptr;
zwlr_input_inhibitor_v1* g_inhibitor = nullptr;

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

bool TakeOwnInhibitor() {
  if (!Ready() || !g_manager) return false;
  if (g_inhibitor) return true;
  g_inhibitor = zwlr_input_inhibit_manager_v1_get_inhibitor(g_manager);
  // The compositor refuses a second inhibitor with a protocol error, which
  // ends the connection: the round trip tells.
  return Roundtrip();
}

bool GrabInput(HWND) {
  if (!Open() || !Ready()) return false;
  if (LockHolderActive() || g_inhibitor) return true;
  if (StartLockHolder()) return true;  // it finds which lock this compositor offers
  return TakeOwnInhibitor();
}

void ReleaseInput() {
  ReleaseLockHolder();
  if (!g_inhibitor) return;
  zwlr_input_inhibitor_v1_destroy(g_inhibitor);
  g_inhibitor = nullptr;
  if (Ready()) wl_display_flush(S().display);
}

}  // namespace wayland
