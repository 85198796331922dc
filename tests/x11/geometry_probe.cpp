// geometry_probe: XGetGeometry as the keraunel program has it (with
// platform/x11/x11_geometry_guard.cpp), on a live window and on one that is
// gone. Prints "<status> <width> <height>" for each, the answers having
// been set to a marker before the call.
#include <X11/Xlib.h>
#include <stdio.h>

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

void Ask(Display* dpy, Window w) {
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0xdeadbeef, height = 0xdeadbeef, border = 0, depth = 0;
  Status st = XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &border, &depth);
  printf("%d %u %u\n", st ? 1 : 0, width, height);
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "geometry_probe: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 48, 0, 0, 0);
  Ask(dpy, w);
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  Ask(dpy, w);  // gone: BadDrawable
  XCloseDisplay(dpy);
  return 0;
}
