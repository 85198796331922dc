// cursor_probe - prints the cursor the X server shows now, as
//   CURSOR <width> <height> <pixels with any opacity>
// through the XFixes extension, so a test can tell a hidden cursor (no
// opaque pixel) from a visible one. Exit 2 without a display or XFixes.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "cursor_probe: cannot open the display\n");
    return 2;
  }
  int event = 0, error = 0;
  if (!XFixesQueryExtension(dpy, &event, &error)) {
    fprintf(stderr, "cursor_probe: the server has no XFixes\n");
    XCloseDisplay(dpy);
    return 2;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(dpy);
  if (!image) {
    fprintf(stderr, "cursor_probe: no cursor image\n");
    XCloseDisplay(dpy);
    return 2;
  }
  // Each pixel is ARGB in an unsigned long; alpha is the top byte of 32 bits.
  unsigned long opaque = 0;
  for (unsigned long i = 0; i < static_cast<unsigned long>(image->width) * image->height; ++i) {
    if ((image->pixels[i] >> 24) & 0xFF) ++opaque;
  }
  printf("CURSOR %u %u %lu\n", image->width, image->height, opaque);
  XFree(image);
  XCloseDisplay(dpy);
  return 0;
}
