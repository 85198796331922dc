// keraunel-msg - posts a window message to a window of the display (X11,
// or the Wayland compositor's session).
//
// Hosts and tests use it to talk to a running saver the way Windows
// programs do: the AutoPlay query, WM_SYSCOMMAND, WM_HELP. The target is a
// window handle (the X window id) or a top-level window found by class and
// title; the message is a number, a WM_ name, or a registered message name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

#include "msg_args.h"
#include "win32.h"

namespace {

enum Exit { kPosted = 0, kPostFailed = 1, kUsage = 2, kNoWindow = 3 };

const char kUsageText[] =
    "usage: keraunel-msg [--display NAME] TARGET MESSAGE WPARAM LPARAM\n"
    "  TARGET   --window HANDLE          a window handle, decimal or 0x hex: on X11 a window id;\n"
    "                                    under Wayland the handle of one of keraunel's windows\n"
    "           --class NAME [--title TEXT] | --title TEXT\n"
    "                                    a top-level window found by class and title: on X11\n"
    "                                    any client's (WM_CLASS); under Wayland keraunel's own\n"
    "                                    windows in this session (no client sees another's)\n"
    "  MESSAGE  a number (decimal or 0x hex), a name such as WM_SYSCOMMAND,\n"
    "           or --registered NAME     the number RegisterWindowMessageA gives NAME\n"
    "  WPARAM, LPARAM  numbers (decimal, 0x hex, negative) or names such as SC_SCREENSAVE\n"
    "  --display NAME  an X display, and X11 with it; without it the window system is the\n"
    "                  saver's: Wayland ($WAYLAND_DISPLAY) where the compositor has the\n"
    "                  layer shell, else X11 ($DISPLAY)\n"
    "  --verbose  print the window and message posted\n"
    "exit status: 0 posted, 1 the post failed (no display, window gone), 2 bad usage,\n"
    "             3 no such window\n";

int Usage(const char* problem, const std::string& detail = "") {
  fprintf(stderr, "keraunel-msg: %s%s%s\n%s", problem, detail.empty() ? "" : ": ", detail.c_str(), kUsageText);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  MsgRequest req;
  std::string problem, detail;
  if (!ParseMsgArgs(argc, argv, &req, &problem, &detail)) return Usage(problem.c_str(), detail);
  if (req.help) {
    fputs(kUsageText, stdout);
    return kPosted;
  }
  const std::optional<std::string>& cls = req.className;
  const std::optional<std::string>& title = req.title;
  const std::optional<std::string>& registered = req.registered;
  const std::optional<std::string>& display = req.display;
  const bool verbose = req.verbose;
  std::optional<uint64_t> handle, message = req.message;
  if (req.window) handle = *req.window;
  const std::optional<uint64_t> wParam = req.wParam, lParam = req.lParam;

  // --display names an X display, and with it the X11 backend; otherwise
  // the window system is chosen as the saver chooses it (Wayland when
  // $WAYLAND_DISPLAY reaches a layer-shell compositor).
  if (display) {
    setenv("DISPLAY", display->c_str(), 1);
    setenv("KERAUNEL_BACKEND", "x11", 1);
  }
  const char* x = getenv("DISPLAY");
  const char* wl = getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wl || !*wl)) {
    fprintf(stderr, "keraunel-msg: no display: neither $WAYLAND_DISPLAY nor $DISPLAY is set, and no --display given\n");
    return kPostFailed;
  }
  const char* shown = (x && *x) ? x : wl;

  HWND target = nullptr;
  if (handle) {
    target = reinterpret_cast<HWND>(static_cast<uintptr_t>(*handle));
    if (!IsWindow(target)) {
      fprintf(stderr, "keraunel-msg: no window 0x%lx on display %s\n", static_cast<unsigned long>(*handle), shown);
      return kNoWindow;
    }
  } else {
    target = FindWindowA(cls ? cls->c_str() : nullptr, title ? title->c_str() : nullptr);
    if (!target) {
      std::string what;
      if (cls) what += " of class \"" + *cls + "\"";
      if (title) what += " titled \"" + *title + "\"";
      fprintf(stderr, "keraunel-msg: no window%s on display %s\n", what.c_str(), shown);
      return kNoWindow;
    }
  }
  if (registered) {
    UINT number = RegisterWindowMessageA(registered->c_str());
    if (!number) {
      fprintf(stderr, "keraunel-msg: cannot register the message \"%s\" on display %s\n", registered->c_str(), shown);
      return kPostFailed;
    }
    message = number;
  }
  UINT msg = static_cast<UINT>(*message);
  if (!PostMessageA(target, msg, static_cast<WPARAM>(*wParam), static_cast<LPARAM>(*lParam))) {
    fprintf(stderr, "keraunel-msg: posting message 0x%04x to window 0x%lx failed\n", msg,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
    return kPostFailed;
  }
  if (verbose) {
    printf("posted 0x%04x wParam 0x%llx lParam 0x%llx to window %lu\n", msg,
           static_cast<unsigned long long>(*wParam), static_cast<unsigned long long>(*lParam),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
  }
  return kPosted;
}
