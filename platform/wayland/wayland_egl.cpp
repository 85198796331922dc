// wayland_egl.cpp - WGL over EGL: pixel formats, contexts, presentation.
//
// Implements: ChooseNativePixelFormat, DescribeNativePixelFormat,
// SetNativePixelFormat, CreateNativeGLContext, MakeNativeGLCurrent,
// DeleteNativeGLContext, SwapNativeBuffers, NativeBackBufferAge.
// Lacks: single-buffered, stereo and colour-index formats (EGL window
// surfaces are double-buffered RGBA); output scales other than 1.
// Needs: EGL with desktop OpenGL (eglBindAPI(EGL_OPENGL_API)) on the
// compositor's display; without it every format query answers 0, the
// path of a refused pixel format. The scene's gl* calls go to libGL, whose
// dispatch (GLVND) follows the EGL context made current here.
//
// How each output shows its part of the one frame: the frame is drawn once,
// window-sized (the union of the outputs), into the EGL window of one
// output's surface (the one holding most of the window), whose viewport
// shows only that output's part. At each present the parts of the other
// outputs are read back from the frame and shown through wl_shm buffers.
// The scene's call stream is the same as on X11 (one viewport, one frame),
// a bolt crosses the seam as it does over a two-monitor root, and with one
// output nothing is copied at all. The read-back uses GL functions taken
// from eglGetProcAddress, so the graphics layer never sees them, and it
// changes no GL state the scene could see (pack alignment is restored).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <string.h>
#include <wayland-egl.h>

#include <algorithm>
#include <vector>

#include "gl_layer/gl_layer_hooks.h"
#include "output_union.h"
#include "pixel_format.h"
#include "protocols.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

struct Format {
  EGLConfig config;
  int bufferSize, red, green, blue, alpha, depth, stencil;
};

// The most rectangles a present passes to the compositor, more than the
// graphics layer gives; more would be presented as a whole frame.
constexpr int kMaxDamageRects = 16;

using ReadPixelsFn = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using PixelStoreiFn = void (*)(GLenum, GLint);
using GetIntegervFn = void (*)(GLenum, GLint*);

struct EglState {
  bool probed = false;
  EGLDisplay display = EGL_NO_DISPLAY;
  std::vector<Format> formats;
  EGLContext current = EGL_NO_CONTEXT;
  HWND currentWindow = nullptr;
  ReadPixelsFn readPixels = nullptr;
  PixelStoreiFn pixelStorei = nullptr;
  GetIntegervFn getIntegerv = nullptr;
  std::vector<uint32_t> rows;  // read-back scratch
  // EGL_EXT_buffer_age, and EGL_KHR/EXT_swap_buffers_with_damage (null
  // where neither is offered).
  bool bufferAge = false;
  PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC swapWithDamage = nullptr;
};

EglState& E() {
  static EglState e;
  return e;
}

int Attrib(EGLConfig c, EGLint name) {
  EGLint v = 0;
  eglGetConfigAttrib(E().display, c, name, &v);
  return v;
}

void Probe() {
  EglState& e = E();
  if (e.probed || !Ready()) return;
  e.probed = true;
  e.display = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, S().display, nullptr);
  if (e.display == EGL_NO_DISPLAY) return;
  if (!eglInitialize(e.display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) {
    eglTerminate(e.display);
    e.display = EGL_NO_DISPLAY;
    return;
  }
  const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 1,
                         EGL_GREEN_SIZE,   1,             EGL_BLUE_SIZE,       1,              EGL_NONE};
  EGLint n = 0;
  if (!eglChooseConfig(e.display, want, nullptr, 0, &n) || n <= 0) return;
  std::vector<EGLConfig> configs(static_cast<size_t>(n));
  eglChooseConfig(e.display, want, configs.data(), n, &n);
  configs.resize(static_cast<size_t>(std::max(0, n)));
  for (EGLConfig c : configs) {
    e.formats.push_back(Format{c, Attrib(c, EGL_BUFFER_SIZE), Attrib(c, EGL_RED_SIZE), Attrib(c, EGL_GREEN_SIZE),
                               Attrib(c, EGL_BLUE_SIZE), Attrib(c, EGL_ALPHA_SIZE), Attrib(c, EGL_DEPTH_SIZE),
                               Attrib(c, EGL_STENCIL_SIZE)});
  }
  // Opaque formats first: an alpha channel would make the saver see-through
  // wherever the scene leaves alpha below 1.
  std::stable_partition(e.formats.begin(), e.formats.end(), [](const Format& f) { return f.alpha == 0; });
  const char* ext = eglQueryString(e.display, EGL_EXTENSIONS);
  auto has = [ext](const char* name) {
    const size_t n = strlen(name);
    for (const char* p = ext ? strstr(ext, name) : nullptr; p; p = strstr(p + 1, name))
      if ((p == ext || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
  };
  e.bufferAge = has("EGL_EXT_buffer_age");
  if (has("EGL_KHR_swap_buffers_with_damage")) {
    e.swapWithDamage = reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(
        eglGetProcAddress("eglSwapBuffersWithDamageKHR"));
  } else if (has("EGL_EXT_swap_buffers_with_damage")) {
    e.swapWithDamage = reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(
        eglGetProcAddress("eglSwapBuffersWithDamageEXT"));
  }
  e.readPixels = reinterpret_cast<ReadPixelsFn>(eglGetProcAddress("glReadPixels"));
  e.pixelStorei = reinterpret_cast<PixelStoreiFn>(eglGetProcAddress("glPixelStorei"));
  e.getIntegerv = reinterpret_cast<GetIntegervFn>(eglGetProcAddress("glGetIntegerv"));
}

const Format* FormatAt(int index) {
  Probe();
  if (index < 1 || index > static_cast<int>(E().formats.size())) return nullptr;
  return &E().formats[static_cast<size_t>(index - 1)];
}

// As GetDeviceCaps(BITSPIXEL) does, colour is counted in storage bits.
int ColorBits(const Format& f) { return f.bufferSize > 16 ? 32 : f.bufferSize; }

// Lower is better. Every format is double-buffered and mono; then enough
// depth bits (the deepest when none has enough), the colour bits asked
// for, no alpha unless asked for, stencil. Among equals the lowest index.
long Mismatch(const Format& f, const PIXELFORMATDESCRIPTOR& want) {
  long cost = 0;
  if (!(want.dwFlags & PFD_DOUBLEBUFFER)) cost += 1000000;
  if (want.dwFlags & PFD_STEREO) cost += 100000;
  if (f.depth < want.cDepthBits) cost += 10000 + (want.cDepthBits - f.depth) * 10;
  if (want.cColorBits && ColorBits(f) < want.cColorBits) cost += 1000;
  // 32 or 24 bits are 8 bits a channel, as an X TrueColor visual of depth
  // 24 has them; deeper channels (10 bits) are not what was asked for.
  int wantRgb = want.cColorBits >= 24 ? 24 : want.cColorBits;
  if (want.cColorBits && f.red + f.green + f.blue != wantRgb) cost += 200;
  if (f.alpha < want.cAlphaBits) cost += 500;
  if (f.alpha > want.cAlphaBits) cost += 300;
  if (f.stencil < want.cStencilBits) cost += 500;
  return cost;
}

// The other outputs' parts of the frame in the back buffer, to their wl_shm
// buffers. Rows come bottom-up from GL and go top-down to the buffer.
void CopyToOtherOutputs(Window& w, int frameWidth, int frameHeight) {
  EglState& e = E();
  if (!e.readPixels || !e.pixelStorei || !e.getIntegerv) return;
  RECT frame{w.rect.left, w.rect.top, w.rect.left + frameWidth, w.rect.top + frameHeight};
  GLint packAlignment = 4;
  bool saved = false;
  for (auto& op : S().outputs) {
    Output& o = *op;
    if (&o == w.eglOutput || !o.configured || !o.surface) continue;
    RECT part = PartWithin(frame, o.rect);  // frame coordinates
    ShmBuffer* b = nullptr;
    if (!AttachShm(o, &b)) continue;
    memset(b->pixels, 0, b->bytes);
    int pw = part.right - part.left, ph = part.bottom - part.top;
    if (pw > 0 && ph > 0) {
      if (!saved) {
        e.getIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
        e.pixelStorei(GL_PACK_ALIGNMENT, 4);
        saved = true;
      }
      e.rows.resize(static_cast<size_t>(pw) * static_cast<size_t>(ph));
      e.readPixels(part.left, frameHeight - part.bottom, pw, ph, GL_BGRA, GL_UNSIGNED_BYTE, e.rows.data());
      // Where the part starts inside the output.
      int ox = static_cast<int>(frame.left + part.left - o.rect.left);
      int oy = static_cast<int>(frame.top + part.top - o.rect.top);
      int cw = std::min(pw, b->width - ox), ch = std::min(ph, b->height - oy);
      for (int row = 0; row < ch && cw > 0; ++row) {
        const uint32_t* src = e.rows.data() + static_cast<size_t>(ph - 1 - row) * static_cast<size_t>(pw);
        uint32_t* dst = b->pixels + static_cast<size_t>(oy + row) * static_cast<size_t>(b->width) + ox;
        memcpy(dst, src, static_cast<size_t>(cw) * 4);
      }
    }
    wl_surface_attach(o.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(o.surface, 0, 0, b->width, b->height);
    b->busy = true;
    wl_surface_commit(o.surface);
  }
  if (saved) e.pixelStorei(GL_PACK_ALIGNMENT, packAlignment);
}

}  // namespace

void EnsureEglSurface(Window& w) {
  EglState& e = E();
  const Format* f = FormatAt(w.pixelFormat);
  if (!f || !w.eglOutput || !w.eglOutput->surface || w.eglSurface != EGL_NO_SURFACE) return;
  int width = std::max<int>(1, w.rect.right - w.rect.left), height = std::max<int>(1, w.rect.bottom - w.rect.top);
  w.eglWindow = wl_egl_window_create(w.eglOutput->surface, width, height);
  if (!w.eglWindow) return;
  w.eglSurface = eglCreatePlatformWindowSurface(e.display, f->config, w.eglWindow, nullptr);
  if (w.eglSurface == EGL_NO_SURFACE) {
    wl_egl_window_destroy(w.eglWindow);
    w.eglWindow = nullptr;
    return;
  }
  if (e.currentWindow == w.hwnd && e.current != EGL_NO_CONTEXT) {
    // The context drawing for this window moves to its new surface.
    eglMakeCurrent(e.display, w.eglSurface, w.eglSurface, e.current);
    eglSwapInterval(e.display, 0);
    gl_layer::HookForgetShownFrame(w.hwnd);
  }
}

void DestroyEglSurface(Window& w) {
  EglState& e = E();
  if (w.eglSurface != EGL_NO_SURFACE) {
    if (e.currentWindow == w.hwnd && e.current != EGL_NO_CONTEXT) {
      // Kept current without a surface until the window has one again.
      eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, e.current);
    }
    eglDestroySurface(e.display, w.eglSurface);
    w.eglSurface = EGL_NO_SURFACE;
  }
  if (w.eglWindow) wl_egl_window_destroy(w.eglWindow);
  w.eglWindow = nullptr;
}

void TerminateEgl() {
  EglState& e = E();
  if (e.display == EGL_NO_DISPLAY) return;
  for (auto& [h, w] : S().windows) DestroyEglSurface(w);
  eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(e.display);
  e = EglState{};
  e.probed = true;
}

int ChooseNativePixelFormat(const PIXELFORMATDESCRIPTOR* pfd) {
  if (!pfd || !Open() || !Ready()) return 0;
  Probe();
  return core::ChooseCheapestFormat(*pfd, E().formats.size(), [&](size_t i) { return Mismatch(E().formats[i], *pfd); });
}

bool DescribeNativePixelFormat(int format, PIXELFORMATDESCRIPTOR* pfd) {
  if (!Open() || !Ready()) return false;
  const Format* f = FormatAt(format);
  if (!f || !pfd) return false;
  // Wayland's XRGB/ARGB and RGB565 layouts: blue lowest. Window surfaces
  // are always double-buffered.
  *pfd = core::DescribeRgbaFormat(core::PixelFormatBits{true, false, ColorBits(*f), f->red, f->green, f->blue,
                                                        f->alpha, f->blue + f->green, f->blue, 0, 0, 0, 0, 0,
                                                        f->depth, f->stencil, 0});
  return true;
}

bool SetNativePixelFormat(HWND hwnd, int format) {
  Window* w = Find(hwnd);
  if (!w || !FormatAt(format)) return false;
  // As on Windows, a window's pixel format is set once.
  if (w->pixelFormat) return w->pixelFormat == format;
  w->pixelFormat = format;
  EnsureEglSurface(*w);
  return true;
}

void* CreateNativeGLContext(HWND hwnd) {
  Window* w = Find(hwnd);
  const Format* f = w ? FormatAt(w->pixelFormat) : nullptr;
  if (!f) return nullptr;
  // No version asked for: desktop OpenGL's compatibility context, where the
  // scene's immediate mode runs as it is.
  EGLContext ctx = eglCreateContext(E().display, f->config, EGL_NO_CONTEXT, nullptr);
  return ctx == EGL_NO_CONTEXT ? nullptr : ctx;
}

bool MakeNativeGLCurrent(HWND hwnd, void* ctx) {
  EglState& e = E();
  if (e.display == EGL_NO_DISPLAY) return false;
  if (!ctx || !hwnd) {
    if (!eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) return false;
    e.current = EGL_NO_CONTEXT;
    e.currentWindow = nullptr;
    return true;
  }
  Window* w = Find(hwnd);
  if (!w) return false;
  EnsureEglSurface(*w);
  EGLSurface surface = w->eglSurface;
  if (!eglMakeCurrent(e.display, surface, surface, static_cast<EGLContext>(ctx))) return false;
  // Presents never wait for the compositor's frame callbacks: the saver's
  // own timer paces them, and a hidden output would otherwise block it.
  if (surface != EGL_NO_SURFACE) eglSwapInterval(e.display, 0);
  e.current = static_cast<EGLContext>(ctx);
  e.currentWindow = hwnd;
  return true;
}

void DeleteNativeGLContext(void* ctx) {
  EglState& e = E();
  if (!ctx || e.display == EGL_NO_DISPLAY) return;
  if (e.current == ctx) {
    eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    e.current = EGL_NO_CONTEXT;
    e.currentWindow = nullptr;
  }
  eglDestroyContext(e.display, static_cast<EGLContext>(ctx));
}

bool SwapNativeBuffers(HWND hwnd, const RECT* damage, int count) {
  EglState& e = E();
  Window* w = Find(hwnd);
  if (!w || !Ready() || e.display == EGL_NO_DISPLAY) return false;
  Output* o = w->eglOutput;
  // Nothing may be attached to a surface before its first configure. The
  // frame drawn stays in the back buffer unseen: the next one is drawn whole.
  if (w->eglSurface == EGL_NO_SURFACE || !o || !o->configured || e.currentWindow != hwnd) {
    gl_layer::HookForgetShownFrame(hwnd);
    return true;
  }
  EGLint fw = 0, fh = 0;
  eglQuerySurface(e.display, w->eglSurface, EGL_WIDTH, &fw);
  eglQuerySurface(e.display, w->eglSurface, EGL_HEIGHT, &fh);
  CopyToOtherOutputs(*w, fw, fh);
  if (LockHolderSession()) SendLockFrames(*w, fw, fh);  // the compositor shows only the holder's surfaces
  // The drawn output shows its own part of the frame.
  RECT frame{w->rect.left, w->rect.top, w->rect.left + fw, w->rect.top + fh};
  RECT part = PartWithin(frame, o->rect);
  bool whole = part.left == 0 && part.top == 0 && part.right == fw && part.bottom == fh && fw == o->width &&
               fh == o->height;
  if (o->viewport) {
    if (whole || part.right <= part.left) {
      wp_viewport_set_source(o->viewport, wl_fixed_from_int(-1), wl_fixed_from_int(-1), wl_fixed_from_int(-1),
                             wl_fixed_from_int(-1));
      wp_viewport_set_destination(o->viewport, whole ? -1 : o->width, whole ? -1 : o->height);
    } else {
      wp_viewport_set_source(o->viewport, wl_fixed_from_int(part.left), wl_fixed_from_int(part.top),
                             wl_fixed_from_int(part.right - part.left), wl_fixed_from_int(part.bottom - part.top));
      wp_viewport_set_destination(o->viewport, o->width, o->height);
    }
  }
  if (damage && e.swapWithDamage) {
    // Only these pixels changed: the compositor repaints just them. EGL
    // counts rows from the bottom.
    EGLint rects[4 * kMaxDamageRects];
    EGLint n = 0;
    for (int i = 0; i < count && n < kMaxDamageRects; ++i) {
      const RECT& d = damage[i];
      const int left = std::max(0, static_cast<int>(d.left)), right = std::min(fw, static_cast<int>(d.right));
      const int top = std::max(0, static_cast<int>(d.top)), bottom = std::min(fh, static_cast<int>(d.bottom));
      if (right <= left || bottom <= top) continue;
      EGLint* r = rects + 4 * n++;
      r[0] = left;
      r[1] = fh - bottom;
      r[2] = right - left;
      r[3] = bottom - top;
    }
    if (n > 0 && count <= kMaxDamageRects) return e.swapWithDamage(e.display, w->eglSurface, rects, n) == EGL_TRUE;
  }
  return eglSwapBuffers(e.display, w->eglSurface) == EGL_TRUE;
}

int NativeBackBufferAge(HWND hwnd) {
  EglState& e = E();
  Window* w = Find(hwnd);
  if (!e.bufferAge || !w || w->eglSurface == EGL_NO_SURFACE || e.currentWindow != hwnd) return 0;
  EGLint age = 0;
  if (!eglQuerySurface(e.display, w->eglSurface, EGL_BUFFER_AGE_EXT, &age)) return 0;
  return age;
}

}  // namespace wayland
