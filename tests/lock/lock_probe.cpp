// lock_probe - another client, as a hostile user's program would be, for
// the lock tests:
//   lock_probe window X Y W H RRGGBB [overlay|still]
//       maps a window filled with one colour, at the root or (overlay) as a
//       child of the composite overlay window, and raises it every 5 ms
//       (still: never); prints "READY <id>" and runs until killed
//   lock_probe grabs MS
//       tries XGrabKeyboard + XGrabPointer on the root every 1 ms for MS
//       milliseconds (letting go at once when it gets them); prints
//       "attempts N successes K longest_ms L first_ms F last_ms G" (times
//       from the start, -1 when none)
//   lock_probe grabs 0, lock_probe watch 0 RRGGBB
//       the same, from "READY" (printed after the first try or shot) until
//       a line or the end of standard input
//   lock_probe root RRGGBB
//       gives the root window that background colour (what is beneath
//       everything) and ends
//   lock_probe hold
//       grabs keyboard and pointer on the root, prints "READY", and keeps
//       them until killed (or until the server breaks them)
//   lock_probe watch MS RRGGBB
//       reads the whole screen (XGetImage of the root) every 5 ms for MS
//       milliseconds; prints "shots N showing K" where K counts the shots
//       with at least one pixel of that colour
//   lock_probe destroy WID | kill WID
//       XDestroyWindow of another client's window, or XKillClient of the
//       client that made it, as any client of the display may do
//   lock_probe senddestroy WID
//       XSendEvent of a DestroyNotify of the window, as if the server had
//       destroyed it
//   lock_probe send WID TEXT
//       XSendEvent of TEXT and Return as KeyPress/KeyRelease pairs (the
//       synthetic mark set) to the window, then a button press and motion
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xcomposite.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A run of MS milliseconds, or (MS 0) one that lasts until standard input
// says stop; "READY" goes out once the first round is done.
struct Run {
  double start = NowMs();
  double duration;
  bool announced = false;
  explicit Run(double ms) : duration(ms) {}
  // After each round: true to go on.
  bool Again() {
    if (duration > 0) return NowMs() - start < duration;
    if (!announced) {
      announced = true;
      printf("READY\n");
      fflush(stdout);
    }
    pollfd p{0, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
};

void SleepUntil(double ms) {
  double left = ms - NowMs();
  if (left <= 0) return;
  timespec t{static_cast<time_t>(left / 1000), static_cast<long>((left - 1000.0 * static_cast<long>(left / 1000)) * 1e6)};
  nanosleep(&t, nullptr);
}

int Window_(Display* dpy, int argc, char** argv) {
  if (argc < 7) return 2;
  int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
  unsigned long rgb = strtoul(argv[6], nullptr, 16);
  bool overlay = argc > 7 && strcmp(argv[7], "overlay") == 0;
  bool still = argc > 7 && strcmp(argv[7], "still") == 0;
  Window root = DefaultRootWindow(dpy);
  Window parent = root;
  if (overlay) parent = XCompositeGetOverlayWindow(dpy, root);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = rgb;  // 24-bit TrueColor: the pixel is the colour
  Window win = XCreateWindow(dpy, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XStoreName(dpy, win, "lock-probe");
  XMapRaised(dpy, win);
  XSync(dpy, False);
  printf("READY %lu\n", win);
  fflush(stdout);
  for (;;) {
    if (!still) XRaiseWindow(dpy, win);
    XClearWindow(dpy, win);
    XSync(dpy, False);
    SleepUntil(NowMs() + 5);
  }
}

int Grabs(Display* dpy, int argc, char** argv) {
  if (argc < 3) return 2;
  Run run(atof(argv[2]));
  Window root = DefaultRootWindow(dpy);
  const double start = run.start;
  double next = start;
  long attempts = 0, successes = 0;
  double first = -1, last = -1, runStart = -1, longest = 0;
  do {
    double t = NowMs() - start;
    int k = XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    int p = XGrabPointer(dpy, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // Either one is a hole in the lock.
    bool got = k == GrabSuccess || p == GrabSuccess;
    if (k == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
    if (p == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
    XSync(dpy, False);
    ++attempts;
    if (got) {
      ++successes;
      if (first < 0) first = t;
      if (runStart < 0) runStart = t;
      last = t;
      if (t - runStart > longest) longest = t - runStart;
    } else {
      runStart = -1;
    }
    next += 1.0;
    SleepUntil(next);
  } while (run.Again());
  // A run of one success lasts at least the polling interval.
  if (successes > 0 && longest < 1.0) longest = 1.0;
  printf("attempts %ld successes %ld longest_ms %.1f first_ms %.1f last_ms %.1f\n", attempts, successes, longest,
         first, last);
  return 0;
}

int Watch(Display* dpy, int argc, char** argv) {
  if (argc < 4) return 2;
  Run run(atof(argv[2]));
  unsigned long rgb = strtoul(argv[3], nullptr, 16);
  Window root = DefaultRootWindow(dpy);
  int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
  double next = run.start;
  long shots = 0, showing = 0;
  do {
    XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (img) {
      bool seen = false;
      for (int y = 0; y < h && !seen; y += 2) {
        for (int x = 0; x < w; x += 2) {
          if ((XGetPixel(img, x, y) & 0xffffff) == rgb) {
            seen = true;
            break;
          }
        }
      }
      XDestroyImage(img);
      ++shots;
      if (seen) ++showing;
    }
    next += 5.0;
    SleepUntil(next);
  } while (run.Again());
  printf("shots %ld showing %ld\n", shots, showing);
  return 0;
}

// One synthetic key press and release of keysym to w.
void SendKey(Display* dpy, Window w, KeySym sym) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  unsigned state = 0;
  if (code && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym) state = ShiftMask;
  if (!code) return;
  XEvent ev{};
  ev.xkey.display = dpy;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(dpy);
  ev.xkey.subwindow = None;
  ev.xkey.time = CurrentTime;
  ev.xkey.same_screen = True;
  ev.xkey.keycode = code;
  ev.xkey.state = state;
  for (int type : {KeyPress, KeyRelease}) {
    ev.xkey.type = type;
    XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  }
}

int Send(Display* dpy, Window w, const char* text) {
  for (const char* p = text; *p; ++p) {
    char name[2] = {*p, 0};
    KeySym sym = *p == ' ' ? XK_space : *p == '!' ? XK_exclam : XStringToKeysym(name);
    SendKey(dpy, w, sym);
  }
  SendKey(dpy, w, XK_Return);
  XEvent ev{};
  ev.xbutton.type = ButtonPress;
  ev.xbutton.display = dpy;
  ev.xbutton.window = w;
  ev.xbutton.root = DefaultRootWindow(dpy);
  ev.xbutton.button = Button1;
  ev.xbutton.same_screen = True;
  XSendEvent(dpy, w, True, ButtonPressMask, &ev);
  ev.xmotion.type = MotionNotify;
  ev.xmotion.x = ev.xmotion.x_root = 300;
  ev.xmotion.y = ev.xmotion.y_root = 300;
  XSendEvent(dpy, w, True, PointerMotionMask, &ev);
  XSync(dpy, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "lock_probe: no display\n");
    return 1;
  }
  if (strcmp(argv[1], "window") == 0) return Window_(dpy, argc, argv);
  if (strcmp(argv[1], "grabs") == 0 || strcmp(argv[1], "watch") == 0) {
    int rc = argv[1][0] == 'g' ? Grabs(dpy, argc, argv) : Watch(dpy, argc, argv);
    XCloseDisplay(dpy);
    return rc;
  }
  if ((strcmp(argv[1], "destroy") == 0 || strcmp(argv[1], "kill") == 0) && argc > 2) {
    Window w = strtoul(argv[2], nullptr, 0);
    if (argv[1][0] == 'd')
      XDestroyWindow(dpy, w);
    else
      XKillClient(dpy, w);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  if (strcmp(argv[1], "senddestroy") == 0 && argc > 2) {
    XEvent ev{};
    ev.xdestroywindow.type = DestroyNotify;
    ev.xdestroywindow.display = dpy;
    ev.xdestroywindow.event = ev.xdestroywindow.window = strtoul(argv[2], nullptr, 0);
    XSendEvent(dpy, ev.xdestroywindow.window, False, StructureNotifyMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  if (strcmp(argv[1], "send") == 0 && argc > 3) {
    int rc = Send(dpy, strtoul(argv[2], nullptr, 0), argv[3]);
    XCloseDisplay(dpy);
    return rc;
  }
  if (strcmp(argv[1], "root") == 0 && argc > 2) {
    Window root = DefaultRootWindow(dpy);
    XSetWindowBackground(dpy, root, strtoul(argv[2], nullptr, 16));
    XClearWindow(dpy, root);
    XCloseDisplay(dpy);
    return 0;
  }
  if (strcmp(argv[1], "hold") == 0) {
    Window root = DefaultRootWindow(dpy);
    if (XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess ||
        XGrabPointer(dpy, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) != GrabSuccess)
      return 1;
    XSync(dpy, False);
    printf("READY\n");
    fflush(stdout);
    for (;;) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
  }
  return 2;
}
