// wayland_output.cpp - the saver's surfaces, one per output.
//
// Implements: the overlay layer surface of each output (anchored to every
// edge, exclusive zone -1, exclusive keyboard), covered black until the
// first frame; the union of the outputs; outputs coming and going.
// Lacks: output scales other than 1 (a surface's buffer is as large as its
// logical size).
// Needs: the layer shell and wl_shm (wayland_display.cpp); the EGL side
// (wayland_egl.cpp) to put the frame on the output it draws on.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gl_layer/gl_layer_hooks.h"
#include "output_union.h"
#include "events.h"
#include "protocols.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"
#include "xdg-shell-client-protocol.h"

namespace wayland {
namespace {

Window* OwnerOf(const Output& o) {
  for (auto& [h, w] : S().windows)
    if (w.visible && o.surface) return &w;
  return nullptr;
}

// The surface's size is known (0: the output's): the first time it is
// covered black and the window repainted.
void Configured(Output& o, uint32_t width, uint32_t height) {
  bool first = !o.configured;
  o.configured = true;
  o.width = width ? static_cast<int>(width) : static_cast<int>(o.rect.right - o.rect.left);
  o.height = height ? static_cast<int>(height) : static_cast<int>(o.rect.bottom - o.rect.top);
  if (first) {
    CoverWithBlack(o);
    LockSurfaceShown();
    if (Window* w = OwnerOf(o)) {
      w->exposePending = true;
      if (!w->eglOutput) ChooseDrawnOutput(*w);
    }
  } else {
    wl_surface_commit(o.surface);
  }
}

void OnLayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  Configured(*static_cast<Output*>(data), width, height);
}

void OnLayerClosed(void* data, zwlr_layer_surface_v1*) {
  Output* o = static_cast<Output*>(data);
  if (Window* w = OwnerOf(*o)) HideFromOutput(*w, *o);
}

// xdg-shell: the toplevel's size comes first, the surface's configure
// completes it.
void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  Output* o = static_cast<Output*>(data);
  o->pendingWidth = width > 0 ? static_cast<uint32_t>(width) : 0;
  o->pendingHeight = height > 0 ? static_cast<uint32_t>(height) : 0;
}
// The compositor's close (a key binding, a title-bar button it draws
// anyway): the saver's WM_CLOSE, which its own rules decide on.
void OnToplevelClose(void* data, xdg_toplevel*) {
  if (Window* w = OwnerOf(*static_cast<Output*>(data))) {
    core::OnForeignMessage(w->hwnd, WM_CLOSE, 0, 0);
    Deliver();
  }
}
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose};

void OnXdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  Output* o = static_cast<Output*>(data);
  Configured(*o, o->pendingWidth, o->pendingHeight);
}
const xdg_surface_listener kXdgSurfaceListener = {OnXdgSurfaceConfigure};

const zwlr_layer_surface_v1_listener kLayerListener = {OnLayerConfigure, OnLayerClosed};

void OnBufferRelease(void* data, wl_buffer*) {
  ShmBuffer* b = static_cast<ShmBuffer*>(data);
  if (b->onRelease)
    b->onRelease(*b, b->releaseData);
  else
    b->busy = false;
}
const wl_buffer_listener kBufferListener = {OnBufferRelease};

}  // namespace

void FreeShm(ShmBuffer& b) {
  if (b.buffer) wl_buffer_destroy(b.buffer);
  if (b.pixels) munmap(b.pixels, b.bytes);
  b = ShmBuffer{};
}

bool MakeShm(ShmBuffer& b, int width, int height) {
  FreeShm(b);
  size_t stride = static_cast<size_t>(width) * 4;
  size_t bytes = stride * static_cast<size_t>(height);
  int fd = memfd_create("keraunel-shm", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(S().shm, fd, static_cast<int32_t>(bytes));
  b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  b.pixels = static_cast<uint32_t*>(p);
  b.bytes = bytes;
  b.width = width;
  b.height = height;
  wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  return true;
}

RECT OutputUnion() {
  std::vector<RECT> rects;
  for (auto& o : S().outputs)
    if (o->ready()) rects.push_back(o->rect);
  return UnionOf(rects);
}

Output* OutputAt(int x, int y) {
  for (auto& o : S().outputs)
    if (o->ready() && x >= o->rect.left && x < o->rect.right && y >= o->rect.top && y < o->rect.bottom) return o.get();
  return nullptr;
}

bool AttachShm(Output& o, ShmBuffer** out) {
  for (ShmBuffer& b : o.shm) {
    if (b.busy) continue;
    if (!b.buffer || b.width != o.width || b.height != o.height) {
      if (!MakeShm(b, o.width, o.height)) return false;
    }
    *out = &b;
    return true;
  }
  return false;  // both still with the compositor: this output misses a frame
}

void CoverWithBlack(Output& o) {
  ShmBuffer* b = nullptr;
  if (!o.surface || !AttachShm(o, &b)) return;
  memset(b->pixels, 0, b->bytes);
  wl_surface_attach(o.surface, b->buffer, 0, 0);
  wl_surface_damage_buffer(o.surface, 0, 0, b->width, b->height);
  b->busy = true;
  wl_surface_commit(o.surface);
}

void ShowOnOutput(Window& w, Output& o) {
  State& s = S();
  if (o.surface || !o.ready()) return;
  o.surface = wl_compositor_create_surface(s.compositor);
  wl_surface_set_user_data(o.surface, &o);
  if (s.layerShell) {
    o.layer = zwlr_layer_shell_v1_get_layer_surface(s.layerShell, o.surface, o.output,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "keraunel");
    zwlr_layer_surface_v1_set_anchor(o.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                  ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(o.layer, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(o.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(o.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    zwlr_layer_surface_v1_add_listener(o.layer, &kLayerListener, &o);
    ApplyLockInput(o);
  } else {
    // Without the layer shell: a full-screen toplevel on this output.
    o.xdgSurface = xdg_wm_base_get_xdg_surface(WmBase(), o.surface);
    xdg_surface_add_listener(o.xdgSurface, &kXdgSurfaceListener, &o);
    o.toplevel = xdg_surface_get_toplevel(o.xdgSurface);
    xdg_toplevel_add_listener(o.toplevel, &kToplevelListener, &o);
    xdg_toplevel_set_title(o.toplevel, w.title.c_str());
    xdg_toplevel_set_app_id(o.toplevel, "keraunel");
    xdg_toplevel_set_fullscreen(o.toplevel, o.output);
  }
  if (s.viewporter) o.viewport = wp_viewporter_get_viewport(s.viewporter, o.surface);
  // The first commit carries no buffer: the compositor answers with the size.
  wl_surface_commit(o.surface);
}

void HideFromOutput(Window& w, Output& o) {
  if (!o.surface) return;
  if (w.eglOutput == &o) {
    DestroyEglSurface(w);
    w.eglOutput = nullptr;
    o.drawnOn = false;
  }
  if (S().pointerOutput == &o) S().pointerOutput = nullptr;
  if (o.viewport) wp_viewport_destroy(o.viewport);
  if (o.layer) zwlr_layer_surface_v1_destroy(o.layer);
  if (o.toplevel) xdg_toplevel_destroy(o.toplevel);
  if (o.xdgSurface) xdg_surface_destroy(o.xdgSurface);
  wl_surface_destroy(o.surface);
  for (ShmBuffer& b : o.shm) FreeShm(b);
  o.viewport = nullptr;
  o.layer = nullptr;
  o.toplevel = nullptr;
  o.xdgSurface = nullptr;
  o.surface = nullptr;
  o.configured = false;
  if (!w.eglOutput) ChooseDrawnOutput(w);
}

void OutputGone(Output& o) {
  ForgetLockFrames(o);
  if (Window* w = OwnerOf(o)) HideFromOutput(*w, o);
  if (o.xdg) zxdg_output_v1_destroy(o.xdg);
  if (o.output) wl_output_destroy(o.output);
  o.xdg = nullptr;
  o.output = nullptr;
}

void ChooseDrawnOutput(Window& w) {
  // The configured output holding most of the window draws the frame.
  Output* best = nullptr;
  long bestArea = 0;
  for (auto& o : S().outputs) {
    if (!o->configured || !o->surface) continue;
    RECT part = PartWithin(w.rect, o->rect);
    long area = static_cast<long>(part.right - part.left) * (part.bottom - part.top);
    if (!best || area > bestArea) {
      best = o.get();
      bestArea = area;
    }
  }
  if (best == w.eglOutput) return;
  if (w.eglOutput) {
    DestroyEglSurface(w);
    w.eglOutput->drawnOn = false;
  }
  w.eglOutput = best;
  if (best) {
    best->drawnOn = true;
    EnsureEglSurface(w);
  }
  gl_layer::HookForgetShownFrame(w.hwnd);
}

}  // namespace wayland
