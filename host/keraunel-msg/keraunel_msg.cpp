// keraunel-msg - posts a window message to a window of the X display.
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

#include "message_names.h"
#include "win32.h"

namespace {

enum Exit { kPosted = 0, kPostFailed = 1, kUsage = 2, kNoWindow = 3 };

const char kUsageText[] =
    "usage: keraunel-msg [--display NAME] TARGET MESSAGE WPARAM LPARAM\n"
    "  TARGET   --window HANDLE          a window id, decimal or 0x hex\n"
    "           --class NAME [--title TEXT] | --title TEXT\n"
    "                                    a top-level window found by class and title\n"
    "  MESSAGE  a number (decimal or 0x hex), a name such as WM_SYSCOMMAND,\n"
    "           or --registered NAME     the number RegisterWindowMessageA gives NAME\n"
    "  WPARAM, LPARAM  numbers (decimal, 0x hex, negative) or names such as SC_SCREENSAVE\n"
    "  --verbose  print the window and message posted\n"
    "exit status: 0 posted, 1 the post failed (no display, window gone), 2 bad usage,\n"
    "             3 no such window\n";

int Usage(const char* problem, const std::string& detail = "") {
  fprintf(stderr, "keraunel-msg: %s%s%s\n%s", problem, detail.empty() ? "" : ": ", detail.c_str(), kUsageText);
  return kUsage;
}

std::optional<uint64_t> Parameter(const std::string& text) {
  if (auto v = ParameterByName(text)) return v;
  return ParseNumber(text, true);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> window, cls, title, registered, display;
  bool verbose = false;
  std::string positional[3];
  int npos = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::optional<std::string>* out) -> bool {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      fputs(kUsageText, stdout);
      return kPosted;
    } else if (a == "--window") {
      if (!value(&window)) return Usage("--window needs a handle");
    } else if (a == "--class") {
      if (!value(&cls)) return Usage("--class needs a name");
    } else if (a == "--title") {
      if (!value(&title)) return Usage("--title needs a text");
    } else if (a == "--registered") {
      if (!value(&registered)) return Usage("--registered needs a name");
    } else if (a == "--display") {
      if (!value(&display)) return Usage("--display needs a name");
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return Usage("unknown option", a);
    } else {
      if (npos == 3) return Usage("too many arguments", a);
      positional[npos++] = a;
    }
  }
  if (window && (cls || title)) return Usage("give --window or --class/--title, not both");
  if (!window && !cls && !title) return Usage("no target window");
  int need = registered ? 2 : 3;
  if (npos != need) {
    return Usage(registered ? "expected WPARAM LPARAM after the target" : "expected MESSAGE WPARAM LPARAM");
  }

  const std::string* wText = &positional[need - 2];
  const std::string* lText = &positional[need - 1];
  std::optional<uint64_t> message;
  if (!registered) {
    if (auto byName = MessageByName(positional[0])) {
      message = *byName;
    } else {
      message = ParseNumber(positional[0], false);
      if (!message || *message > 0xFFFFFFFFu) return Usage("not a message number or known name", positional[0]);
    }
  } else if (registered->empty()) {
    return Usage("--registered needs a name");
  }
  std::optional<uint64_t> wParam = Parameter(*wText), lParam = Parameter(*lText);
  if (!wParam) return Usage("not a WPARAM value", *wText);
  if (!lParam) return Usage("not an LPARAM value", *lText);
  std::optional<uint64_t> handle;
  if (window) {
    handle = ParseNumber(*window, false);
    if (!handle || *handle == 0 || *handle > 0xFFFFFFFFu) return Usage("not a window handle", *window);
  }

  if (display) setenv("DISPLAY", display->c_str(), 1);
  const char* shown = getenv("DISPLAY");
  if (!shown || !*shown) {
    fprintf(stderr, "keraunel-msg: no X display: $DISPLAY is not set and no --display given\n");
    return kPostFailed;
  }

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
