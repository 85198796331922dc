// wl_globals - prints the interface of each global the compositor named by
// $WAYLAND_DISPLAY offers, one a line, so a test can tell which lock
// protocols it has. Exit 1 when no compositor answers.
#include <stdio.h>

#include <wayland-client.h>

namespace {

void OnGlobal(void*, wl_registry*, uint32_t, const char* interface, uint32_t version) {
  printf("%s %u\n", interface, version);
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener = {OnGlobal, OnGlobalRemove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    fprintf(stderr, "wl_globals: no compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, nullptr);
  int r = wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return r < 0 ? 1 : 0;
}
