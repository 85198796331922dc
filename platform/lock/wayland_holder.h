// wayland_holder.h - keraunel-lock's Wayland part (wayland_holder.cpp).
#pragma once

namespace lockholder {

// Holds the lock on the compositor named by $WAYLAND_DISPLAY until the
// saver's kUnlock or, once the saver is gone, the right password in this
// program's prompt. The exit status is main's.
int WaylandMain();

}  // namespace lockholder
