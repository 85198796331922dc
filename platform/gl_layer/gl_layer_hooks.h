// gl_layer_hooks.h - what the WGL side of the platform tells the graphics
// layer (platform/gl_layer), and what the layer answers.
//
// The layer stands between the program and libGL in the shipped keraunel: it
// records each frame's calls and, when a frame would repeat the picture the
// window already shows, neither replays nor presents it. It must hear about
// everything that changes what a window shows or which context draws.
//
// The functions are weak: programs linked without the layer (unit tests over
// the recording GL, probes over plain libGL) see null addresses, and the core
// skips the calls. Call them through the inline wrappers below.
#pragma once

#include "win32.h"

namespace gl_layer {

// A rectangle in GL window coordinates: (x, y) is its lower left corner.
struct PresentRect {
  int x, y, width, height;
};
constexpr int kMaxPresentRects = 4;

// What a present must show, as the layer answers it.
struct Present {
  // The layer draws only where frames change: the present must leave the
  // back buffer's pixels as they are where the window system can (X11:
  // copy the back buffer rather than swap), and may be limited to `rects`.
  bool tracked;
  // The whole frame; otherwise only the pixels of the `count` disjoint
  // `rects` differ from the frame on screen (none: no pixel).
  bool whole;
  int count;
  PresentRect rects[kMaxPresentRects];
};

// SwapBuffers on hwnd: false when the frame the window shows is the same
// picture as the one drawn since the last present (nothing to do); true when
// the caller must present (the layer has then carried out the frame's calls)
// as *present says. backBufferAge (may be null: unknown) tells how many
// presents ago the back buffer's pixels were presented: 1 for the frame on
// screen, 0 when nobody knows; the layer asks only when it can use it.
__attribute__((weak)) bool BeforePresentDamaged(HWND hwnd, int (*backBufferAge)(HWND), Present* present);
// The same with the back buffer's age unknown, for whole presents.
__attribute__((weak)) bool BeforePresent(HWND hwnd);
// wglMakeCurrent is about to make next current (null: release): the calls
// recorded for the old context are carried out now, no shown frame is kept.
__attribute__((weak)) void BeforeMakeCurrent(HGLRC next);
// wglDeleteContext is about to delete context (current or not).
__attribute__((weak)) void BeforeDeleteContext(HGLRC context);
// hwnd's pixels are no longer those of its last present (erase, exposure,
// resize, another drawer): its next frame is presented whatever it holds.
__attribute__((weak)) void ForgetShownFrame(HWND hwnd);

// The thread is about to wait for a timer (or an event before it). Before
// the first present the layer carries out what it has recorded (there is
// no shown frame to compare it with yet): the driver then compiles the
// first draws' code while the program waits, not between the first
// present's request and its picture. Waits without a timer (for the
// window's first exposure, which starts the saver's timer) are left alone:
// work there would only put the timer off.
__attribute__((weak)) void BeforeTimerWait();

// The rectangles (GL window coordinates: x, y, width, height) the frame of
// the present being made was drawn in, up to max; how many there were, or
// -1 when it was drawn whole (gl_layer.h). They hold every changed pixel,
// and outside them the back buffer holds the frame on screen: a window
// system to which every rectangle is cheap may present them instead of
// the present's fewer, larger ones.
__attribute__((weak)) int LastDrawLimit(int (*rects)[4], int max, int* presented);

inline int HookLastDrawLimit(int (*rects)[4], int max) {
  return &LastDrawLimit == nullptr ? -1 : LastDrawLimit(rects, max, nullptr);
}
inline bool HookBeforePresent(HWND hwnd, int (*backBufferAge)(HWND), Present* present) {
  if (&BeforePresentDamaged == nullptr) {
    present->tracked = false;
    present->whole = true;
    present->count = 0;
    return true;
  }
  return BeforePresentDamaged(hwnd, backBufferAge, present);
}
inline void HookBeforeMakeCurrent(HGLRC next) {
  if (&BeforeMakeCurrent != nullptr) BeforeMakeCurrent(next);
}
inline void HookBeforeDeleteContext(HGLRC context) {
  if (&BeforeDeleteContext != nullptr) BeforeDeleteContext(context);
}
inline void HookBeforeTimerWait() {
  if (&BeforeTimerWait != nullptr) BeforeTimerWait();
}
inline void HookForgetShownFrame(HWND hwnd) {
  if (&ForgetShownFrame != nullptr) ForgetShownFrame(hwnd);
}

}  // namespace gl_layer
