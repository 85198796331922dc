// gl_layer.h - the graphics layer's own controls and counters, for tests and
// benchmarks. The program itself reaches the layer only through the gl*/glu*
// functions it defines and the hooks in gl_layer_hooks.h.
//
// The layer defines the OpenGL 1.1 and GLU functions the scene calls. With
// frame skipping on (the default; the platform setting KERAUNEL_FRAME_SKIP=0
// turns it off) it records every call instead of carrying it out, and at
// each SwapBuffers compares the frame's whole call stream, together with the
// GL state it started from, against the frame the window shows. When they
// are equal, the stream clears the colour and depth buffers before it draws
// and leaves the state as it found it, the picture would be the same pixel
// for pixel: the layer drops the calls and the present. Otherwise it carries
// the calls out, in order, and the caller presents. With skipping off every
// call goes on to libGL as it comes, except that a glBegin/glEnd primitive
// that sets a colour before its first vertex is collected into client
// arrays, and such primitives of one mode that follow each other are drawn
// with one glMultiDrawArrays when a call of another kind comes (the same
// vertices, colours and order, so the same pixels; tests/perf compares them).
#pragma once

#include <stdint.h>

namespace gl_layer {

struct Counters {
  uint64_t presented;  // BeforePresent answered true
  uint64_t skipped;    // BeforePresent answered false
  uint64_t replayedCalls;
  uint64_t limited;  // presents limited to the changed rectangles
  uint64_t culled;   // primitives of those not replayed: wholly outside the rectangles
  uint64_t aged;     // of those, drawn into a back buffer older than the frame on screen
};
Counters GetCounters();

// Whether frames are skipped; read from KERAUNEL_FRAME_SKIP on first use.
bool SkippingEnabled();
// Whether frames are limited to what changed; read from KERAUNEL_DAMAGE.
bool DamageEnabled();
// The scissor rectangles of the last present's replay (GL window
// coordinates: x, y, width, height), up to max of them into rects; answers
// how many there were, or -1 when that replay was whole. *presented (may
// be null) gets how many rectangles the present was given (fewer, larger).
int LastDrawLimit(int (*rects)[4], int max, int* presented = nullptr);
// Of the same replay, the rectangles the calls before the frame's differing
// primitives were drawn on (a clear and what every frame draws): the same
// as LastDrawLimit's, or, where the back buffer held the frame on screen,
// only where that frame's own differing primitives had drawn (none at the
// start of a strike). -1 when the replay was whole.
int LastRedrawLimit(int (*rects)[4], int max);
// Sets the pixels of border added to each changed primitive's box. Only for
// showing that the comparison of limited and whole frames would see a
// border too thin (the default is right for the driver's arithmetic).
void SetDamagePadForTesting(int pixels);

}  // namespace gl_layer
