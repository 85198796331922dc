// select.cpp - chooses the window system once, on the first backend call.
//
// Implements: backend::active for programs that may run on X11 or Wayland
// (the saver, keraunel-msg): it starts at a table whose every entry makes
// the choice, points backend::active at the chosen backend's table and then
// forwards the call, so every later call goes straight to the backend.
// Lacks: switching later: a program keeps the window system it started on.
// Needs: the X11 and Wayland backends linked in; the saver's command line
// recorded by the entry (platform/core/entry.cpp) before the first call.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "backend.h"
#include "process.h"
#include "select_rules.h"
#include "win32.h"

namespace x11 {
extern const backend::Table kTable;
}
namespace wayland {
extern const backend::Table kTable;
}

namespace chooser {
namespace {

[[noreturn]] void Refuse(const char* why) {
  if (why && *why) fprintf(stderr, "keraunel: %s\n", why);
  exit(255);
}

const backend::Table* Choose() {
  using select_rules::Pick;
  // The saver's entry records its command line; other programs have none.
  const char* recorded = GetCommandLineA();
  const char* tail = (recorded && *recorded) ? core::CommandLineTail() : nullptr;
  select_rules::Decision d = select_rules::Decide(getenv("KERAUNEL_BACKEND"), tail);
  if (!d.error.empty()) Refuse(d.error.c_str());
  switch (d.pick) {
    case Pick::kX11:
      // X11's Open says on stderr why it failed.
      if (d.forced && !x11::kTable.Open()) Refuse(nullptr);
      return &x11::kTable;
    case Pick::kWayland:
      if (!wayland::kTable.Open()) Refuse(wayland::kTable.OpenError());
      return &wayland::kTable;
    case Pick::kAuto:
      break;
  }
  // Wayland where the compositor can show the saver natively (the layer
  // shell, else full-screen xdg-shell toplevels); else X11.
  const char* socket = getenv("WAYLAND_DISPLAY");
  if (socket && *socket) {
    if (wayland::kTable.Open()) return &wayland::kTable;
    // Neither shell and no X either: say what the compositor lacks, not
    // only that X is missing.
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
      Refuse((std::string(wayland::kTable.OpenError()) + "; and no X display: $DISPLAY is not set").c_str());
  }
  return &x11::kTable;
}

void EnsureChosen() {
  static bool chosen = false;
  if (chosen) return;
  chosen = true;
  backend::active = Choose();
}

using backend::FontMetrics;
using backend::NativeWindowParams;

#define KERAUNEL_CHOOSE_THEN_FORWARD(ret, fn, params, args) \
  ret fn params {                                           \
    EnsureChosen();                                         \
    return backend::active->fn args;                        \
  }
KERAUNEL_BACKEND_FUNCTIONS(KERAUNEL_CHOOSE_THEN_FORWARD)
#undef KERAUNEL_CHOOSE_THEN_FORWARD

KERAUNEL_DEFINE_BACKEND_TABLE("choosing");

}  // namespace
}  // namespace chooser

namespace backend {

const Table* active = &chooser::kTable;

}  // namespace backend
