// wayland_display.cpp - the connection to the compositor: opening it, its
// globals, the event loop and the clock.
//
// Implements: Open, OpenError, NowMs, WaitForEvents, PollEvents.
// Needs: $WAYLAND_DISPLAY naming a compositor that offers wl_compositor,
// wl_shm and zwlr_layer_shell_v1 or xdg_wm_base; xdg-output and viewporter when it has
// them (without xdg-output an output's logical rectangle is its mode at its
// position; without viewporter only one output shows the frame).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "events.h"
#include "gl_layer/gl_layer_hooks.h"
#include "protocols.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"

namespace wayland {

State& S() {
  static State state;
  return state;
}

bool Ready() { return S().display != nullptr && !S().lost; }

Window* Find(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : &it->second;
}

Window* SaverWindow() {
  for (auto& [h, w] : S().windows)
    if (w.visible) return &w;
  return nullptr;
}

void Deliver() { ++S().delivered; }

void MarkLost(const char* why) {
  State& s = S();
  if (s.lost) return;
  s.lost = true;
  fprintf(stderr, "keraunel: lost the connection to the Wayland compositor%s%s\n", why ? ": " : "", why ? why : "");
}

bool Roundtrip() {
  if (!Ready()) return false;
  if (wl_display_roundtrip(S().display) < 0) {
    MarkLost(strerror(errno));
    return false;
  }
  return true;
}

namespace {

// ------------------------------------------------------------- outputs

void OnXdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  Output* o = static_cast<Output*>(data);
  LONG w = o->rect.right - o->rect.left, h = o->rect.bottom - o->rect.top;
  o->rect = RECT{x, y, x + w, y + h};
}
void OnXdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  Output* o = static_cast<Output*>(data);
  o->rect.right = o->rect.left + width;
  o->rect.bottom = o->rect.top + height;
  o->xdgDone = true;
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name ? name : ""; }
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {OnXdgPosition, OnXdgSize, OnXdgDone, OnXdgName,
                                                    OnXdgDescription};

void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t) {
  Output* o = static_cast<Output*>(data);
  if (o->xdg) return;  // xdg-output's logical rectangle is the one that counts
  LONG w = o->rect.right - o->rect.left, h = o->rect.bottom - o->rect.top;
  o->rect = RECT{x, y, x + w, y + h};
}
void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  Output* o = static_cast<Output*>(data);
  if (o->xdg || !(flags & WL_OUTPUT_MODE_CURRENT)) return;
  o->rect.right = o->rect.left + width;
  o->rect.bottom = o->rect.top + height;
}
void OnScale(void*, wl_output*, int32_t) {}

// The output's description is complete: a new output gets its part of the
// saver at once.
void OnOutputDone(void* data, wl_output*) {
  Output* o = static_cast<Output*>(data);
  o->outputDone = true;
  if (!o->ready()) return;
  if (Window* w = SaverWindow()) {
    if (!o->surface) ShowOnOutput(*w, *o);
  }
}
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnOutputDone, OnScale};

void AddOutput(wl_registry* registry, uint32_t name, uint32_t version) {
  auto o = std::make_unique<Output>();
  o->globalName = name;
  o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
  wl_output_add_listener(o->output, &kOutputListener, o.get());
  if (S().xdgOutputs) {
    o->xdg = zxdg_output_manager_v1_get_xdg_output(S().xdgOutputs, o->output);
    zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o.get());
  }
  S().outputs.push_back(std::move(o));
}

// ------------------------------------------------------------- registry

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  State& s = S();
  if (BindDialogGlobal(registry, name, interface, version)) return;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    s.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    s.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    s.layerShellVersion = std::min(version, 4u);
    s.layerShell = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, s.layerShellVersion));
  } else if (strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    s.xdgOutputs = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    // Outputs announced before the manager get their xdg_output now.
    for (auto& o : s.outputs) {
      if (o->xdg) continue;
      o->xdg = zxdg_output_manager_v1_get_xdg_output(s.xdgOutputs, o->output);
      zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o.get());
    }
  } else if (strcmp(interface, wp_viewporter_interface.name) == 0) {
    s.viewporter = static_cast<wp_viewporter*>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
  } else if (strcmp(interface, wl_output_interface.name) == 0) {
    AddOutput(registry, name, version);
  } else if (strcmp(interface, wl_seat_interface.name) == 0) {
    if (!s.seat) BindSeat(registry, name, version);
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t name) {
  State& s = S();
  for (auto it = s.outputs.begin(); it != s.outputs.end(); ++it) {
    if ((*it)->globalName != name) continue;
    OutputGone(**it);
    s.outputs.erase(it);
    return;
  }
}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void CloseConnection() {
  State& s = S();
  ReleaseDialogGlobals();
  TerminateEgl();
  ReleaseSeat();
  // Every proxy goes before the connection, so none is left behind.
  for (auto& o : s.outputs) OutputGone(*o);
  s.outputs.clear();
  if (s.viewporter) wp_viewporter_destroy(s.viewporter);
  if (s.xdgOutputs) zxdg_output_manager_v1_destroy(s.xdgOutputs);
  if (s.layerShell) zwlr_layer_shell_v1_destroy(s.layerShell);
  if (s.shm) wl_shm_destroy(s.shm);
  if (s.compositor) wl_compositor_destroy(s.compositor);
  if (s.registry) wl_registry_destroy(s.registry);
  if (s.display) wl_display_disconnect(s.display);
  s.display = nullptr;
  s.registry = nullptr;
  s.compositor = nullptr;
  s.shm = nullptr;
  s.layerShell = nullptr;
  s.xdgOutputs = nullptr;
  s.viewporter = nullptr;
}

// Reads what the compositor has already sent, without waiting, into the
// queue. False when the connection is lost.
bool ReadWaiting() {
  State& s = S();
  while (wl_display_prepare_read(s.display) != 0) {
    if (wl_display_dispatch_pending(s.display) < 0) return false;
  }
  pollfd p{wl_display_get_fd(s.display), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) return wl_display_read_events(s.display) >= 0;
  wl_display_cancel_read(s.display);
  return true;
}

// Dispatches what has been read, delivers due repeats and posted messages;
// then looks at a keyboard leave once the whole batch is in.
void HandleQueued() {
  State& s = S();
  if (wl_display_dispatch_pending(s.display) < 0) {
    MarkLost(strerror(errno));
    return;
  }
  // A repeat is due by our clock: first read what is waiting on the socket.
  // A process kept busy past the repeat delay (a slow frame) would otherwise
  // repeat a key whose release the compositor sent long before, typing a
  // character twice.
  if (NextRepeatMs() <= NowMs()) {
    if (!ReadWaiting() || wl_display_dispatch_pending(s.display) < 0) {
      MarkLost(strerror(errno));
      return;
    }
  }
  // A surface that got its first configure shows the window: it is
  // painted, as an X window is on its first exposure.
  for (auto& [h, w] : s.windows) {
    if (!w.exposePending) continue;
    w.exposePending = false;
    gl_layer::HookForgetShownFrame(h);
    core::OnExpose(h, RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top});
    Deliver();
  }
  DeliverRepeats();
  DrainMessages();
  if (LockHolderFd() >= 0) DrainLockHolder();
  CheckFocus();
}

}  // namespace

// ================================================================ contract

bool Open() {
  State& s = S();
  if (s.opened) return !s.lost;
  if (!s.openError.empty()) return false;
  const char* socket = getenv("WAYLAND_DISPLAY");
  if (!socket || !*socket) {
    s.openError = "no Wayland compositor: $WAYLAND_DISPLAY is not set";
    return false;
  }
  s.display = wl_display_connect(nullptr);
  if (!s.display) {
    s.openError = std::string("cannot connect to the Wayland compositor '") + socket + "': " + strerror(errno);
    return false;
  }
  // A compositor that goes away mid-write would raise SIGPIPE and kill us
  // silently; ignored, the write fails and the loop ends.
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, nullptr);
  // Globals, then what binding them sent (outputs' rectangles, the seat).
  if (wl_display_roundtrip(s.display) < 0 || wl_display_roundtrip(s.display) < 0) {
    s.openError = std::string("the Wayland compositor '") + socket + "' closed the connection";
    CloseConnection();
    return false;
  }
  if (!s.compositor || !s.shm) {
    s.openError = std::string("the Wayland compositor '") + socket + "' offers no " +
                  (s.compositor ? "wl_shm" : "wl_compositor");
    CloseConnection();
    return false;
  }
  // The layer shell covers the outputs above everything; without it, a
  // full-screen xdg_toplevel on each does (and dialogs need xdg-shell).
  if (!s.layerShell && !WmBase()) {
    s.openError = std::string("the Wayland compositor '") + socket +
                  "' offers neither the layer shell (zwlr_layer_shell_v1) nor xdg-shell (xdg_wm_base): "
                  "a saver cannot cover its outputs";
    CloseConnection();
    return false;
  }
  s.opened = true;
  OpenSession();
  return true;
}

const char* OpenError() { return S().openError.c_str(); }

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool WaitForEvents(uint64_t deadlineMs) {
  if (!Open()) return false;
  State& s = S();
  s.lookedAtDeadline = false;
  CommitDialogs(true);
  if (LockHolderSession()) RefreshLockFrames();
  for (;;) {
    if (s.lost) return false;
    uint64_t before = s.delivered;
    HandleQueued();
    if (s.lost) return false;
    if (s.delivered != before) return true;
    while (wl_display_prepare_read(s.display) != 0) {
      if (wl_display_dispatch_pending(s.display) < 0) {
        MarkLost(strerror(errno));
        return false;
      }
    }
    if (s.delivered != before) {
      wl_display_cancel_read(s.display);
      return true;
    }
    if (wl_display_flush(s.display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(s.display);
      MarkLost(strerror(errno));
      return false;
    }
    uint64_t wake = std::min(deadlineMs, NextRepeatMs());
    int timeout = -1;
    if (wake != UINT64_MAX) {
      uint64_t now = NowMs();
      uint64_t left = wake > now ? wake - now : 0;
      timeout = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    // The compositor, our message socket, the lock holder's channel, and
    // the fallback marks of our windows (probes to accept); poll skips the
    // ones that are -1. The list keeps its capacity from wait to wait: a
    // steady run (20 timer wake-ups a second) allocates nothing here.
    static std::vector<pollfd> fds;
    fds.clear();
    fds.push_back({wl_display_get_fd(s.display), POLLIN, 0});
    fds.push_back({s.messageFd, POLLIN, 0});
    fds.push_back({LockHolderFd(), POLLIN, 0});
    for (auto& [h, w] : s.windows) fds.push_back(pollfd{w.fallbackFd, POLLIN, 0});
    int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      wl_display_cancel_read(s.display);
      if (errno == EINTR) return true;  // a signal: let the caller look again
      MarkLost(strerror(errno));
      return false;
    }
    if (fds[1].revents) s.messagesWaiting = true;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Readable or hung up: reading tells which.
      if (wl_display_read_events(s.display) < 0) {
        MarkLost(strerror(errno));
        return false;
      }
    } else {
      wl_display_cancel_read(s.display);
    }
    if (deadlineMs != UINT64_MAX && NowMs() >= deadlineMs) {
      const uint64_t seen = s.delivered;
      HandleQueued();  // what came with the deadline, due repeats too
      s.lookedAtDeadline = s.delivered == seen;
      return !s.lost;
    }
  }
}

void PollEvents() {
  if (!Ready()) return;
  State& s = S();
  if (s.lookedAtDeadline) {
    // The timer's tick right after the wait: one more look (a poll and a
    // pass over the queue) would find what the wait's last one found.
    s.lookedAtDeadline = false;
    return;
  }
  CommitDialogs(false);
  // The compositor (unless events are already queued) and our message
  // socket, in one look.
  const bool reading = wl_display_prepare_read(s.display) == 0;
  if (reading) wl_display_flush(s.display);
  pollfd p[2] = {{reading ? wl_display_get_fd(s.display) : -1, POLLIN, 0}, {s.messageFd, POLLIN, 0}};
  const int r = reading || s.messageFd >= 0 ? poll(p, 2, 0) : 0;
  if (r > 0 && p[1].revents) s.messagesWaiting = true;
  if (reading) {
    if (r > 0 && p[0].revents) {
      if (wl_display_read_events(s.display) < 0) {
        MarkLost(strerror(errno));
        return;
      }
    } else {
      wl_display_cancel_read(s.display);
    }
  }
  HandleQueued();
}

}  // namespace wayland
