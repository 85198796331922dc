// x11_shm_present.h - a software renderer's changed rectangles presented
// through a shared-memory image, with no round trip (x11_shm_present.cpp).
#pragma once

#include <GL/glx.h>

#include "x11_internal.h"

namespace x11 {

// After a swap that gave the window's back buffer its size: the shared
// segment for the presents at that size is made now, when a round trip
// costs nothing a strike would see.
void PrepareSharedMemoryPresent(Window win, const WindowRec& rec, GLXContext ctx);
// Puts the `count` rectangles of ctx's back buffer (window coordinates, top
// left origin) onto win, ctx being current on win. False, having sent
// nothing, where this way does not apply (a hardware driver, no MIT-SHM, a
// pixel layout other than 32-bit 0x00RRGGBB): present through GLX then.
bool PresentRectsThroughSharedMemory(Window win, const WindowRec& rec, GLXContext ctx, const RECT* damage,
                                     int count);
// A limited present may follow (the graphics layer asks the back buffer's
// age before it draws one): the proof that the last present's puts are
// done is asked for now, so that its answer is there when the present
// needs the segment again. Nothing when no such present is outstanding.
void AskAheadForSharedMemoryProof();
// ctx is being destroyed: what was learnt about it goes (the address may
// come back for another context).
void ForgetSharedMemoryContext(GLXContext ctx);

}  // namespace x11
