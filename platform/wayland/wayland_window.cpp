// wayland_window.cpp - native windows on Wayland: the full-screen saver.
//
// Implements: CreateNativeWindow, DestroyNativeWindow, ShowNativeWindow,
// SetNativeTitle, MoveNativeWindow, RaiseNativeWindow, IsNativeWindow,
// NativeParent, NativeClientRect, NativeScreenRect, FindNativeWindow,
// ForegroundNativeWindow, SetForegroundNativeWindow, FocusNativeWindow,
// ScreenRect, ScreenBitsPerPixel, FlushNative; any other window (dialogs
// and their controls) goes to wayland_dialog.cpp.
// Lacks: previews in another client's window (those are X windows);
// moving or resizing the saver (it spans the outputs it started
// with; an output added later is covered black outside that rectangle).
// Needs: the connection (wayland_display.cpp), the outputs
// (wayland_output.cpp), the session directory for other processes' windows
// (wayland_session.cpp).
//
// A window handle is (pid << 8) | n: unique on the compositor while its
// process lives, below 2^30, and it names the process whose socket takes
// the window's posted messages.
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "events.h"
#include "protocols.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

HWND NewHandle() {
  State& s = S();
  uint32_t n = s.nextSerial++ & 0xFF;
  if (n == 0) n = s.nextSerial++ & 0xFF;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>((static_cast<uint32_t>(getpid()) << 8) | n));
}

bool Matches(const std::string& cls, const std::string& title, const char* wantClass, const char* wantTitle) {
  if (wantClass && strcasecmp(cls.c_str(), wantClass) != 0) return false;
  if (wantTitle && title != wantTitle) return false;
  return true;
}

bool WaitForAnOutput() {
  State& s = S();
  bool said = false;
  for (;;) {
    for (auto& o : s.outputs)
      if (o->ready()) return true;
    if (!said) {
      fprintf(stderr, "keraunel: the compositor has no output yet: waiting for one\n");
      said = true;
    }
    if (wl_display_dispatch(s.display) < 0) {
      MarkLost("while waiting for an output");
      return false;
    }
  }
}

void Show(Window& w) {
  if (w.visible) return;
  w.visible = true;
  for (auto& o : S().outputs) ShowOnOutput(w, *o);
  // Configure, then the black cover's commit: the pointer and the keyboard
  // enter our surfaces, so the position is known before WM_CREATE asks.
  Roundtrip();
  Roundtrip();
}

void Hide(Window& w) {
  if (!w.visible) return;
  for (auto& o : S().outputs) HideFromOutput(w, *o);
  w.visible = false;
}

}  // namespace

HWND CreateNativeWindow(const NativeWindowParams& params) {
  if (!Open() || !Ready()) return nullptr;
  // Windows with a frame are dialogs, the topmost password prompt too.
  if (params.parent || !(params.style & WS_POPUP) || !(params.exStyle & WS_EX_TOPMOST) || (params.style & WS_CAPTION))
    return CreateDialogWindow(params);
  if (!WaitForAnOutput()) return nullptr;
  HWND hwnd = NewHandle();
  Window& w = S().windows[hwnd];
  w.hwnd = hwnd;
  w.className = params.className ? params.className : "";
  w.title = params.title ? params.title : "";
  w.rect = RECT{params.x, params.y, params.x + std::max(1, params.width), params.y + std::max(1, params.height)};
  RecordWindow(w);
  // Shown at once: the surfaces must exist before the core's WM_CREATE
  // reads the pointer position; WS_VISIBLE only confirms it.
  Show(w);
  if (!Ready()) {
    DestroyNativeWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

void DestroyNativeWindow(HWND hwnd) {
  if (IsDialog(hwnd)) return DestroyDialogWindow(hwnd);
  Window* w = Find(hwnd);
  if (!w) return;
  if (Ready()) Hide(*w);
  DestroyEglSurface(*w);
  ForgetWindowInput(hwnd);
  ForgetWindowRecord(hwnd);
  S().windows.erase(hwnd);
  if (Ready()) wl_display_flush(S().display);
}

void ShowNativeWindow(HWND hwnd, bool visible) {
  if (IsDialog(hwnd)) return ShowDialogWindow(hwnd, visible);
  Window* w = Find(hwnd);
  if (!w || !Ready()) return;
  if (visible) {
    Show(*w);
  } else {
    Hide(*w);
  }
}

void SetNativeTitle(HWND hwnd, const char* title) {
  if (IsDialog(hwnd)) return SetDialogTitle(hwnd, title);
  Window* w = Find(hwnd);
  if (!w) return;
  w->title = title ? title : "";
  RecordWindow(*w);
}

void MoveNativeWindow(HWND hwnd, int x, int y, int width, int height) { MoveDialogWindow(hwnd, x, y, width, height); }

void RaiseNativeWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w || !Ready() || S().layerShellVersion < 2) return;
  // Set again, the layer puts the surfaces over the layer's others.
  for (auto& o : S().outputs) {
    if (!o->layer) continue;
    zwlr_layer_surface_v1_set_layer(o->layer, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
    ApplyLockInput(*o);
    wl_surface_commit(o->surface);
  }
  wl_display_flush(S().display);
}

bool IsNativeWindow(HWND hwnd) {
  if (!hwnd || !Open()) return false;
  if (Find(hwnd) || IsDialog(hwnd)) return true;
  OpenSession();
  State& s = S();
  if (s.sessionFd >= 0 &&
      session::ReadWindow(s.sessionFd, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd))).has_value())
    return true;
  return IsFallbackWindow(hwnd);
}

HWND NativeParent(HWND hwnd) { return DialogParent(hwnd); }

bool NativeClientRect(HWND hwnd, RECT* rc) {
  if (IsDialog(hwnd)) return DialogClientRect(hwnd, rc);
  Window* w = Find(hwnd);
  if (!w || !rc) return false;
  *rc = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return true;
}

bool NativeScreenRect(HWND hwnd, RECT* rc) {
  if (IsDialog(hwnd)) return DialogScreenRect(hwnd, rc);
  Window* w = Find(hwnd);
  if (!w || !rc) return false;
  *rc = w->rect;
  return true;
}

HWND FindNativeWindow(const char* className, const char* title) {
  if (!Open()) return nullptr;
  if (HWND d = FindDialogWindow(className, title)) return d;
  for (auto& [h, w] : S().windows)
    if (Matches(w.className, w.title, className, title)) return h;
  OpenSession();
  State& s = S();
  if (s.sessionFd >= 0)
    for (const session::WindowEntry& e : session::LiveWindows(s.sessionFd))
      if (Matches(e.className, e.title, className, title))
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(e.hwnd));
  // A process whose entry could not be written marks its window otherwise.
  return FindFallbackWindow(className, title);
}

HWND ForegroundNativeWindow() { return S().keyboardFocus; }

void SetForegroundNativeWindow(HWND hwnd) {
  if (!hwnd || !Open()) return;
  if (IsDialog(hwnd)) return;  // a dialog's focus is the compositor's (or the saver's, under it)
  if (Find(hwnd)) {
    RaiseNativeWindow(hwnd);
    return;
  }
  RaiseForeign(hwnd);
}

void FocusNativeWindow(HWND) {}

RECT ScreenRect() {
  if (!Open() || !Ready()) return RECT{0, 0, 0, 0};
  if (S().windows.empty()) WaitForAnOutput();
  return OutputUnion();
}

int ScreenBitsPerPixel() { return Open() ? 32 : 0; }

void FlushNative() {
  if (Ready()) wl_display_flush(S().display);
}

}  // namespace wayland
