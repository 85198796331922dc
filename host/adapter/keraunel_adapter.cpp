// keraunel_adapter.cpp - runs the saver under XScreenSaver and xsecurelock.
//
// Installed as <libexec>/xscreensaver/keraunel. The hosts start their savers
// with xscreensaver-hack conventions: --root / -root (draw on the root, or on
// the virtual root named by $XSCREENSAVER_WINDOW), --window-id / -window-id
// with a hex (0x...) or decimal id, or just $XSCREENSAVER_WINDOW. The saver
// itself speaks the Windows convention, `keraunel /p <decimal>`, so this
// program picks the window, checks that it exists, and then execs the saver:
// the saver becomes this very process, so the host's SIGTERM reaches it
// directly and no second process is left behind.
//
// Window choice: --window-id wins; else $XSCREENSAVER_WINDOW; else --root
// means the real root window. No window at all is an error.
#include <X11/Xlib.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#ifndef KERAUNEL_RELATIVE_PROGRAM
#define KERAUNEL_RELATIVE_PROGRAM "../../bin/keraunel"
#endif
#ifndef KERAUNEL_ABSOLUTE_PROGRAM
#define KERAUNEL_ABSOLUTE_PROGRAM "/usr/bin/keraunel"
#endif

namespace {

const char* const kName = "keraunel";

void Usage(FILE* out) {
  fprintf(out,
          "usage: %s [--root] [--window-id ID] [-display DISPLAY]\n"
          "Runs the Keraunel saver inside a host's window as `keraunel /p <id>`.\n"
          "  --root, -root            the root window, or $XSCREENSAVER_WINDOW when set\n"
          "  --window-id, -window-id  an X window id, decimal or 0x-prefixed hex\n"
          "  $XSCREENSAVER_WINDOW     the host's window (decimal or hex), used when\n"
          "                           no --window-id is given\n"
          "Other xscreensaver hack options (-install, -visual V, -fps, ...) are ignored.\n",
          kName);
}

// Parses a decimal or 0x-prefixed hexadecimal window id; 0 on any error
// (0 is never a window). Whole string only, at most 32 bits.
unsigned long ParseId(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int base = 10;
  const char* digits = text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text + 2;
  }
  if (*digits == '\0') return 0;
  for (const char* p = digits; *p; ++p) {
    bool ok = base == 16 ? isxdigit(static_cast<unsigned char>(*p)) != 0
                         : (*p >= '0' && *p <= '9');
    if (!ok) return 0;
  }
  errno = 0;
  unsigned long long v = strtoull(digits, nullptr, base);
  if (errno != 0 || v > 0xFFFFFFFFull) return 0;
  return static_cast<unsigned long>(v);
}

bool g_badWindow = false;
int CatchError(Display*, XErrorEvent*) {
  g_badWindow = true;
  return 0;
}

// The saver next to this program: <this dir>/<relative path>, from the
// install layout; the configured absolute path when /proc is unavailable.
std::string SaverPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.find_last_of('/') + 1);
    std::string candidate = dir + KERAUNEL_RELATIVE_PROGRAM;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return KERAUNEL_ABSOLUTE_PROGRAM;
}

// Options of xscreensaver hacks that take a value we do not use.
bool TakesValue(const std::string& opt) {
  return opt == "visual" || opt == "geometry" || opt == "name" || opt == "xrm" ||
         opt == "delay" || opt == "bg" || opt == "fg" || opt == "background" ||
         opt == "foreground";
}

// Hack options that hosts pass routinely; ignored without a word.
bool KnownFlag(const std::string& opt) {
  return opt == "install" || opt == "noinstall" || opt == "no-install" || opt == "fps" ||
         opt == "no-fps" || opt == "mono" || opt == "pair" || opt == "sync" ||
         opt == "window" || opt == "nice";
}

}  // namespace

int main(int argc, char** argv) {
  bool root = false;
  const char* windowIdText = nullptr;
  const char* display = nullptr;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') {
      fprintf(stderr, "%s: unexpected argument '%s'\n", kName, arg);
      Usage(stderr);
      return 1;
    }
    std::string opt = arg + (arg[1] == '-' ? 2 : 1);
    const char* inlineValue = nullptr;
    if (size_t eq = opt.find('='); eq != std::string::npos) {
      inlineValue = arg + (arg[1] == '-' ? 2 : 1) + eq + 1;
      opt.erase(eq);
    }
    auto value = [&](const char* what) -> const char* {
      if (inlineValue) return inlineValue;
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: %s needs a value\n", kName, what);
        exit(1);
      }
      return argv[++i];
    };
    if (opt == "root") {
      root = true;
    } else if (opt == "window-id") {
      windowIdText = value(arg);
    } else if (opt == "display") {
      display = value(arg);
    } else if (opt == "help" || opt == "h") {
      Usage(stdout);
      return 0;
    } else if (TakesValue(opt)) {
      if (!inlineValue && i + 1 < argc) ++i;
    } else if (!KnownFlag(opt)) {
      fprintf(stderr, "%s: ignoring unknown option '%s'\n", kName, arg);
    }
  }

  // The id to use and where it came from, for the error message.
  const char* idText = windowIdText;
  const char* idSource = "for --window-id";
  if (const char* env = getenv("XSCREENSAVER_WINDOW"); !idText && env && *env) {
    idText = env;
    idSource = "in $XSCREENSAVER_WINDOW";
  }
  unsigned long window = 0;
  if (idText) {
    window = ParseId(idText);
    if (window == 0) {
      fprintf(stderr, "%s: bad window id '%s' %s: expected a decimal or 0x-prefixed hexadecimal X window id\n",
              kName, idText, idSource);
      return 1;
    }
  } else if (!root) {
    fprintf(stderr,
            "%s: no window to draw in: pass --root or --window-id ID, or set "
            "$XSCREENSAVER_WINDOW (to run full screen, start keraunel /s)\n",
            kName);
    return 1;
  }

  if (display) setenv("DISPLAY", display, 1);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    const char* name = getenv("DISPLAY");
    fprintf(stderr, "%s: cannot open display '%s'\n", kName, name ? name : "");
    return 1;
  }
  if (window == 0) window = DefaultRootWindow(dpy);
  XSetErrorHandler(CatchError);
  XWindowAttributes attrs;
  bool exists = XGetWindowAttributes(dpy, window, &attrs) != 0;
  XSync(dpy, False);
  XCloseDisplay(dpy);
  if (!exists || g_badWindow) {
    fprintf(stderr, "%s: window 0x%lx (%lu) does not exist on the display\n", kName, window,
            window);
    return 1;
  }

  std::string saver = SaverPath();
  std::string id = std::to_string(window);
  char slashP[] = "/p";
  char* args[] = {saver.data(), slashP, id.data(), nullptr};
  execv(saver.c_str(), args);
  fprintf(stderr, "%s: cannot run %s: %s\n", kName, saver.c_str(), strerror(errno));
  return 127;
}
