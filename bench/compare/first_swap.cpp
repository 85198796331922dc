// first_swap.so - a preload for measuring start-up: wraps glXSwapBuffers,
// eglSwapBuffers and glXCopySubBufferMESA (which a program takes from
// glXGetProcAddress, wrapped to hand out the wrapper; keraunel presents
// with it where the server offers it) and, once the first present has
// reached the X server (XSync on the program's own connection), writes the
// CLOCK_MONOTONIC time in nanoseconds to the file named by
// $BENCH_FIRST_SWAP_FILE. Every later present passes straight through. For EGL programs the X connection is the native
// display handed to eglGetDisplay or eglGetPlatformDisplay, which are
// wrapped only to note it. bench/compare preloads it into every subject.
#include <EGL/egl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "copy_sub_buffer_hook.h"

namespace {

bool gDone = false;
Display* gEglNative = nullptr;

template <typename Fn>
Fn Next(const char* name) {
  void* sym = dlsym(RTLD_NEXT, name);
  Fn fn = nullptr;
  memcpy(&fn, &sym, sizeof fn);
  return fn;
}

void NoteFirstSwap(Display* dpy) {
  if (gDone) return;
  gDone = true;
  if (dpy) XSync(dpy, False);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (const char* path = getenv("BENCH_FIRST_SWAP_FILE")) {
    if (FILE* f = fopen(path, "w")) {
      fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
      fclose(f);
    }
  }
}

}  // namespace

extern "C" void glXSwapBuffers(Display* dpy, GLXDrawable drawable) {
  static auto real = Next<void (*)(Display*, GLXDrawable)>("glXSwapBuffers");
  if (real) real(dpy, drawable);
  NoteFirstSwap(dpy);
}

namespace {
bench_preload::CopySubBufferFn gCopySubBuffer = nullptr;

void CopySubBuffer(Display* dpy, GLXDrawable drawable, int x, int y, int width, int height) {
  if (gCopySubBuffer) gCopySubBuffer(dpy, drawable, x, y, width, height);
  NoteFirstSwap(dpy);
}

__GLXextFuncPtr Lookup(const char* symbol, const GLubyte* name) {
  return bench_preload::LookupWrappingCopySubBuffer(Next<bench_preload::LookupFn>(symbol), name, CopySubBuffer,
                                                    &gCopySubBuffer);
}
}  // namespace

extern "C" __GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) { return Lookup("glXGetProcAddressARB", name); }
extern "C" __GLXextFuncPtr glXGetProcAddress(const GLubyte* name) { return Lookup("glXGetProcAddress", name); }

extern "C" EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
  static auto real = Next<EGLDisplay (*)(EGLNativeDisplayType)>("eglGetDisplay");
  if (native) gEglNative = reinterpret_cast<Display*>(native);
  return real ? real(native) : EGL_NO_DISPLAY;
}

extern "C" EGLDisplay eglGetPlatformDisplay(EGLenum platform, void* native, const EGLAttrib* attribs) {
  static auto real = Next<EGLDisplay (*)(EGLenum, void*, const EGLAttrib*)>("eglGetPlatformDisplay");
  if (native) gEglNative = static_cast<Display*>(native);
  return real ? real(platform, native, attribs) : EGL_NO_DISPLAY;
}

extern "C" EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
  static auto real = Next<EGLBoolean (*)(EGLDisplay, EGLSurface)>("eglSwapBuffers");
  EGLBoolean ok = real ? real(dpy, surface) : EGL_FALSE;
  NoteFirstSwap(gEglNative);
  return ok;
}
