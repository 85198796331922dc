// virtual_pointer - a pointer device for end-to-end tests under a wlroots
// compositor (sway), driven by commands on stdin, one a line:
//
//   abs X Y W H        move to (X, Y) of a W x H layout (the union of the
//                      outputs; the compositor maps 0..W, 0..H onto it)
//   rel DX DY          move by (DX, DY) pixels
//   press BUTTON       BUTTON: left, right, middle or a Linux event code
//   release BUTTON
//   click BUTTON       press and release
//   sync               nothing: a round trip, to learn that the ones before arrived
//
// Every command ends its events with a frame and answers "ok" on stdout once
// the compositor has received it (a round trip); a bad one answers
// "error: ..." and changes nothing. The device stays for the whole run: a
// new device's first events are lost by the compositor for a while (some
// 150 ms under sway 1.7), so "ready" is printed only after 300 ms. End of
// input or a broken connection ends the program.
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

wl_seat* gSeat = nullptr;
zwlr_virtual_pointer_manager_v1* gManager = nullptr;

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (strcmp(interface, wl_seat_interface.name) == 0 && !gSeat) {
    gSeat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    (void)version;  // version 1 has every request used here
    gManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

uint32_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

bool ParseButton(const char* name, uint32_t* code) {
  if (strcmp(name, "left") == 0) {
    *code = BTN_LEFT;
  } else if (strcmp(name, "right") == 0) {
    *code = BTN_RIGHT;
  } else if (strcmp(name, "middle") == 0) {
    *code = BTN_MIDDLE;
  } else {
    char* end = nullptr;
    unsigned long v = strtoul(name, &end, 0);
    if (!end || *end || end == name || v == 0 || v > 0x2ff) return false;
    *code = static_cast<uint32_t>(v);
  }
  return true;
}

// Carries out one command line; false with *why set when it is not one.
bool Run(zwlr_virtual_pointer_v1* ptr, char* line, const char** why) {
  char verb[16] = {};
  char arg[32] = {};
  int a = 0, b = 0, w = 0, h = 0;
  if (sscanf(line, "abs %d %d %d %d", &a, &b, &w, &h) == 4) {
    if (a < 0 || b < 0 || w <= 0 || h <= 0 || a > w || b > h) {
      *why = "abs wants 0 <= X <= W, 0 <= Y <= H, W and H > 0";
      return false;
    }
    zwlr_virtual_pointer_v1_motion_absolute(ptr, NowMs(), static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                            static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  } else if (sscanf(line, "rel %d %d", &a, &b) == 2) {
    zwlr_virtual_pointer_v1_motion(ptr, NowMs(), wl_fixed_from_int(a), wl_fixed_from_int(b));
  } else if (sscanf(line, "%15s %31s", verb, arg) == 2 &&
             (strcmp(verb, "press") == 0 || strcmp(verb, "release") == 0 || strcmp(verb, "click") == 0)) {
    uint32_t code = 0;
    if (!ParseButton(arg, &code)) {
      *why = "unknown button (left, right, middle or an event code)";
      return false;
    }
    if (strcmp(verb, "release") != 0) {
      zwlr_virtual_pointer_v1_button(ptr, NowMs(), code, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(ptr);
    }
    if (strcmp(verb, "press") != 0) {
      zwlr_virtual_pointer_v1_button(ptr, NowMs(), code, WL_POINTER_BUTTON_STATE_RELEASED);
    }
  } else if (strncmp(line, "sync", 4) == 0) {
    return true;
  } else {
    *why = "unknown command (abs, rel, press, release, click, sync)";
    return false;
  }
  zwlr_virtual_pointer_v1_frame(ptr);
  return true;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  wl_display* dpy = wl_display_connect(nullptr);
  if (!dpy) {
    fprintf(stderr, "virtual_pointer: cannot connect to the compositor ($WAYLAND_DISPLAY)\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(dpy);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(dpy);
  if (!gManager) {
    fprintf(stderr, "virtual_pointer: the compositor offers no zwlr_virtual_pointer_manager_v1\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* ptr = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(gManager, gSeat);
  if (wl_display_roundtrip(dpy) < 0) {
    fprintf(stderr, "virtual_pointer: the compositor refused the device\n");
    return 1;
  }
  usleep(300 * 1000);
  printf("ready\n");

  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    const char* why = nullptr;
    if (!Run(ptr, line, &why)) {
      printf("error: %s\n", why);
      continue;
    }
    if (wl_display_roundtrip(dpy) < 0) {
      fprintf(stderr, "virtual_pointer: the connection to the compositor broke\n");
      return 1;
    }
    printf("ok\n");
  }
  zwlr_virtual_pointer_v1_destroy(ptr);
  zwlr_virtual_pointer_manager_v1_destroy(gManager);
  if (gSeat) wl_seat_destroy(gSeat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(dpy);
  wl_display_disconnect(dpy);
  return 0;
}
