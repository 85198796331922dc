// x11_display.cpp - the X connection: opening it, the error handlers, atoms
// and the clock.
//
// Implements: backend::Open, OpenError, NowMs.
// Lacks: more than one screen (the default screen is the whole display).
// Needs: Xlib >= 1.8 for XSetIOErrorExitHandler, so that a lost connection
// ends the message loop instead of the process. Opening the display sets
// SIGPIPE to ignored (when nobody chose otherwise) for the same reason.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <X11/XKBlib.h>

#include "x11_internal.h"

namespace x11 {

State& S() {
  static State state;
  return state;
}

bool Ready() { return S().dpy != nullptr && !S().lost; }

WindowRec* Find(Window w) {
  auto it = S().windows.find(w);
  return it == S().windows.end() ? nullptr : &it->second;
}

namespace {

// Errors about windows that vanished under us (a host destroyed its preview
// window, a foreign window closed between two calls) are part of normal life
// across processes: record them and go on.
int OnXError(Display*, XErrorEvent* e) {
  S().lastErrorCode = e->error_code;
  if (getenv("KERAUNEL_X11_DEBUG")) {
    fprintf(stderr, "keraunel: X error %d (request %d.%d, resource 0x%lx)\n", e->error_code, e->request_code,
            e->minor_code, e->resourceid);
  }
  return 0;
}

// The connection is gone (the server died or closed us). Xlib calls the IO
// error handler and then the exit handler; returning from both leaves the
// display marked broken and every later Xlib call returns at once.
int OnIOError(Display*) {
  if (!S().lost) fprintf(stderr, "keraunel: lost the connection to the X server\n");
  S().lost = true;
  return 0;
}

void OnIOExit(Display*, void*) { S().lost = true; }

void InternAtoms() {
  const char* names[] = {"WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "WM_STATE",
                         "_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_PID",
                         "_NET_ACTIVE_WINDOW",
                         "_NET_SUPPORTING_WM_CHECK",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_ABOVE",
                         "_KERAUNEL_MESSAGE",
                         "_KERAUNEL_MESSAGE_TABLE"};
  constexpr int n = sizeof(names) / sizeof(names[0]);
  Atom out[n];
  XInternAtoms(S().dpy, const_cast<char**>(names), n, False, out);
  Atoms& a = S().atoms;
  Atom* fields[n] = {&a.wmProtocols,     &a.wmDeleteWindow,   &a.wmState,
                     &a.netWmName,       &a.utf8String,       &a.netWmPid,
                     &a.netActiveWindow, &a.netSupportingWmCheck, &a.netWmState,
                     &a.netWmStateAbove, &a.keraunelMessage,  &a.keraunelMessageTable};
  static_assert(sizeof(fields) / sizeof(fields[0]) == n);
  for (int i = 0; i < n; ++i) *fields[i] = out[i];
}

}  // namespace
}  // namespace x11

namespace x11 {

bool Open() {
  State& s = S();
  if (s.dpy) return !s.lost;
  if (!s.openError.empty()) return false;  // tried before and failed
  const char* name = getenv("DISPLAY");
  // Said once on stderr: without it a saver that cannot reach its display
  // would only end with 255 and leave the user guessing.
  if (!name || !*name) {
    s.openError = "no X display: $DISPLAY is not set";
    fprintf(stderr, "keraunel: %s\n", s.openError.c_str());
    return false;
  }
  s.dpy = XOpenDisplay(nullptr);
  if (!s.dpy) {
    s.openError = std::string("cannot open X display '") + name + "'";
    fprintf(stderr, "keraunel: %s\n", s.openError.c_str());
    return false;
  }
  // A server that goes away mid-write would raise SIGPIPE and kill us
  // silently; ignored, the write fails and the IO error handler runs.
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIOError);
  XSetIOErrorExitHandler(s.dpy, OnIOExit, nullptr);
  s.screen = DefaultScreen(s.dpy);
  s.root = RootWindow(s.dpy, s.screen);
  InternAtoms();
  // Auto-repeat as presses only, without the interleaved releases: a release
  // then never has to be matched with a press that may not have arrived yet.
  // Servers without XKB keep the release-and-press pairs, handled in events.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(s.dpy, True, &detectable);
  // The input method waits for the first top-level window (see
  // CreateNativeWindow): a process that only draws inside another client's
  // window never needs one.
  return true;
}

const char* OpenError() { return S().openError.empty() ? "" : S().openError.c_str(); }

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace x11
