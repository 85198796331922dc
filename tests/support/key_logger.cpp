// key_logger - another Wayland client for the lock tests: a small grey
// xdg-shell window that prints on stdout, one line each, what its keyboard
// gets ("ready" once mapped, then "enter", "leave", "key <evdev code>
// down|up"), so a test can tell whether keys reach a client that is not
// the saver. A key already down when the keyboard enters is "key <code>
// held": each typing tool's run is a new keyboard, and its first press often
// reaches the compositor before this client has asked for that keyboard,
// so the client learns of the press only from the enter event; and a key
// that ended the saver may still be down when the keyboard comes back here.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace {

wl_compositor* g_compositor = nullptr;
wl_shm* g_shm = nullptr;
wl_seat* g_seat = nullptr;
xdg_wm_base* g_wm = nullptr;
wl_keyboard* g_keyboard = nullptr;
bool g_configured = false;

void Say(const char* fmt, unsigned a = 0, const char* b = "") {
  printf(fmt, a, b);
  fflush(stdout);
}

void OnKeymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
  Say("enter\n");
  const uint32_t* held = static_cast<const uint32_t*>(keys->data);
  for (size_t i = 0; i < keys->size / sizeof(uint32_t); ++i) Say("key %u held\n", held[i]);
}
void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) { Say("leave\n"); }
void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  Say("key %u %s\n", key, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "down" : "up");
}
void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, OnRepeat};

// Keyboards come and go with each typing tool's run: bound on every change.
void OnCapabilities(void*, wl_seat* seat, uint32_t caps) {
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !g_keyboard) {
    g_keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(g_keyboard, &kKeyboard, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && g_keyboard) {
    wl_keyboard_destroy(g_keyboard);
    g_keyboard = nullptr;
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {OnCapabilities, OnSeatName};

void OnPing(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm = {OnPing};

void OnGlobal(void*, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
  if (strcmp(iface, wl_compositor_interface.name) == 0)
    g_compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  else if (strcmp(iface, wl_shm_interface.name) == 0)
    g_shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  else if (strcmp(iface, wl_seat_interface.name) == 0 && !g_seat) {
    g_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    wl_seat_add_listener(g_seat, &kSeat, nullptr);
  } else if (strcmp(iface, xdg_wm_base_interface.name) == 0) {
    g_wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(g_wm, &kWm, nullptr);
  }
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

void OnSurfaceConfigure(void*, xdg_surface* s, uint32_t serial) {
  xdg_surface_ack_configure(s, serial);
  g_configured = true;
}
const xdg_surface_listener kXdgSurface = {OnSurfaceConfigure};
void OnToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void OnClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevel = {OnToplevelConfigure, OnClose};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    fprintf(stderr, "key_logger: no Wayland compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (!g_compositor || !g_shm || !g_wm) {
    fprintf(stderr, "key_logger: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  const int w = 200, h = 100;
  int fd = memfd_create("key_logger", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, w * h * 4) != 0) return 1;
  void* pixels = mmap(nullptr, w * h * 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return 1;
  memset(pixels, 0x80, w * h * 4);
  wl_shm_pool* pool = wl_shm_create_pool(g_shm, fd, w * h * 4);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
  wl_surface* surface = wl_compositor_create_surface(g_compositor);
  xdg_surface* xs = xdg_wm_base_get_xdg_surface(g_wm, surface);
  xdg_surface_add_listener(xs, &kXdgSurface, nullptr);
  xdg_toplevel* top = xdg_surface_get_toplevel(xs);
  xdg_toplevel_add_listener(top, &kToplevel, nullptr);
  xdg_toplevel_set_title(top, "key logger");
  wl_surface_commit(surface);
  while (!g_configured && wl_display_dispatch(display) >= 0) {
  }
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_commit(surface);
  wl_display_roundtrip(display);
  Say("ready\n");
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
