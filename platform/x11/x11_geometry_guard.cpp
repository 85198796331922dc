// x11_geometry_guard.cpp - XGetGeometry that never leaves its answers unset.
//
// Implements: XGetGeometry for the whole process (it takes the place of
// libX11's, which it calls). Lacks: nothing else. Needs: libX11 found by
// dlsym(RTLD_NEXT), so it is linked into the keraunel program only.
//
// A host may destroy the window a preview draws into at any moment, and our
// child goes with it before we have read the DestroyNotify. Mesa's software
// GLX asks XGetGeometry for the drawable's size when it validates a frame
// and uses the answers without looking at the status, so on a vanished
// window it would size its buffers from uninitialized stack values. Previews
// whose host was killed right after a burst of resizes aborted now and then
// in malloc ("corrupted double-linked list") after BadWindow and
// BadDrawable errors on the vanished child. Here a failed request answers a
// 1x1 drawable at 0,0; the status is libX11's, so callers that check it,
// ours included, see the failure as before.
#include <X11/Xlib.h>
#include <dlfcn.h>

extern "C" Status XGetGeometry(Display* dpy, Drawable d, Window* root, int* x, int* y, unsigned* width,
                               unsigned* height, unsigned* border, unsigned* depth) {
  using Fn = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "XGetGeometry"));
  *root = 0;
  *x = *y = 0;
  *width = *height = 1;
  *border = 0;
  *depth = 0;
  return real ? real(dpy, d, root, x, y, width, height, border, depth) : 0;
}
