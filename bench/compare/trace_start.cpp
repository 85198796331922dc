// trace_start.so - a preload that stamps a program's way to its first frame
// on stderr, in milliseconds since $BENCH_T0 (CLOCK_MONOTONIC nanoseconds
// taken by whoever started the program: bench/compare/trace_start.py, which
// also runs the floor and keraunel side by side): when the preload's
// constructor ran (the dynamic loader done), the display opened, the GLX
// calls up to the context, every glXGetConfig and glXGetFBConfigAttrib
// summed up (count and time), the first four glClear and glFlush, the first glBegin with
// its glEnd, and the first present once it has reached the server (XSync).
// After that it prints nothing more. Used by hand, never by a test.
#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "copy_sub_buffer_hook.h"

namespace {

long long Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long gT0 = 0;
bool gDone = false;
long gConfigCalls = 0;
long long gConfigNs = 0;

void Stamp(const char* what, long long at = 0) {
  if (gDone) return;
  if (!at) at = Now();
  fprintf(stderr, "trace_start %8.3f ms  %s\n", static_cast<double>(at - gT0) / 1e6, what);
}

void ConfigSummary() {
  if (!gConfigCalls) return;
  char line[128];
  snprintf(line, sizeof line, "  (%ld config attribute reads so far, %.3f ms in all)", gConfigCalls,
           static_cast<double>(gConfigNs) / 1e6);
  Stamp(line);
  gConfigCalls = 0;
  gConfigNs = 0;
}

template <typename Fn>
Fn Next(const char* name) {
  void* sym = dlsym(RTLD_NEXT, name);
  if (!sym) {
    // A program that opens libGL itself (keraunel's graphics layer) reaches
    // the GL calls here; take them from the library it opened.
    for (const char* lib : {"libOpenGL.so.0", "libGL.so.1"}) {
      if (void* h = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD)) {
        sym = dlsym(h, name);
        if (sym) break;
      }
    }
  }
  Fn fn = nullptr;
  memcpy(&fn, &sym, sizeof fn);
  return fn;
}

__attribute__((constructor)) void Loaded() {
  const char* t0 = getenv("BENCH_T0");
  gT0 = t0 ? atoll(t0) : Now();
  Stamp("preload constructor (libraries loaded)");
}

void FirstPresent(Display* dpy, const char* how) {
  if (gDone) return;
  if (dpy) XSync(dpy, False);
  char line[96];
  snprintf(line, sizeof line, "first present (%s) reached the server", how);
  Stamp(line);
  gDone = true;
}

bench_preload::CopySubBufferFn gCopySubBuffer = nullptr;
void CopySubBuffer(Display* dpy, GLXDrawable d, int x, int y, int w, int h) {
  if (!gDone) Stamp("first glXCopySubBufferMESA called");
  if (gCopySubBuffer) gCopySubBuffer(dpy, d, x, y, w, h);
  FirstPresent(dpy, "copy");
}

__GLXextFuncPtr Lookup(const char* symbol, const GLubyte* name) {
  return bench_preload::LookupWrappingCopySubBuffer(Next<bench_preload::LookupFn>(symbol), name, CopySubBuffer,
                                                    &gCopySubBuffer);
}

}  // namespace

extern "C" {

Display* XOpenDisplay(const char* name) {
  static auto real = Next<Display* (*)(const char*)>("XOpenDisplay");
  Stamp("XOpenDisplay called");
  Display* d = real(name);
  Stamp("XOpenDisplay returned");
  return d;
}

XVisualInfo* glXChooseVisual(Display* dpy, int screen, int* attrs) {
  static auto real = Next<XVisualInfo* (*)(Display*, int, int*)>("glXChooseVisual");
  Stamp("glXChooseVisual called");
  XVisualInfo* vi = real(dpy, screen, attrs);
  Stamp("glXChooseVisual returned");
  return vi;
}

int glXGetConfig(Display* dpy, XVisualInfo* vi, int attr, int* value) {
  static auto real = Next<int (*)(Display*, XVisualInfo*, int, int*)>("glXGetConfig");
  long long t = Now();
  int r = real(dpy, vi, attr, value);
  gConfigNs += Now() - t;
  ++gConfigCalls;
  return r;
}

GLXFBConfig* glXGetFBConfigs(Display* dpy, int screen, int* n) {
  static auto real = Next<GLXFBConfig* (*)(Display*, int, int*)>("glXGetFBConfigs");
  Stamp("glXGetFBConfigs called");
  GLXFBConfig* c = real(dpy, screen, n);
  Stamp("glXGetFBConfigs returned");
  return c;
}

int glXGetFBConfigAttrib(Display* dpy, GLXFBConfig config, int attr, int* value) {
  static auto real = Next<int (*)(Display*, GLXFBConfig, int, int*)>("glXGetFBConfigAttrib");
  long long t = Now();
  int r = real(dpy, config, attr, value);
  gConfigNs += Now() - t;
  ++gConfigCalls;
  return r;
}

GLXContext glXCreateContext(Display* dpy, XVisualInfo* vi, GLXContext share, Bool direct) {
  static auto real = Next<GLXContext (*)(Display*, XVisualInfo*, GLXContext, Bool)>("glXCreateContext");
  ConfigSummary();
  Stamp("glXCreateContext called");
  GLXContext c = real(dpy, vi, share, direct);
  Stamp("glXCreateContext returned");
  return c;
}

Bool glXMakeCurrent(Display* dpy, GLXDrawable d, GLXContext c) {
  static auto real = Next<Bool (*)(Display*, GLXDrawable, GLXContext)>("glXMakeCurrent");
  Stamp("glXMakeCurrent called");
  Bool ok = real(dpy, d, c);
  Stamp("glXMakeCurrent returned");
  return ok;
}

// The first few of a call, numbered: "glClear 1", "glClear 2", ...
void Nth(const char* name, int& seen) {
  if (++seen > 4) return;
  char line[64];
  snprintf(line, sizeof line, "%s %d", name, seen);
  Stamp(line);
}

void glClear(GLbitfield mask) {
  static auto real = Next<void (*)(GLbitfield)>("glClear");
  static int seen = 0;
  Nth("glClear", seen);
  real(mask);
}

void glFlush() {
  static auto real = Next<void (*)()>("glFlush");
  static int seen = 0;
  real();
  Nth("glFlush returned", seen);
}

void glBegin(GLenum mode) {
  static auto real = Next<void (*)(GLenum)>("glBegin");
  static bool first = true;
  if (first) Stamp("first glBegin");
  first = false;
  real(mode);
}

void glEnd() {
  static auto real = Next<void (*)()>("glEnd");
  static bool first = true;
  if (first) Stamp("first glEnd returns next");
  real();
  if (first) Stamp("first glEnd returned");
  first = false;
}

void glXSwapBuffers(Display* dpy, GLXDrawable d) {
  static auto real = Next<void (*)(Display*, GLXDrawable)>("glXSwapBuffers");
  if (!gDone) Stamp("first glXSwapBuffers called");
  real(dpy, d);
  FirstPresent(dpy, "swap");
}

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) { return Lookup("glXGetProcAddressARB", name); }
__GLXextFuncPtr glXGetProcAddress(const GLubyte* name) { return Lookup("glXGetProcAddress", name); }

}  // extern "C"
