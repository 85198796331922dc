// x11_wgl.cpp - WGL over GLX: pixel formats, contexts, presentation.
//
// Implements: backend::ChooseNativePixelFormat, DescribeNativePixelFormat,
// SetNativePixelFormat, CreateNativeGLContext, MakeNativeGLCurrent,
// DeleteNativeGLContext, SwapNativeBuffers (a software renderer's
// rectangles through x11_shm_present.cpp), NativeBackBufferAge;
// x11::GLVisual.
// Lacks: pixel formats for bitmaps, layer planes, stereo selection; a
// window's visual cannot change after creation (X fixes it), so a format
// whose visual differs in depth or class from the window's is refused.
// Needs: GLX on the display (no GLX: every format query answers 0).
//
// The pixel formats are the display's double- and single-buffered RGBA
// TrueColor GLX visuals. Format 1 is always the visual glCapable windows
// are created with, the double-buffered RGBA one with the deepest depth
// buffer, and ties in matching go to the lower index, so a request for a
// double-buffered RGBA format matches the visual the window already has.
#include <GL/glx.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "pixel_format.h"
#include "x11_internal.h"
#include "x11_shm_present.h"

namespace x11 {
namespace {

// A format's attributes are read when first needed: glXGetConfig looks the
// visual's config up anew on every call, and Xvfb has 391 visuals, half of
// them TrueColor; reading every attribute of all of those took some 4.5 ms
// of the saver's start. ChoosePixelFormat reads what weighs most first and
// the rest only where it can still decide (see ChooseNativePixelFormat).
struct Format {
  XVisualInfo info;
  bool keyRead, restRead;
  // Read with the key: what a request insists on, and the depth buffer.
  int doubleBuffer, stereo, depth;
  int bufferSize, red, green, blue, alpha, stencil, accumRed, accumGreen, accumBlue, accumAlpha, aux;
};

// A window's last present, for the back buffer's age. Mesa's software GLX
// reads the window's size again only after a swap: a copy never makes it
// see a resize, so the first present at a new size is a swap, and the
// frame after it (drawn into a back buffer that may be new) is copied whole.
struct LastPresent {
  Window window;
  int width, height;  // the window's size then
  bool kept;          // a copy: the back buffer still holds that frame
};

struct GLState {
  bool probed = false;
  bool available = false;
  XVisualInfo* visual = nullptr;  // for glCapable windows
  std::vector<Format> formats;
  GLXContext current = nullptr;
  bool copyProbed = false;
  void (*copySubBuffer)(Display*, GLXDrawable, int, int, int, int) = nullptr;
  std::vector<LastPresent> presents;  // the windows presented on
};

GLState& G() {
  static GLState g;
  return g;
}

int Config(XVisualInfo* vi, int attr) {
  int v = 0;
  glXGetConfig(S().dpy, vi, attr, &v);
  return v;
}

void Probe() {
  GLState& g = G();
  if (g.probed || !Ready()) return;
  g.probed = true;
  int errorBase = 0, eventBase = 0;
  if (!glXQueryExtension(S().dpy, &errorBase, &eventBase)) return;
  // Double-buffered RGBA with the best depth buffer the display has.
  for (int depth : {32, 24, 16}) {
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                   GLX_DEPTH_SIZE, depth, None};
    g.visual = glXChooseVisual(S().dpy, S().screen, attrs);
    if (g.visual) break;
  }
  if (!g.visual) return;
  g.available = true;
  // The same with alpha bits where they live in the pixel's padding (a
  // visual of the same depth): nothing on screen changes, and Mesa's
  // software renderer then copies a read of the back buffer in the
  // window's pixel layout as it is (x11_shm_present.cpp) instead of
  // converting it pixel by pixel to fill in an alpha it does not keep.
  // A visual of a greater depth would make the window translucent under
  // a compositing manager, so it is not taken.
  {
    int attrs[] = {GLX_RGBA,     GLX_DOUBLEBUFFER, GLX_RED_SIZE,   1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                   GLX_ALPHA_SIZE, 1, GLX_DEPTH_SIZE, Config(g.visual, GLX_DEPTH_SIZE), None};
    XVisualInfo* padded = glXChooseVisual(S().dpy, S().screen, attrs);
    if (padded && padded->depth == g.visual->depth && padded->c_class == g.visual->c_class &&
        padded->bits_per_rgb == g.visual->bits_per_rgb) {
      XFree(g.visual);
      g.visual = padded;
    } else if (padded) {
      XFree(padded);
    }
  }

  XVisualInfo tmpl{};
  tmpl.screen = S().screen;
  int n = 0;
  XVisualInfo* all = XGetVisualInfo(S().dpy, VisualScreenMask, &tmpl, &n);
  std::vector<XVisualInfo> order;
  order.push_back(*g.visual);
  for (int i = 0; i < n; ++i) {
    if (all[i].visualid != g.visual->visualid) order.push_back(all[i]);
  }
  if (all) XFree(all);
  for (XVisualInfo& vi : order) {
    bool windowVisual = vi.visualid == g.visual->visualid;
    bool usable =
        vi.c_class == TrueColor && Config(&vi, GLX_USE_GL) && Config(&vi, GLX_RGBA) && !Config(&vi, GLX_LEVEL);
    if (!windowVisual && !usable) continue;
    Format f{};
    f.info = vi;
    g.formats.push_back(f);
  }
}

Format& Key(Format& f) {
  if (!f.keyRead) {
    f.doubleBuffer = Config(&f.info, GLX_DOUBLEBUFFER);
    f.stereo = Config(&f.info, GLX_STEREO);
    f.depth = Config(&f.info, GLX_DEPTH_SIZE);
    f.keyRead = true;
  }
  return f;
}

Format& Full(Format& f) {
  Key(f);
  if (!f.restRead) {
    f.bufferSize = Config(&f.info, GLX_BUFFER_SIZE);
    f.red = Config(&f.info, GLX_RED_SIZE);
    f.green = Config(&f.info, GLX_GREEN_SIZE);
    f.blue = Config(&f.info, GLX_BLUE_SIZE);
    f.alpha = Config(&f.info, GLX_ALPHA_SIZE);
    f.stencil = Config(&f.info, GLX_STENCIL_SIZE);
    f.accumRed = Config(&f.info, GLX_ACCUM_RED_SIZE);
    f.accumGreen = Config(&f.info, GLX_ACCUM_GREEN_SIZE);
    f.accumBlue = Config(&f.info, GLX_ACCUM_BLUE_SIZE);
    f.accumAlpha = Config(&f.info, GLX_ACCUM_ALPHA_SIZE);
    f.aux = Config(&f.info, GLX_AUX_BUFFERS);
    f.restRead = true;
  }
  return f;
}

const Format* FormatAt(int index) {
  Probe();
  if (index < 1 || index > static_cast<int>(G().formats.size())) return nullptr;
  return &Full(G().formats[static_cast<size_t>(index - 1)]);
}

// As GetDeviceCaps(BITSPIXEL) does, colour is counted in storage bits:
// 24-bit colour lives in 32-bit pixels.
int ColorBits(const Format& f) {
  if (f.info.depth > 16) return 32;
  return f.info.depth > 8 ? 16 : f.bufferSize;
}

BYTE ShiftOf(unsigned long mask) {
  if (!mask) return 0;
  BYTE shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  return shift;
}

// Lower is better. What the request insists on (double buffering, stereo)
// weighs most; then enough depth bits (the key), then colour, alpha,
// stencil, accum (the rest, which adds at most kMostRestCost).
long KeyMismatch(const Format& f, const PIXELFORMATDESCRIPTOR& want) {
  long cost = 0;
  bool wantDouble = (want.dwFlags & PFD_DOUBLEBUFFER) != 0;
  bool wantStereo = (want.dwFlags & PFD_STEREO) != 0;
  if (wantDouble != (f.doubleBuffer != 0)) cost += 1000000;
  if (wantStereo != (f.stereo != 0)) cost += 100000;
  if (f.depth < want.cDepthBits) cost += 10000 + (want.cDepthBits - f.depth) * 10;
  return cost;
}

constexpr long kMostRestCost = 1000 + 500 + 500 + 100;

long RestMismatch(const Format& f, const PIXELFORMATDESCRIPTOR& want) {
  long cost = 0;
  if (want.cColorBits && ColorBits(f) < want.cColorBits) cost += 1000;
  if (f.alpha < want.cAlphaBits) cost += 500;
  if (f.stencil < want.cStencilBits) cost += 500;
  if (f.accumRed + f.accumGreen + f.accumBlue + f.accumAlpha < want.cAccumBits) cost += 100;
  // Extras nobody asked for cost nothing: among equals the lowest index,
  // the glCapable windows' own visual, wins.
  return cost;
}

}  // namespace

XVisualInfo* GLVisual() {
  Probe();
  return G().available ? G().visual : nullptr;
}

}  // namespace x11

namespace x11 {

int ChooseNativePixelFormat(const PIXELFORMATDESCRIPTOR* pfd) {
  if (!pfd || !Open() || !Ready()) return 0;
  Probe();
  if (!G().available) return 0;
  const XVisualInfo* windowVisual = G().visual;
  // Only formats that a glCapable window (created with windowVisual) can
  // take: X cannot change a window's visual afterwards.
  auto takes = [&](const Format& f) {
    return f.info.depth == windowVisual->depth && f.info.c_class == windowVisual->c_class;
  };
  return core::ChooseCheapestFormat(
      *pfd, G().formats.size(),
      [&](size_t i) -> long {
        Format& f = G().formats[i];
        return takes(f) ? KeyMismatch(Key(f), *pfd) : -1;
      },
      [&](size_t i) { return RestMismatch(Full(G().formats[i]), *pfd); }, kMostRestCost);
}

bool DescribeNativePixelFormat(int format, PIXELFORMATDESCRIPTOR* pfd) {
  if (!Open() || !Ready()) return false;
  const Format* f = FormatAt(format);
  if (!f || !pfd) return false;
  *pfd = core::DescribeRgbaFormat(core::PixelFormatBits{
      f->doubleBuffer != 0, f->stereo != 0, ColorBits(*f), f->red, f->green, f->blue, f->alpha,
      ShiftOf(f->info.red_mask), ShiftOf(f->info.green_mask), ShiftOf(f->info.blue_mask), f->accumRed,
      f->accumGreen, f->accumBlue, f->accumAlpha, f->depth, f->stencil, f->aux});
  return true;
}

bool SetNativePixelFormat(HWND hwnd, int format) {
  if (!Ready()) return false;
  WindowRec* rec = Find(ToWindow(hwnd));
  const Format* f = FormatAt(format);
  if (!rec || !f || rec->gone) return false;
  // As on Windows, a window's pixel format is set once.
  if (rec->pixelFormat) return rec->pixelFormat == format;
  if (f->info.depth != rec->depth || !rec->visual || f->info.c_class != rec->visual->c_class) return false;
  rec->pixelFormat = format;
  return true;
}

void* CreateNativeGLContext(HWND hwnd) {
  if (!Ready()) return nullptr;
  WindowRec* rec = Find(ToWindow(hwnd));
  if (!rec || !rec->pixelFormat || !rec->visual) return nullptr;
  // The context must match the window's own visual.
  XVisualInfo tmpl{};
  tmpl.visualid = XVisualIDFromVisual(rec->visual);
  tmpl.screen = S().screen;
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(S().dpy, VisualIDMask | VisualScreenMask, &tmpl, &n);
  if (!vi) return nullptr;
  GLXContext ctx = glXCreateContext(S().dpy, vi, nullptr, True);
  if (!ctx) ctx = glXCreateContext(S().dpy, vi, nullptr, False);
  XFree(vi);
  return ctx;
}

bool MakeNativeGLCurrent(HWND hwnd, void* ctx) {
  if (!Ready()) return false;
  GLXContext c = static_cast<GLXContext>(ctx);
  if (!c || !hwnd) {
    bool ok = glXMakeCurrent(S().dpy, None, nullptr);
    if (ok) G().current = nullptr;
    return ok;
  }
  WindowRec* rec = Find(ToWindow(hwnd));
  if (!rec || rec->gone) return false;
  if (!glXMakeCurrent(S().dpy, ToWindow(hwnd), c)) return false;
  G().current = c;
  return true;
}

void DeleteNativeGLContext(void* ctx) {
  if (!ctx || !S().dpy) return;
  GLXContext c = static_cast<GLXContext>(ctx);
  if (S().lost) return;  // the server took it with the connection
  if (G().current == c) {
    glXMakeCurrent(S().dpy, None, nullptr);
    G().current = nullptr;
  }
  ForgetSharedMemoryContext(c);
  glXDestroyContext(S().dpy, c);
}

// GLX_MESA_copy_sub_buffer's copy of a rectangle of the back buffer to the
// window, which leaves the back buffer as it is; null where not offered.
using CopySubBufferFn = void (*)(Display*, GLXDrawable, int, int, int, int);
CopySubBufferFn CopySubBuffer() {
  GLState& g = G();
  if (!g.copyProbed) {
    g.copyProbed = true;
    const char* ext = glXQueryExtensionsString(S().dpy, S().screen);
    const char* name = "GLX_MESA_copy_sub_buffer";
    for (const char* p = ext ? strstr(ext, name) : nullptr; p; p = strstr(p + 1, name)) {
      const char end = p[strlen(name)];
      if ((p == ext || p[-1] == ' ') && (end == ' ' || end == '\0')) {
        g.copySubBuffer = reinterpret_cast<CopySubBufferFn>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
        break;
      }
    }
  }
  return g.copySubBuffer;
}

LastPresent* LastPresentOf(Window win) {
  for (LastPresent& p : G().presents)
    if (p.window == win) return &p;
  return nullptr;
}

// GLX_MESA_copy_sub_buffer, one rectangle at a time (the driver's own put
// and XSync each).
void CopyRects(CopySubBufferFn copy, Window win, const WindowRec& rec, const RECT* damage, int count) {
  for (int i = 0; i < count; ++i) {
    // GL's rows count from the bottom of the window.
    const RECT& d = damage[i];
    const int x = std::max(0, static_cast<int>(d.left)), right = std::min(rec.width, static_cast<int>(d.right));
    const int top = std::max(0, static_cast<int>(d.top)), bottom = std::min(rec.height, static_cast<int>(d.bottom));
    if (right > x && bottom > top) copy(S().dpy, win, x, rec.height - bottom, right - x, bottom - top);
  }
}

bool SwapNativeBuffers(HWND hwnd, const RECT* damage, int count) {
  if (!Ready()) return false;
  Window win = ToWindow(hwnd);
  WindowRec* rec = Find(win);
  if (!rec || rec->gone) return false;
  LastPresent* last = LastPresentOf(win);
  if (!last) {
    G().presents.push_back({win, 0, 0, false});
    last = &G().presents.back();
  }
  CopySubBufferFn copy = damage ? CopySubBuffer() : nullptr;
  if (!copy || last->width != rec->width || last->height != rec->height) {
    glXSwapBuffers(S().dpy, win);
    *last = {win, rec->width, rec->height, false};
    if (copy) PrepareSharedMemoryPresent(win, *rec, G().current);
    return true;
  }
  // A software renderer's rectangles go out without the driver's round
  // trip per rectangle; the back buffer is left as it is either way.
  if (!PresentRectsThroughSharedMemory(win, *rec, G().current, damage, count)) {
    CopyRects(copy, win, *rec, damage, count);
  }
  last->kept = true;
  return true;
}

int NativeBackBufferAge(HWND hwnd) {
  Window win = ToWindow(hwnd);
  const WindowRec* rec = Find(win);
  const LastPresent* last = LastPresentOf(win);
  const bool kept = rec && last && last->kept && last->width == rec->width && last->height == rec->height;
  // Asked just before the layer draws a limited frame: the first moment the
  // backend hears of the present to come.
  if (kept) AskAheadForSharedMemoryProof();
  return kept ? 1 : 0;
}

}  // namespace x11
