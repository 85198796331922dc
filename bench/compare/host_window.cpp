// bench_host - the host window of a comparison run: a plain top-level window
// of the given size, mapped, its id printed in decimal on stdout. It then
// sleeps in the X connection until killed, so it costs nothing while the
// programs under test draw inside it.
//   bench_host WIDTH HEIGHT
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) <= 0 || atoi(argv[2]) <= 0) {
    fprintf(stderr, "usage: bench_host WIDTH HEIGHT\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "bench_host: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(atoi(argv[1])),
                                 static_cast<unsigned>(atoi(argv[2])), 0, 0, BlackPixel(dpy, screen));
  XStoreName(dpy, w, "bench host");
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapWindow(dpy, w);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) {
      printf("%lu\n", w);
      fflush(stdout);
    }
  }
}
