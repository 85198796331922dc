// wayland_table.cpp - the Wayland backend's function table.
//
// Implements: wayland::kTable, for the selector (platform/select).
// Lacks: nothing of its own.
// Needs: every function of the contract defined in namespace wayland.
#include "wayland_internal.h"

namespace wayland {

KERAUNEL_DEFINE_BACKEND_TABLE("wayland");

}  // namespace wayland
