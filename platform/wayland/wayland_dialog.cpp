// wayland_dialog.cpp - dialog windows: xdg-shell toplevels, subsurfaces
// over the saver, and their child windows.
//
// Implements: the dialog side of the window functions (wayland_dialog.h),
// their shared-memory buffers, the pointer and keyboard routing to them.
// Lacks: a cursor image of our own over a dialog (the compositor's stays);
// dialogs over the saver follow the output they were shown on only (an
// output removed under one takes the dialog with it); scales other than 1.
// Needs: xdg_wm_base (a compositor without it has no top-level dialogs:
// message boxes then fail and the core writes their text on stderr);
// zxdg_decoration_manager_v1 when offered (server-side title and border).
//
// A top-level dialog (the configuration dialog, the password change, a
// message box with no saver running) is an xdg_toplevel of fixed size
// (min = max), with the owner as its parent when the owner is one of our
// toplevels, placed by the compositor. While the saver's layer surfaces
// exist, a dialog is instead a subsurface of the saver's surface on the
// output holding the dialog's centre, centred on that output: it is then
// part of the saver's own surface tree, above it whatever the compositor's
// stacking of layer surfaces, and the keyboard never leaves the saver (so
// its focus-loss rule does not end it); the keys the saver's surface gets
// go to the dialog (KeyTarget). Each top-level keeps a canvas the core
// draws in, copied to a free wl_shm buffer and committed before the
// backend waits (CommitDialogs), so what a paint drew reaches the screen.
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "events.h"
#include "frame_ring.h"
#include "protocols.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland {

void BindInputInhibitor(wl_registry* registry, uint32_t name, uint32_t version);  // wayland_lock.cpp
bool IsInputInhibitor(const char* interface);
void ReleaseInputInhibitor();

namespace {

// Dialog handles have bit 30 set: the saver's are below 2^30 (pid << 8 | n).
constexpr uintptr_t kDialogBit = 0x40000000u;

// A dialog's buffers: while every one is with the compositor another is
// made, so a paint is never held back, up to this many.
constexpr size_t kMaxBuffers = 4;


struct Dialog {
  HWND hwnd = nullptr;
  HWND parent = nullptr;  // our dialog window (a child), or null (a top-level)
  std::string className, title;
  RECT rect{};  // child: in its parent's client coordinates; top-level: where the core put it
  bool visible = false;
  std::vector<HWND> children;  // bottom to top

  // Top-level only.
  HWND owner = nullptr;
  bool dialogFrame = false;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  wl_subsurface* subsurface = nullptr;
  Output* overOutput = nullptr;  // the saver's output it is a subsurface on
  POINT overAt{};                // its place on that output
  bool configured = false;
  std::vector<uint32_t> canvas;
  int canvasWidth = 0, canvasHeight = 0;
  FrameRing<ShmBuffer> frames{kMaxBuffers};  // grown while every one is with the compositor
};

struct Globals {
  xdg_wm_base* wmBase = nullptr;
  wl_subcompositor* subcompositor = nullptr;
  zxdg_decoration_manager_v1* decorations = nullptr;
};

Globals g;
std::map<HWND, Dialog> g_dialogs;
uint32_t g_next = 1;

// The pointer over a dialog surface.
HWND g_pointerTop = nullptr;   // the top-level whose surface has the pointer
POINT g_pointerAt{};           // in that top-level's client coordinates
HWND g_pressTarget = nullptr;  // the window a held button went down in (X's implicit grab)
uint32_t g_buttons = 0;        // MK_* held over dialogs

Dialog* Get(HWND hwnd) {
  auto it = g_dialogs.find(hwnd);
  return it == g_dialogs.end() ? nullptr : &it->second;
}

Dialog* TopOf(HWND hwnd) {
  Dialog* d = Get(hwnd);
  while (d && d->parent) d = Get(d->parent);
  return d;
}

// The window's client (0, 0) in its top-level's client coordinates.
POINT OriginOf(const Dialog& d) {
  POINT p{0, 0};
  for (const Dialog* c = &d; c && c->parent; c = Get(c->parent)) {
    p.x += c->rect.left;
    p.y += c->rect.top;
  }
  return p;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

bool ShownOnScreen(const Dialog& d) {
  for (const Dialog* c = &d; c; c = c->parent ? Get(c->parent) : nullptr)
    if (!c->visible) return false;
  return true;
}

// ------------------------------------------------------------- buffers

void OnDialogBufferRelease(ShmBuffer& b, void* data);

// Copies the canvas to a free buffer and commits it (when it changed, or
// always with force). With every buffer still with the compositor the
// frame waits for the first one released (OnDialogBufferRelease).
bool Present(Dialog& d, bool force = false) {
  if (!d.surface || !d.configured || d.canvasWidth <= 0 || d.canvasHeight <= 0) return false;
  HWND hwnd = d.hwnd;
  auto make = [hwnd](ShmBuffer& b, int w, int h) {
    if (!MakeShm(b, w, h)) return false;
    b.onRelease = OnDialogBufferRelease;
    b.releaseData = hwnd;
    return true;
  };
  auto present = [&d](ShmBuffer& b) {
    memcpy(b.pixels, d.canvas.data(), b.bytes);
    wl_surface_attach(d.surface, b.buffer, 0, 0);
    wl_surface_damage_buffer(d.surface, 0, 0, b.width, b.height);
    wl_surface_commit(d.surface);
  };
  return d.frames.Send(d.canvasWidth, d.canvasHeight, force, make, present);
}

// A buffer came back: a paint that found every buffer busy goes out now,
// not with whatever input or timer comes next.
void OnDialogBufferRelease(ShmBuffer& b, void* data) {
  Dialog* d = Get(static_cast<HWND>(data));
  if (!d) {
    b.busy = false;
    return;
  }
  if (d->frames.Released(b) && d->visible) Present(*d);
}

// ------------------------------------------------------------- xdg shell

void OnPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {OnPing};

void OnXdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  Dialog* d = Get(static_cast<HWND>(data));
  xdg_surface_ack_configure(surface, serial);
  if (!d) return;
  d->configured = true;
  // The first frame goes out once the dialog is painted, and at once if it is.
  if (core::PaintDueIn(d->hwnd)) {
    d->frames.MarkDirty();
  } else {
    Present(*d, true);
  }
}
const xdg_surface_listener kXdgSurfaceListener = {OnXdgSurfaceConfigure};

// The size is ours: a compositor's suggestion is acknowledged and ignored.
void OnToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
// The compositor's close (a title-bar button, a key binding): WM_CLOSE, as
// X's WM_DELETE_WINDOW is; a dialog turns it into IDCANCEL.
void OnToplevelClose(void* data, xdg_toplevel*) {
  HWND hwnd = static_cast<HWND>(data);
  if (!Get(hwnd)) return;
  core::OnForeignMessage(hwnd, WM_CLOSE, 0, 0);
  Deliver();
}
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose};

// ------------------------------------------------------------- surfaces

Output* OutputForDialog(const Dialog& d) {
  int cx = d.rect.left + Width(d.rect) / 2, cy = d.rect.top + Height(d.rect) / 2;
  Output* best = nullptr;
  for (auto& o : S().outputs) {
    if (!o->surface || !o->configured) continue;
    if (!best) best = o.get();
    if (cx >= o->rect.left && cx < o->rect.right && cy >= o->rect.top && cy < o->rect.bottom) return o.get();
  }
  return best;
}

void MakeToplevel(Dialog& d) {
  d.xdgSurface = xdg_wm_base_get_xdg_surface(g.wmBase, d.surface);
  xdg_surface_add_listener(d.xdgSurface, &kXdgSurfaceListener, d.hwnd);
  d.toplevel = xdg_surface_get_toplevel(d.xdgSurface);
  xdg_toplevel_add_listener(d.toplevel, &kToplevelListener, d.hwnd);
  xdg_toplevel_set_title(d.toplevel, d.title.c_str());
  xdg_toplevel_set_app_id(d.toplevel, "keraunel");
  // Fixed size: the compositor floats it at exactly the dialog's pixels.
  xdg_toplevel_set_min_size(d.toplevel, d.canvasWidth, d.canvasHeight);
  xdg_toplevel_set_max_size(d.toplevel, d.canvasWidth, d.canvasHeight);
  if (Dialog* owner = Get(d.owner); owner && owner->toplevel) xdg_toplevel_set_parent(d.toplevel, owner->toplevel);
  if (g.decorations) {
    d.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(g.decorations, d.toplevel);
    zxdg_toplevel_decoration_v1_set_mode(d.decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  // The first commit has no buffer: the compositor answers with a configure.
  wl_surface_commit(d.surface);
}

// While the lock holder has the input, a dialog over the saver takes none
// either, as the saver's own surfaces (ApplyLockInput): otherwise the
// compositor finds our surface under the pointer, which the inhibitor lets
// have no input, and the holder's beneath loses the pointer. The holder's
// positions come to the dialog through DialogForwardedMotion.
void SetDialogInputRegion(Dialog& d) {
  if (LockHolderActive()) {
    wl_region* none = wl_compositor_create_region(S().compositor);
    wl_surface_set_input_region(d.surface, none);
    wl_region_destroy(none);
  } else {
    wl_surface_set_input_region(d.surface, nullptr);  // the whole surface
  }
}

void MakeSubsurface(Dialog& d, Output& o) {
  d.subsurface = wl_subcompositor_get_subsurface(g.subcompositor, d.surface, o.surface);
  wl_subsurface_set_desync(d.subsurface);  // the dialog commits on its own, the saver's frames on theirs
  d.overOutput = &o;
  d.overAt = POINT{std::max(0, (o.width - d.canvasWidth) / 2), std::max(0, (o.height - d.canvasHeight) / 2)};
  wl_subsurface_set_position(d.subsurface, d.overAt.x, d.overAt.y);
  SetDialogInputRegion(d);
  d.rect = RECT{o.rect.left + d.overAt.x, o.rect.top + d.overAt.y, o.rect.left + d.overAt.x + d.canvasWidth,
                o.rect.top + d.overAt.y + d.canvasHeight};
  // The position takes effect with the parent's next commit.
  wl_surface_commit(o.surface);
  d.configured = true;
  d.frames.MarkDirty();
}

void DestroySurface(Dialog& d) {
  if (g_pointerTop == d.hwnd) g_pointerTop = nullptr;
  if (d.decoration) zxdg_toplevel_decoration_v1_destroy(d.decoration);
  if (d.toplevel) xdg_toplevel_destroy(d.toplevel);
  if (d.xdgSurface) xdg_surface_destroy(d.xdgSurface);
  if (d.subsurface) wl_subsurface_destroy(d.subsurface);
  if (d.surface) wl_surface_destroy(d.surface);
  for (auto& b : d.frames.buffers()) FreeShm(*b);
  d.frames.Clear();
  // The saver's surface on that output, if the output is still there.
  for (auto& o : S().outputs)
    if (o.get() == d.overOutput && o->surface) wl_surface_commit(o->surface);
  d.decoration = nullptr;
  d.toplevel = nullptr;
  d.xdgSurface = nullptr;
  d.subsurface = nullptr;
  d.surface = nullptr;
  d.overOutput = nullptr;
  d.configured = false;
}

// Over the saver while its surfaces exist; a toplevel otherwise.
bool MapTop(Dialog& d) {
  State& s = S();
  d.surface = wl_compositor_create_surface(s.compositor);
  Output* over = SaverWindow() && g.subcompositor ? OutputForDialog(d) : nullptr;
  if (over) {
    MakeSubsurface(d, *over);
  } else if (g.wmBase) {
    MakeToplevel(d);
  } else {
    wl_surface_destroy(d.surface);
    d.surface = nullptr;
    return false;
  }
  return true;
}

// Like an X server mapping windows: each window shown on the screen gets
// an exposure of the whole of itself.
void ExposeTree(Dialog& d) {
  if (!d.visible) return;
  core::OnExpose(d.hwnd, RECT{0, 0, Width(d.rect), Height(d.rect)});
  Deliver();
  for (HWND c : d.children)
    if (Dialog* cd = Get(c)) ExposeTree(*cd);
}

// The part of a parent a child uncovered.
void ExposeUnder(Dialog& d) {
  Dialog* p = Get(d.parent);
  if (!p || !ShownOnScreen(*p)) return;
  core::OnExpose(p->hwnd, d.rect);
  Deliver();
}

// Removes from each rectangle of `in` the part inside cut.
void Subtract(std::vector<RECT>& in, const RECT& cut) {
  std::vector<RECT> out;
  for (const RECT& r : in) {
    if (cut.right <= r.left || cut.left >= r.right || cut.bottom <= r.top || cut.top >= r.bottom) {
      out.push_back(r);
      continue;
    }
    if (cut.top > r.top) out.push_back(RECT{r.left, r.top, r.right, cut.top});
    if (cut.bottom < r.bottom) out.push_back(RECT{r.left, cut.bottom, r.right, r.bottom});
    LONG top = std::max(r.top, cut.top), bottom = std::min(r.bottom, cut.bottom);
    if (cut.left > r.left) out.push_back(RECT{r.left, top, cut.left, bottom});
    if (cut.right < r.right) out.push_back(RECT{cut.right, top, r.right, bottom});
  }
  in.swap(out);
}

RECT Offset(const RECT& r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }

// The topmost shown window of the tree at p (client coordinates of d).
HWND HitTest(Dialog& d, POINT p, POINT* local) {
  for (auto it = d.children.rbegin(); it != d.children.rend(); ++it) {
    Dialog* c = Get(*it);
    if (!c || !c->visible) continue;
    if (p.x >= c->rect.left && p.x < c->rect.right && p.y >= c->rect.top && p.y < c->rect.bottom)
      return HitTest(*c, POINT{p.x - c->rect.left, p.y - c->rect.top}, local);
  }
  *local = p;
  return d.hwnd;
}

// The window under the pointer, or the one a held button went down in:
// it keeps the pointer's events until the last button is up, as under X's
// implicit grab.
HWND PointerTarget(Dialog& top, POINT* local) {
  if (Dialog* held = Get(g_pressTarget)) {
    POINT o = OriginOf(*held);
    *local = POINT{g_pointerAt.x - o.x, g_pointerAt.y - o.y};
    return g_pressTarget;
  }
  return HitTest(top, g_pointerAt, local);
}

POINT ScreenPointOf(const Dialog& top, POINT client) {
  return POINT{top.rect.left + client.x, top.rect.top + client.y};
}

void SendMouse(HWND target, UINT msg, POINT local, const Dialog& top, POINT topClient) {
  WPARAM mk = g_buttons;
  core::OnInput(target, msg, mk, MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)),
                ScreenPointOf(top, topClient));
  Deliver();
}

}  // namespace

// ================================================================ windows

bool IsDialog(HWND hwnd) { return hwnd && Get(hwnd) != nullptr; }

xdg_wm_base* WmBase() { return g.wmBase; }

HWND CreateDialogWindow(const backend::NativeWindowParams& params) {
  if (params.parent && !Get(params.parent)) {
    fprintf(stderr, "keraunel: on Wayland a child window needs a parent of this process\n");
    return nullptr;
  }
  if (!params.parent && !g.wmBase && !g.subcompositor) return nullptr;
  HWND hwnd = reinterpret_cast<HWND>(kDialogBit | (g_next++ & 0x3FFFFFFFu));
  Dialog& d = g_dialogs[hwnd];
  d.hwnd = hwnd;
  d.parent = params.parent;
  d.className = params.className ? params.className : "";
  d.title = params.title ? params.title : "";
  d.rect = RECT{params.x, params.y, params.x + std::max(0, params.width), params.y + std::max(0, params.height)};
  if (d.parent) {
    Get(d.parent)->children.push_back(hwnd);
  } else {
    d.canvasWidth = std::max(1, params.width);
    d.canvasHeight = std::max(1, params.height);
    d.canvas.assign(static_cast<size_t>(d.canvasWidth) * d.canvasHeight, 0xFFFFFFFFu);
  }
  return hwnd;
}

void DestroyDialogWindow(HWND hwnd) {
  Dialog* d = Get(hwnd);
  if (!d) return;
  for (HWND c : std::vector<HWND>(d->children)) DestroyDialogWindow(c);
  d = Get(hwnd);
  if (d->parent) {
    if (Dialog* p = Get(d->parent)) {
      p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
      if (d->visible) ExposeUnder(*d);
    }
  }
  if (Ready()) DestroySurface(*d);
  if (g_pressTarget == hwnd) g_pressTarget = nullptr;
  ForgetWindowInput(hwnd);
  g_dialogs.erase(hwnd);
  if (Ready()) wl_display_flush(S().display);
}

void ShowDialogWindow(HWND hwnd, bool visible) {
  Dialog* d = Get(hwnd);
  if (!d || d->visible == visible || !Ready()) return;
  d->visible = visible;
  if (d->parent) {
    if (visible && ShownOnScreen(*d)) ExposeTree(*d);
    if (!visible) ExposeUnder(*d);
    return;
  }
  if (visible) {
    if (!MapTop(*d)) {
      d->visible = false;
      return;
    }
    ExposeTree(*d);
  } else {
    DestroySurface(*d);
  }
  wl_display_flush(S().display);
}

void SetDialogTitle(HWND hwnd, const char* title) {
  Dialog* d = Get(hwnd);
  if (!d) return;
  d->title = title ? title : "";
  if (d->toplevel) xdg_toplevel_set_title(d->toplevel, d->title.c_str());
}

void MoveDialogWindow(HWND hwnd, int x, int y, int width, int height) {
  Dialog* d = Get(hwnd);
  if (!d) return;
  if (!d->parent) {
    // A top-level keeps the size it was mapped at (min = max); the place
    // is the compositor's.
    if (!d->surface) d->rect = RECT{x, y, x + Width(d->rect), y + Height(d->rect)};
    return;
  }
  bool shown = ShownOnScreen(*d);
  if (shown) ExposeUnder(*d);
  d->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  if (shown) ExposeTree(*d);
}

bool DialogClientRect(HWND hwnd, RECT* rc) {
  Dialog* d = Get(hwnd);
  if (!d || !rc) return false;
  *rc = RECT{0, 0, Width(d->rect), Height(d->rect)};
  return true;
}

bool DialogScreenRect(HWND hwnd, RECT* rc) {
  Dialog* d = Get(hwnd);
  Dialog* top = TopOf(hwnd);
  if (!d || !top || !rc) return false;
  POINT o = OriginOf(*d);
  *rc = RECT{top->rect.left + o.x, top->rect.top + o.y, top->rect.left + o.x + Width(d->rect),
             top->rect.top + o.y + Height(d->rect)};
  return true;
}

HWND DialogParent(HWND hwnd) {
  Dialog* d = Get(hwnd);
  return d ? d->parent : nullptr;
}

HWND FindDialogWindow(const char* className, const char* title) {
  for (auto& [h, d] : g_dialogs) {
    if (d.parent) continue;
    if (className && strcasecmp(d.className.c_str(), className) != 0) continue;
    if (title && d.title != title) continue;
    return h;
  }
  return nullptr;
}

void SetNativeDialogFrame(HWND hwnd, HWND owner) {
  Dialog* d = Get(hwnd);
  if (!d || d->parent) return;
  d->owner = owner;
  d->dialogFrame = true;
}

// ================================================================ globals

bool BindDialogGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    g.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(g.wmBase, &kWmBaseListener, nullptr);
  } else if (strcmp(interface, wl_subcompositor_interface.name) == 0) {
    g.subcompositor = static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
  } else if (strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
    g.decorations = static_cast<zxdg_decoration_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
  } else if (IsInputInhibitor(interface)) {
    BindInputInhibitor(registry, name, version);
  } else {
    return false;
  }
  return true;
}

void ReleaseDialogGlobals() {
  for (auto& [h, d] : g_dialogs) DestroySurface(d);
  g_dialogs.clear();
  ReleaseInputInhibitor();
  if (g.decorations) zxdg_decoration_manager_v1_destroy(g.decorations);
  if (g.wmBase) xdg_wm_base_destroy(g.wmBase);
  if (g.subcompositor) wl_subcompositor_destroy(g.subcompositor);
  g = Globals{};
}

void CommitDialogs(bool paintsDone) {
  if (!Ready()) return;
  for (auto& [h, d] : g_dialogs)
    if (d.frames.dirty() && d.visible && (paintsDone || !core::PaintDueIn(h))) Present(d);
}

// ================================================================ drawing

bool DialogDrawTarget(HWND hwnd, DrawTarget* out) {
  Dialog* d = Get(hwnd);
  Dialog* top = TopOf(hwnd);
  if (!d || !top || top->canvas.empty()) return false;
  out->pixels = top->canvas.data();
  out->stride = out->width = top->canvasWidth;
  out->height = top->canvasHeight;
  out->origin = OriginOf(*d);
  out->visible.assign(1, RECT{out->origin.x, out->origin.y, out->origin.x + Width(d->rect), out->origin.y + Height(d->rect)});
  // Inside every ancestor, and not under a sibling stacked above any of
  // them, nor under its own children.
  for (Dialog* c = d; c->parent; c = Get(c->parent)) {
    Dialog* p = Get(c->parent);
    POINT po = OriginOf(*p);
    RECT pr{po.x, po.y, po.x + Width(p->rect), po.y + Height(p->rect)};
    for (RECT& r : out->visible) {
      r.left = std::max(r.left, pr.left);
      r.top = std::max(r.top, pr.top);
      r.right = std::min(r.right, pr.right);
      r.bottom = std::min(r.bottom, pr.bottom);
    }
    auto self = std::find(p->children.begin(), p->children.end(), c->hwnd);
    for (auto it = self == p->children.end() ? self : self + 1; it != p->children.end(); ++it)
      if (Dialog* above = Get(*it); above && above->visible) Subtract(out->visible, Offset(above->rect, po));
  }
  for (HWND ch : d->children)
    if (Dialog* cd = Get(ch); cd && cd->visible) Subtract(out->visible, Offset(cd->rect, out->origin));
  RECT canvas{0, 0, out->width, out->height};
  std::vector<RECT> kept;
  for (RECT r : out->visible) {
    r.left = std::max(r.left, canvas.left);
    r.top = std::max(r.top, canvas.top);
    r.right = std::min(r.right, canvas.right);
    r.bottom = std::min(r.bottom, canvas.bottom);
    if (r.right > r.left && r.bottom > r.top) kept.push_back(r);
  }
  out->visible.swap(kept);
  return true;
}

void DialogDrawn(HWND hwnd) {
  if (Dialog* top = TopOf(hwnd)) top->frames.MarkDirty();
}

// ================================================================ input

HWND DialogOfSurface(wl_surface* surface) {
  if (!surface) return nullptr;
  for (auto& [h, d] : g_dialogs)
    if (d.surface == surface) return h;
  return nullptr;
}

HWND KeyTarget(HWND focus) {
  if (!focus || IsDialog(focus)) return focus;
  // The newest dialog shown over the saver has the keyboard.
  HWND over = nullptr;
  for (auto& [h, d] : g_dialogs)
    if (d.subsurface && d.visible && (!over || h > over)) over = h;
  return over ? over : focus;
}

bool DialogPointerEnter(wl_surface* surface, uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
  HWND top = DialogOfSurface(surface);
  if (!top) return false;
  g_pointerTop = top;
  S().pointerOutput = nullptr;  // the saver's motion rules do not see it
  g_pointerAt = POINT{wl_fixed_to_int(sx), wl_fixed_to_int(sy)};
  return true;
}

bool DialogPointerLeave(wl_surface* surface) {
  if (!DialogOfSurface(surface)) return false;
  if (g_pointerTop == DialogOfSurface(surface)) g_pointerTop = nullptr;
  return true;
}

bool DialogPointerMotion(wl_fixed_t sx, wl_fixed_t sy) {
  Dialog* top = Get(g_pointerTop);
  if (!top) return false;
  g_pointerAt = POINT{wl_fixed_to_int(sx), wl_fixed_to_int(sy)};
  POINT local;
  HWND target = PointerTarget(*top, &local);
  SendMouse(target, WM_MOUSEMOVE, local, *top, g_pointerAt);
  return true;
}

bool DialogPointerButton(uint32_t button, bool down) {
  Dialog* top = Get(g_pointerTop);
  if (!top && !g_pressTarget) return false;
  if (!top) top = TopOf(g_pressTarget);
  if (!top) return false;
  UINT msg = 0;
  uint32_t flag = 0;
  if (!ButtonMessage(button, down, &msg, &flag)) return true;  // other buttons: nothing, but ours
  POINT local;
  HWND target = PointerTarget(*top, &local);
  g_buttons = down ? (g_buttons | flag) : (g_buttons & ~flag);
  if (down && !g_pressTarget) g_pressTarget = target;
  if (!g_buttons) g_pressTarget = nullptr;
  SendMouse(target, msg, local, *top, g_pointerAt);
  return true;
}

void ApplyDialogLockInput(const Output& o) {
  for (auto& [h, d] : g_dialogs) {
    if (!d.subsurface || d.overOutput != &o) continue;
    SetDialogInputRegion(d);
    wl_surface_commit(d.surface);
  }
}

// A position forwarded by the lock holder, whose surfaces have the pointer
// (x, y in the union's coordinates): the dialog over the saver under it
// gets it, as the compositor would have given that dialog's surface the
// pointer (the newest on top, as KeyTarget). False when no dialog is
// there: the saver's window gets it.
bool DialogForwardedMotion(int x, int y) {
  HWND over = nullptr;
  for (auto& [h, d] : g_dialogs)
    if (d.subsurface && d.visible && x >= d.rect.left && x < d.rect.right && y >= d.rect.top && y < d.rect.bottom &&
        (!over || h > over))
      over = h;
  if (!over) {
    if (Dialog* top = Get(g_pointerTop); top && top->subsurface) g_pointerTop = nullptr;  // left it
    return false;
  }
  const Dialog& d = g_dialogs[over];
  if (!DialogPointerEnter(d.surface, 0, wl_fixed_from_int(x - d.rect.left), wl_fixed_from_int(y - d.rect.top)))
    return false;
  return DialogPointerMotion(wl_fixed_from_int(x - d.rect.left), wl_fixed_from_int(y - d.rect.top));
}

// The dialogs shown over the saver on an output, drawn onto an image of
// that output (the frames handed to the lock holder under the session
// lock, where the compositor shows none of our surfaces).
void DrawDialogsOnto(const Output& o, uint32_t* pixels, int width, int height) {
  for (auto& [h, d] : g_dialogs) {
    if (!d.subsurface || !d.visible || d.overOutput != &o || d.canvas.empty()) continue;
    int x0 = std::max(0, static_cast<int>(d.overAt.x)), y0 = std::max(0, static_cast<int>(d.overAt.y));
    int w = std::min(d.canvasWidth, width - x0), rows = std::min(d.canvasHeight, height - y0);
    for (int y = 0; y < rows && w > 0; ++y)
      memcpy(pixels + static_cast<size_t>(y0 + y) * static_cast<size_t>(width) + x0,
             d.canvas.data() + static_cast<size_t>(y) * static_cast<size_t>(d.canvasWidth), static_cast<size_t>(w) * 4);
  }
}

}  // namespace wayland
