// fake_input - keys, buttons and pointer motion for end-to-end tests under
// KDE's kwin_wayland, through its fake-input protocol
// (org_kde_kwin_fake_input), driven by commands on stdin, one a line:
//
//   key CODE          press and release a Linux key code (30 is A)
//   button CODE       press and release a Linux button code (272 is the left)
//   rel DX DY         move the pointer by (DX, DY) pixels
//   sync              nothing: a round trip, to learn that the ones before arrived
//
// KWin offers the protocol only to a program that a desktop entry grants it
// (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input, its Exec= naming this
// program's path) and reads that path from /proc/<pid>/exe: the program
// must run as the compositor's user. Without the grant the global is not
// there, and the program says so and exits 1.
//
// Every command answers "ok" on stdout once the compositor has received it
// (a round trip); a bad one answers "error: ..." and changes nothing. The
// device is made once, with the authentication, and stays for the whole
// run; "ready" comes after 300 ms, as the compositor adds the device to its
// seat. End of input or a broken connection ends the program.
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

namespace {

// Version 4 brought keyboard_key, the newest request used here.
constexpr uint32_t kVersion = 4;

org_kde_kwin_fake_input* gFake = nullptr;
uint32_t gOffered = 0;

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !gFake) {
    gOffered = version;
    if (version >= kVersion) {
      gFake = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kVersion));
    }
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// A Linux input code: 1 to 0x2ff (KEY_MAX).
bool ParseCode(const char* text, uint32_t* code) {
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 0);
  if (end == text || *end || v == 0 || v > KEY_MAX) return false;
  *code = static_cast<uint32_t>(v);
  return true;
}

// Carries out one command line; false with *why set when it is not one.
bool Run(char* line, const char** why) {
  char verb[16] = {};
  char arg[32] = {};
  int dx = 0, dy = 0;
  if (sscanf(line, "rel %d %d", &dx, &dy) == 2) {
    org_kde_kwin_fake_input_pointer_motion(gFake, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    return true;
  }
  if (sscanf(line, "%15s %31s", verb, arg) == 2 && (strcmp(verb, "key") == 0 || strcmp(verb, "button") == 0)) {
    uint32_t code = 0;
    if (!ParseCode(arg, &code)) {
      *why = "a code is a number from 1 to 0x2ff";
      return false;
    }
    bool key = strcmp(verb, "key") == 0;
    // The states are wl_keyboard's and wl_pointer's: 1 pressed, 0 released.
    const uint32_t states[] = {1, 0};
    for (uint32_t state : states) {
      if (key) {
        org_kde_kwin_fake_input_keyboard_key(gFake, code, state);
      } else {
        org_kde_kwin_fake_input_button(gFake, code, state);
      }
    }
    return true;
  }
  if (strncmp(line, "sync", 4) == 0) return true;
  *why = "unknown command (key, button, rel, sync)";
  return false;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  wl_display* dpy = wl_display_connect(nullptr);
  if (!dpy) {
    fprintf(stderr, "fake_input: cannot connect to the compositor ($WAYLAND_DISPLAY)\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(dpy);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(dpy);
  if (!gFake) {
    if (gOffered) {
      fprintf(stderr, "fake_input: the compositor offers org_kde_kwin_fake_input version %u, 4 is needed\n",
              gOffered);
    } else {
      fprintf(stderr,
              "fake_input: the compositor offers this program no org_kde_kwin_fake_input (no desktop entry "
              "grants it, or the compositor cannot read this process's executable)\n");
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(dpy);
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(gFake, "keraunel tests", "end-to-end tests of the screen saver");
  if (wl_display_roundtrip(dpy) < 0) {
    fprintf(stderr, "fake_input: the compositor refused the authentication\n");
    return 1;
  }
  usleep(300 * 1000);
  printf("ready\n");

  char line[256];
  int status = 0;
  while (fgets(line, sizeof line, stdin)) {
    const char* why = nullptr;
    if (!Run(line, &why)) {
      printf("error: %s\n", why);
      continue;
    }
    if (wl_display_roundtrip(dpy) < 0) {
      fprintf(stderr, "fake_input: the connection to the compositor broke\n");
      status = 1;
      break;
    }
    printf("ok\n");
  }
  org_kde_kwin_fake_input_destroy(gFake);
  wl_registry_destroy(registry);
  wl_display_roundtrip(dpy);
  wl_display_disconnect(dpy);
  return status;
}
