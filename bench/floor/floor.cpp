// bench_floor - the cheapest program with the saver's cadence, to measure
// everything else against: a 50 ms timer, and on 19 of 20 ticks a glClear and
// a buffer swap, nothing more. The tick that does not present is the first of
// every 20, so the first swap comes on the second tick, as the saver's does.
//
//   bench_floor WIDTH HEIGHT     a top-level window of that size
//   bench_floor --window-id XID  a child window filling XID (like keraunel /p)
//
// The loop blocks in poll() on the X connection until the next deadline, so
// an idle run wakes once per tick. It ends when the host window goes away,
// on SIGTERM/SIGINT, or when the X connection breaks.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cadence.h"

using floor_cadence::gStop;

namespace {

int Usage() {
  fprintf(stderr, "usage: bench_floor WIDTH HEIGHT | bench_floor --window-id XID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Window host = 0;
  int width = 0, height = 0;
  if (argc == 3 && strcmp(argv[1], "--window-id") == 0) {
    char* end = nullptr;
    host = static_cast<Window>(strtoul(argv[2], &end, 0));
    if (!end || *end || !host) return Usage();
  } else if (argc == 3) {
    width = atoi(argv[1]);
    height = atoi(argv[2]);
    if (width <= 0 || height <= 0) return Usage();
  } else {
    return Usage();
  }

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "bench_floor: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  Window parent = RootWindow(dpy, screen);
  if (host) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, host, &a)) {
      fprintf(stderr, "bench_floor: no window %lu\n", host);
      return 1;
    }
    parent = host;
    width = a.width;
    height = a.height;
    XSelectInput(dpy, host, StructureNotifyMask);
  }

  int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                 GLX_DEPTH_SIZE, 24, None};
  XVisualInfo* vi = glXChooseVisual(dpy, screen, attrs);
  if (!vi) {
    fprintf(stderr, "bench_floor: no double-buffered GLX visual\n");
    return 1;
  }
  XSetWindowAttributes swa{};
  swa.colormap = XCreateColormap(dpy, parent, vi->visual, AllocNone);
  swa.background_pixel = BlackPixel(dpy, screen);
  swa.border_pixel = 0;
  Window win = XCreateWindow(dpy, parent, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             vi->depth, InputOutput, vi->visual, CWColormap | CWBackPixel | CWBorderPixel, &swa);
  XMapWindow(dpy, win);
  GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
  glXMakeCurrent(dpy, win, ctx);
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

  floor_cadence::StopOnSignals();

  const int fd = ConnectionNumber(dpy);
  floor_cadence::Cadence cadence;
  while (!gStop) {
    XFlush(dpy);
    long long wait = cadence.WaitMs();
    if (wait > 0) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(wait));
      if (r < 0) continue;  // a signal: the loop condition decides
      if (r > 0 && (p.revents & (POLLERR | POLLHUP))) break;
    }
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == DestroyNotify && ev.xdestroywindow.window == host) gStop = 1;
    }
    if (!cadence.TickPresents()) continue;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glXSwapBuffers(dpy, win);
  }
  glXMakeCurrent(dpy, None, nullptr);
  glXDestroyContext(dpy, ctx);
  XFree(vi);
  XCloseDisplay(dpy);
  return 0;
}
