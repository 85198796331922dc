// keraunel_capture.cpp - a small preview host that records what the saver shows.
//
//   keraunel-capture [--size WxH] [--seconds N] [--output DIR] [--program PATH]
//   keraunel-capture --dialog [--output DIR] [--program PATH]
//
// Creates a top-level window of the given size on $DISPLAY, starts
// `keraunel /p <its id>` inside it, as a screen-saver host does for its
// preview, and samples the window with XGetImage at 20 Hz (the saver's own
// frame rate). Writes DIR/storm.gif (every sample, animated) and
// DIR/strike.png (the sample with the most white pixels above the ground
// line). Recording lasts N seconds, and goes on (up to 3 N) until a strike
// has been seen. At the end the host window is destroyed, and the saver must
// then end by itself with exit code 0, as a preview does when its host goes.
//
// With --dialog it runs `keraunel /c` instead, waits for the configuration
// dialog to be drawn, writes it as DIR/config-dialog.png, closes it with
// Enter and checks the exit code 42.
//
// Exit codes: 0 all written and the saver ended cleanly; 1 bad usage or no
// display; 2 the saver failed (did not start, died, or did not end with 0
// once its window was gone); 3 the files could not be written.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "recording.h"

namespace {

const char* const kName = "keraunel-capture";
const int kPeriodMs = 50;

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void Usage(FILE* out) {
  fprintf(out,
          "usage: %s [--size WxH] [--seconds N] [--output DIR] [--program PATH]\n"
          "       %s --dialog [--output DIR] [--program PATH]\n"
          "Hosts `keraunel /p <id>` in a WxH window on $DISPLAY and records it:\n"
          "  DIR/storm.gif   every frame at 20 Hz, animated\n"
          "  DIR/strike.png  the frame with the most lightning above the ground line\n"
          "With --dialog, shows `keraunel /c` and writes DIR/config-dialog.png.\n"
          "Defaults: --size 640x480 --seconds 10 --output capture, the keraunel\n"
          "next to this program or on $PATH.\n",
          kName, kName);
}

// keraunel next to this program, else the one on $PATH.
std::string DefaultProgram() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string p(self);
    p.erase(p.find_last_of('/') + 1);
    p += "keraunel";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "keraunel";
}

int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

// The window's current content as RGB.
bool Grab(Display* dpy, Window win, capture::Frame* f) {
  XImage* img = XGetImage(dpy, win, 0, 0, f->width, f->height, AllPlanes, ZPixmap);
  if (!img) return false;
  int rs = Shift(img->red_mask), gs = Shift(img->green_mask), bs = Shift(img->blue_mask);
  unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs, bm = img->blue_mask >> bs;
  auto scale = [](unsigned long v, unsigned long max) {
    return static_cast<uint8_t>(max ? v * 255 / max : 0);
  };
  for (int y = 0; y < f->height; ++y) {
    uint8_t* out = f->rgb.data() + static_cast<size_t>(y) * f->width * 3;
    for (int x = 0; x < f->width; ++x) {
      unsigned long px;
      if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst)
        px = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line)[x];
      else
        px = XGetPixel(img, x, y);
      out[x * 3] = scale((px >> rs) & rm, rm);
      out[x * 3 + 1] = scale((px >> gs) & gm, gm);
      out[x * 3 + 2] = scale((px >> bs) & bm, bm);
    }
  }
  XDestroyImage(img);
  return true;
}

bool HasChild(Display* dpy, Window win) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, win, &root, &parent, &children, &n)) return false;
  if (children) XFree(children);
  return n > 0;
}

// True once the child has ended; its status is then in *status.
bool Reap(pid_t pid, int* status) {
  pid_t r = waitpid(pid, status, WNOHANG);
  return r == pid;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "unknown status";
}

void Pump(Display* dpy) {
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}

// A viewable top-level window of process pid (by _NET_WM_PID), or 0.
Window WindowOf(Display* dpy, pid_t pid) {
  Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// `keraunel /c`: waits for its dialog, grabs it once its picture has held
// still for a few samples, writes DIR/config-dialog.png and closes it.
int CaptureDialog(Display* dpy, const std::string& program, const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(dpy));
    execlp(program.c_str(), program.c_str(), "/c", static_cast<char*>(nullptr));
    fprintf(stderr, "%s: cannot run %s: %s\n", kName, program.c_str(), strerror(errno));
    _exit(127);
  }
  if (pid < 0) {
    fprintf(stderr, "%s: cannot start %s: %s\n", kName, program.c_str(), strerror(errno));
    return 2;
  }
  int status = 0;
  Window dialog = 0;
  for (long deadline = NowMs() + 10000; !dialog && NowMs() < deadline; usleep(20000)) {
    if (Reap(pid, &status)) {
      fprintf(stderr, "%s: %s /c ended (%s) without showing its dialog\n", kName, program.c_str(),
              Describe(status).c_str());
      return 2;
    }
    dialog = WindowOf(dpy, pid);
  }
  if (!dialog) {
    fprintf(stderr, "%s: %s /c showed no dialog within 10 s\n", kName, program.c_str());
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 2;
  }
  XWindowAttributes a;
  XGetWindowAttributes(dpy, dialog, &a);
  capture::Frame frame, last;
  frame.width = last.width = a.width;
  frame.height = last.height = a.height;
  frame.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
  int still = 0;
  for (long deadline = NowMs() + 5000; still < 5 && NowMs() < deadline; usleep(50000)) {
    if (!Grab(dpy, dialog, &frame)) continue;
    still = frame.rgb == last.rgb ? still + 1 : 0;
    last.rgb = frame.rgb;
  }
  int result = 0;
  std::string err, path = output + "/config-dialog.png", part = path + ".part";
  if (last.rgb.empty() || !capture::WritePng(part, last, &err) || rename(part.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "%s: %s\n", kName, err.empty() ? "the dialog could not be read or written" : err.c_str());
    unlink(part.c_str());
    result = 3;
  } else {
    printf("%s: wrote %s (%dx%d)\n", kName, path.c_str(), a.width, a.height);
  }
  // Enter, as a user closes it (the dialog ignores Esc and the close box).
  for (int type : {KeyPress, KeyRelease}) {
    XEvent ev = {};
    ev.xkey.type = type;
    ev.xkey.window = dialog;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.time = CurrentTime;
    ev.xkey.same_screen = True;
    ev.xkey.keycode = XKeysymToKeycode(dpy, XK_Return);
    XSendEvent(dpy, dialog, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  }
  XSync(dpy, False);
  bool exited = false;
  for (long deadline = NowMs() + 5000; !(exited = Reap(pid, &status)) && NowMs() < deadline;) usleep(10000);
  if (!exited) {
    fprintf(stderr, "%s: the dialog did not close within 5 s\n", kName);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 2;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 42) {
    fprintf(stderr, "%s: %s /c ended with %s, not 42\n", kName, program.c_str(), Describe(status).c_str());
    return 2;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 640, height = 480;
  double seconds = 10;
  std::string output = "capture", program;
  bool dialog = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: %s needs a value\n", kName, a.c_str());
        exit(1);
      }
      return argv[++i];
    };
    if (a == "--size") {
      const char* v = value();
      char tail = 0;
      if (sscanf(v, "%dx%d%c", &width, &height, &tail) != 2 || width < 16 || height < 16 ||
          width > 8192 || height > 8192) {
        fprintf(stderr, "%s: bad --size '%s': expected WxH, 16 to 8192 each\n", kName, v);
        return 1;
      }
    } else if (a == "--seconds") {
      const char* v = value();
      char* end = nullptr;
      seconds = strtod(v, &end);
      if (end == v || *end || !(seconds > 0) || seconds > 3600) {
        fprintf(stderr, "%s: bad --seconds '%s': expected a number of seconds up to 3600\n",
                kName, v);
        return 1;
      }
    } else if (a == "--output") {
      output = value();
    } else if (a == "--program") {
      program = value();
    } else if (a == "--dialog") {
      dialog = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else {
      fprintf(stderr, "%s: unknown argument '%s'\n", kName, a.c_str());
      Usage(stderr);
      return 1;
    }
  }
  if (program.empty()) program = DefaultProgram();

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    const char* d = getenv("DISPLAY");
    fprintf(stderr, "%s: cannot open display '%s'\n", kName, d ? d : "");
    return 1;
  }

  // Written under temporary names and renamed at the end, so a failed run
  // leaves an earlier recording in DIR as it was.
  if (mkdir(output.c_str(), 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "%s: cannot create %s: %s\n", kName, output.c_str(), strerror(errno));
    XCloseDisplay(dpy);
    return 3;
  }
  if (dialog) {
    XSetErrorHandler(IgnoreXError);
    int result = CaptureDialog(dpy, program, output);
    XCloseDisplay(dpy);
    return result;
  }
  std::string gifPath = output + "/storm.gif", pngPath = output + "/strike.png";
  std::string gifPart = gifPath + ".part", pngPart = pngPath + ".part";
  capture::GifWriter gif;
  if (!gif.Open(gifPart, width, height)) {
    fprintf(stderr, "%s: %s\n", kName, gif.error().c_str());
    XCloseDisplay(dpy);
    return 3;
  }
  XSetErrorHandler(IgnoreXError);
  int screen = DefaultScreen(dpy);
  // XGetImage reads only what lies on the screen.
  if (width > DisplayWidth(dpy, screen) || height > DisplayHeight(dpy, screen)) {
    fprintf(stderr, "%s: --size %dx%d does not fit the %dx%d screen of %s\n", kName, width,
            height, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), DisplayString(dpy));
    gif.Close();
    unlink(gifPart.c_str());
    XCloseDisplay(dpy);
    return 1;
  }
  XSetWindowAttributes attrs = {};
  attrs.background_pixel = BlackPixel(dpy, screen);
  attrs.event_mask = StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, "Keraunel preview");
  XSizeHints hints = {};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  XSetWMNormalHints(dpy, win, &hints);
  XMapRaised(dpy, win);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win) break;
  }

  struct sigaction sa = {};
  sa.sa_handler = OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::string id = std::to_string(win);
  pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(dpy));
    execlp(program.c_str(), program.c_str(), "/p", id.c_str(), static_cast<char*>(nullptr));
    fprintf(stderr, "%s: cannot run %s: %s\n", kName, program.c_str(), strerror(errno));
    _exit(127);
  }
  if (pid < 0) {
    fprintf(stderr, "%s: cannot start %s: %s\n", kName, program.c_str(), strerror(errno));
    return 2;
  }
  printf("%s: %s /p %s in a %dx%d window on %s\n", kName, program.c_str(), id.c_str(), width,
         height, DisplayString(dpy));
  fflush(stdout);

  int status = 0;
  bool exited = false;
  // The preview is there once the saver has put its child window into ours.
  for (long deadline = NowMs() + 10000; !HasChild(dpy, win) && !g_stop;) {
    if (Reap(pid, &status)) {
      exited = true;
      break;
    }
    if (NowMs() > deadline) break;
    usleep(10000);
  }
  if (exited || !HasChild(dpy, win)) {
    if (exited)
      fprintf(stderr, "%s: %s ended (%s) without showing a preview\n", kName, program.c_str(),
              Describe(status).c_str());
    else
      fprintf(stderr, "%s: %s showed no preview window within 10 s\n", kName, program.c_str());
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    XCloseDisplay(dpy);
    gif.Close();
    unlink(gifPart.c_str());
    return 2;
  }

  capture::Frame frame, pending, best;
  frame.width = pending.width = best.width = width;
  frame.height = pending.height = best.height = height;
  frame.rgb.resize(static_cast<size_t>(width) * height * 3);
  long bestWhite = 0, bestIndex = -1, samples = 0, pendingAt = 0;
  bool havePending = false;
  long start = NowMs(), minEnd = start + static_cast<long>(seconds * 1000),
       maxEnd = start + static_cast<long>(seconds * 3000);
  bool ok = true;
  for (long next = start; !g_stop; next += kPeriodMs) {
    long now = NowMs();
    if (now >= maxEnd || (now >= minEnd && bestIndex >= 0)) break;
    if (next > now) {
      pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(next - now));
    } else if (now - next > kPeriodMs) {
      next = now;  // fell behind (a slow grab): sample now, keep the pace after
    }
    Pump(dpy);
    if (Reap(pid, &status)) {
      exited = true;
      break;
    }
    long at = NowMs();
    if (!Grab(dpy, win, &frame)) continue;
    if (havePending && !gif.Add(pending, static_cast<int>(at - pendingAt))) {
      ok = false;
      break;
    }
    long white = capture::WhiteAboveGround(frame);
    if (white > bestWhite) {
      bestWhite = white;
      bestIndex = samples;
      best.rgb = frame.rgb;
    }
    pending.rgb.swap(frame.rgb);
    if (frame.rgb.empty()) frame.rgb.resize(pending.rgb.size());
    pendingAt = at;
    havePending = true;
    ++samples;
  }
  long recordedMs = NowMs() - start;
  if (ok && havePending) ok = gif.Add(pending, kPeriodMs);
  if (ok) ok = gif.Close();
  if (!ok) fprintf(stderr, "%s: %s\n", kName, gif.error().c_str());

  int result = ok ? 0 : 3;
  bool complete = ok && !exited;  // recorded to the end, saver still running
  if (exited) {
    fprintf(stderr, "%s: %s ended (%s) while it was being recorded\n", kName, program.c_str(),
            Describe(status).c_str());
    result = 2;
  } else {
    // The host goes away: the preview must follow.
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    long deadline = NowMs() + 5000;
    while (!(exited = Reap(pid, &status)) && NowMs() < deadline) usleep(10000);
    if (!exited) {
      fprintf(stderr, "%s: %s did not end within 5 s of its window's destruction\n", kName,
              program.c_str());
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result = 2;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "%s: %s ended with %s after its window was destroyed\n", kName,
              program.c_str(), Describe(status).c_str());
      result = 2;
    } else {
      printf("%s: the saver ended with exit code 0 when its window went away\n", kName);
    }
  }
  XCloseDisplay(dpy);

  // Only a complete recording with a strike replaces what DIR held; a saver
  // that then failed to end cleanly still fails the run.
  if (!complete || bestIndex < 0) {
    unlink(gifPart.c_str());
    if (complete) {
      fprintf(stderr, "%s: no strike was seen in %.1f s; nothing written\n", kName,
              recordedMs / 1000.0);
      if (result == 0) result = 2;
    }
    return result;
  }
  std::string err;
  if (!capture::WritePng(pngPart, best, &err) || rename(pngPart.c_str(), pngPath.c_str()) != 0 ||
      rename(gifPart.c_str(), gifPath.c_str()) != 0) {
    fprintf(stderr, "%s: %s\n", kName, err.empty() ? strerror(errno) : err.c_str());
    unlink(pngPart.c_str());
    unlink(gifPart.c_str());
    return 3;
  }
  printf("%s: wrote %s (%d frames over %.1f s)\n", kName, gifPath.c_str(), gif.frames(),
         recordedMs / 1000.0);
  printf("%s: wrote %s (frame %ld, %ld white pixels above the ground line)\n", kName,
         pngPath.c_str(), bestIndex, bestWhite);
  return result;
}
