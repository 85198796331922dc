// bench_floor_wayland - the Wayland floor: the cheapest layer-shell client
// with the saver's cadence. One overlay-layer surface anchored to every edge
// of the compositor's chosen output, desktop OpenGL through EGL, a 50 ms
// timer, and on 19 of 20 ticks a glClear and a buffer swap, nothing more.
// The tick that does not present is the first of every 20, so the first
// swap comes on the second tick, as the saver's does; bench_floor is the
// same on X11.
//
//   bench_floor_wayland          (needs $WAYLAND_DISPLAY)
//
// The loop blocks in poll() on the Wayland connection until the next
// deadline, so an idle run wakes once per tick. It ends on SIGTERM/SIGINT,
// when the compositor closes the surface, or when the connection breaks.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>
#include <wayland-egl.h>

// The protocol names an argument "namespace", a C++ keyword; argument names
// never reach the wire.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include "cadence.h"

using floor_cadence::gStop;

namespace {

struct Globals {
  wl_compositor* compositor = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  Globals* g = static_cast<Globals*>(data);
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    g->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    g->layerShell = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 3));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

struct Surface {
  zwlr_layer_surface_v1* layer = nullptr;
  uint32_t width = 0, height = 0;
  bool configured = false;
  wl_egl_window* eglWindow = nullptr;
};

void OnConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
  Surface* s = static_cast<Surface*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  s->width = width;
  s->height = height;
  s->configured = true;
  if (s->eglWindow) wl_egl_window_resize(s->eglWindow, static_cast<int>(width), static_cast<int>(height), 0, 0);
}

void OnClosed(void*, zwlr_layer_surface_v1*) { gStop = 1; }

const zwlr_layer_surface_v1_listener kLayerListener = {OnConfigure, OnClosed};

int Fail(const char* what) {
  fprintf(stderr, "bench_floor_wayland: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    fprintf(stderr, "usage: bench_floor_wayland\n");
    return 2;
  }
  wl_display* dpy = wl_display_connect(nullptr);
  if (!dpy) return Fail("cannot connect to the compositor ($WAYLAND_DISPLAY)");
  Globals g;
  wl_registry* registry = wl_display_get_registry(dpy);
  wl_registry_add_listener(registry, &kRegistryListener, &g);
  wl_display_roundtrip(dpy);
  if (!g.compositor || !g.layerShell) return Fail("the compositor offers no zwlr_layer_shell_v1");

  wl_surface* surface = wl_compositor_create_surface(g.compositor);
  Surface s;
  s.layer = zwlr_layer_shell_v1_get_layer_surface(g.layerShell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                  "bench-floor");
  zwlr_layer_surface_v1_add_listener(s.layer, &kLayerListener, &s);
  zwlr_layer_surface_v1_set_anchor(s.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(s.layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(s.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  wl_surface_commit(surface);
  while (!s.configured && !gStop) {
    if (wl_display_dispatch(dpy) < 0) return Fail("the connection broke before the surface was configured");
  }
  if (gStop || s.width == 0 || s.height == 0) return Fail("the compositor gave the surface no size");

  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, dpy, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return Fail("no EGL display");
  if (!eglBindAPI(EGL_OPENGL_API)) return Fail("EGL has no desktop OpenGL");
  // The format the saver's window gets (platform/wayland/wayland_egl.cpp):
  // opaque, 8 bits a channel (XRGB8888, which the compositor copies as it
  // is), the deepest depth buffer up to the 32 bits it asks for. The first
  // config EGL lists with at least 8 bits a channel is a 10-bit one with
  // alpha, which a pixman compositor blends many times slower.
  const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                          EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(egl, attrs, nullptr, 0, &count) || count < 1) return Fail("no EGL config with depth 24");
  EGLConfig configs[256];
  if (!eglChooseConfig(egl, attrs, configs, count < 256 ? count : 256, &count)) return Fail("no EGL configs");
  EGLConfig config = nullptr;
  EGLint bestDepth = 0, bestStencil = 0;
  for (EGLint i = 0; i < count; ++i) {
    EGLint r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0;
    eglGetConfigAttrib(egl, configs[i], EGL_RED_SIZE, &r);
    eglGetConfigAttrib(egl, configs[i], EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(egl, configs[i], EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(egl, configs[i], EGL_ALPHA_SIZE, &a);
    eglGetConfigAttrib(egl, configs[i], EGL_DEPTH_SIZE, &depth);
    eglGetConfigAttrib(egl, configs[i], EGL_STENCIL_SIZE, &stencil);
    if (r != 8 || g != 8 || b != 8 || a != 0 || depth > 32) continue;
    if (!config || depth > bestDepth || (depth == bestDepth && stencil < bestStencil)) {
      config = configs[i];
      bestDepth = depth;
      bestStencil = stencil;
    }
  }
  if (!config) return Fail("no opaque EGL config of 8 bits a channel");
  EGLContext ctx = eglCreateContext(egl, config, EGL_NO_CONTEXT, nullptr);
  if (ctx == EGL_NO_CONTEXT) return Fail("no OpenGL context");
  s.eglWindow = wl_egl_window_create(surface, static_cast<int>(s.width), static_cast<int>(s.height));
  EGLSurface eglSurface = eglCreatePlatformWindowSurface(egl, config, s.eglWindow, nullptr);
  if (eglSurface == EGL_NO_SURFACE || !eglMakeCurrent(egl, eglSurface, eglSurface, ctx)) {
    return Fail("cannot draw to the surface");
  }
  glViewport(0, 0, static_cast<GLsizei>(s.width), static_cast<GLsizei>(s.height));
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

  floor_cadence::StopOnSignals();

  const int fd = wl_display_get_fd(dpy);
  floor_cadence::Cadence cadence;
  while (!gStop) {
    while (wl_display_prepare_read(dpy) != 0) wl_display_dispatch_pending(dpy);
    if (wl_display_flush(dpy) < 0) {
      wl_display_cancel_read(dpy);
      break;
    }
    long long wait = cadence.WaitMs();
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, wait > 0 ? static_cast<int>(wait) : 0);
    if (r > 0 && (p.revents & (POLLERR | POLLHUP))) {
      wl_display_cancel_read(dpy);
      break;
    }
    if (r > 0) {
      if (wl_display_read_events(dpy) < 0) break;
    } else {
      wl_display_cancel_read(dpy);
    }
    if (wl_display_dispatch_pending(dpy) < 0) break;
    if (!cadence.TickPresents()) continue;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    eglSwapBuffers(egl, eglSurface);
  }
  eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(egl, eglSurface);
  eglDestroyContext(egl, ctx);
  eglTerminate(egl);
  wl_egl_window_destroy(s.eglWindow);
  zwlr_layer_surface_v1_destroy(s.layer);
  wl_surface_destroy(surface);
  zwlr_layer_shell_v1_destroy(g.layerShell);
  wl_compositor_destroy(g.compositor);
  wl_registry_destroy(registry);
  wl_display_disconnect(dpy);
  return 0;
}
