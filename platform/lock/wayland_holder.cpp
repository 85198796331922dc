// wayland_holder.cpp - keraunel-lock on Wayland.
//
// Where the compositor offers the session lock (ext_session_lock_manager_v1)
// it takes it before the saver shows anything: the compositor then shows
// only this client's lock surfaces, one per output (outputs added later get
// theirs as they appear), sends input to them alone, and stays locked if
// this process dies. The saver's own surfaces are never shown: the saver
// sends each new frame of each output over the channel (kFrame, the pixels
// in a file descriptor), and they are attached here with the rows that
// changed as damage. Between strikes the saver sends nothing.
//
// Where it offers only the input inhibitor (zwlr_input_inhibit_manager_v1)
// it takes that (while it exists the compositor sends input to this
// client's surfaces only and runs none of its own key bindings) and puts a
// black overlay layer surface on every output. The saver's layer surfaces
// are shown above them (after each kShown the covers are made anew, and
// the compositor stacks a layer's newest surface lowest) but take no input
// (an empty input region, no keyboard), so the pointer and the keyboard
// reach the black surfaces beneath. When the saver's connection ends its
// surfaces vanish and the black ones remain.
//
// Either way the keymap, keys, modifiers, buttons, wheel steps and motion
// are forwarded to the saver over the channel.
//
// It ends in two ways only, as on X11 (holder.cpp):
//   - the saver says kUnlock: the inhibitor and the surfaces go, kReleased
//     is answered, exit 0;
//   - the saver is gone (end of file on the channel) and the right password
//     is typed into this program's prompt (wayland_prompt.cpp): exit 0.
// A lost compositor connection ends it with 1 (nothing is shown any more).
// Without either protocol (or with the session lock refused) it ends with 3
// before saying kReady: the saver then tells the user the screen is NOT
// locked.
#include "wayland_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lock_channel.h"
#include "lock_records.h"
#include "holder_start.h"
#include "prompt.h"  // NowMs
#include "wayland_prompt.h"
#include "ext-session-lock-v1-client-protocol.h"
#include "wlr-input-inhibitor-unstable-v1-client-protocol.h"
// The layer-shell header names an argument `namespace`, a C++ keyword.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-output-unstable-v1-client-protocol.h"

namespace lockholder {
namespace {

using namespace lockchannel;

constexpr int kNoLockProtocol = 3;

struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  size_t bytes = 0;
  int width = 0, height = 0;
  bool busy = false;  // attached and not yet released by the compositor
};

struct Output;

// A black overlay layer surface on one output.
struct Surface {
  Output* output = nullptr;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  ext_session_lock_surface_v1* lockSurface = nullptr;  // under the session lock, instead of layer
  bool configured = false;
  bool framed = false;  // shows a frame of the saver's
  bool covered = false; // has had a buffer
  int width = 0, height = 0;
  Buffer buffers[2];
};

struct Output {
  uint32_t globalName = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  int x = 0, y = 0;  // position in the layout
  int width = 0, height = 0;  // the current mode, until a surface is configured
  std::unique_ptr<Surface> cover;
  std::unique_ptr<Surface> old;  // the one cover replaces, let go once cover is shown
  bool restackAgain = false;     // the saver showed another surface meanwhile
};

struct Holder {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  zwlr_input_inhibit_manager_v1* inhibitManager = nullptr;
  zwlr_input_inhibitor_v1* inhibitor = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  ext_session_lock_manager_v1* lockManager = nullptr;
  ext_session_lock_v1* lock = nullptr;
  bool locked = false, lockFinished = false;
  FILE* trace = nullptr;  // $KERAUNEL_LOCK_TRACE: a line per frame shown
  std::vector<std::unique_ptr<Output>> outputs;

  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;
  Output* pointerOutput = nullptr;
  uint32_t pointerSerial = 0;

  int fd = kHolderFd;
  bool saverAlive = true;
  bool ready = false;       // kReady said: nothing else goes before it
  int keymapFd = -1;        // the keymap come before kReady, sent after it
  uint32_t keymapSize = 0;
  std::unique_ptr<WaylandPrompt> prompt;
};

Holder h;
bool g_repaint = false;  // a paint found both buffers with the compositor

bool Send(const Message& m) {
  if (!h.saverAlive || (!h.ready && m.kind != kReady)) return false;
  return send(h.fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof m);
}

// ------------------------------------------------------------ buffers

void OnBufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {OnBufferRelease};

void FreeBuffer(Buffer& b) {
  if (b.buffer) wl_buffer_destroy(b.buffer);
  if (b.pixels) munmap(b.pixels, b.bytes);
  b = Buffer{};
}

bool MakeBuffer(Buffer& b, int width, int height) {
  FreeBuffer(b);
  size_t stride = static_cast<size_t>(width) * 4, bytes = stride * static_cast<size_t>(height);
  int fd = memfd_create("keraunel-lock", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* p = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                : MAP_FAILED;
  if (p == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(h.shm, fd, static_cast<int32_t>(bytes));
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

// Black, with the prompt over it once the saver is gone.
void Paint(Surface& o) {
  if (!o.configured || !o.surface) return;
  if (o.framed && h.saverAlive) return;  // the saver's frame is up
  Buffer* b = nullptr;
  for (Buffer& c : o.buffers) {
    if (c.busy) continue;
    if ((c.buffer && c.width == o.width && c.height == o.height) || MakeBuffer(c, o.width, o.height)) b = &c;
    break;
  }
  if (!b) {
    g_repaint = true;  // both with the compositor: painted again after a release
    return;
  }
  memset(b->pixels, 0, b->bytes);
  if (h.prompt) h.prompt->Draw(b->pixels, b->width, b->height, b->width * 4);
  wl_surface_attach(o.surface, b->buffer, 0, 0);
  wl_surface_damage_buffer(o.surface, 0, 0, b->width, b->height);
  b->busy = true;
  wl_surface_commit(o.surface);
  if (h.trace && !o.covered) {
    fprintf(h.trace, "%llu cover %d,%d\n", static_cast<unsigned long long>(NowMs()), o.output->x, o.output->y);
    fflush(h.trace);
  }
  o.covered = true;
}

void PaintAll() {
  for (auto& o : h.outputs)
    if (o->cover) Paint(*o->cover);
}

// ------------------------------------------------------------ surfaces

void DestroySurface(std::unique_ptr<Surface>& sp) {
  if (!sp) return;
  Surface& o = *sp;
  if (o.layer) zwlr_layer_surface_v1_destroy(o.layer);
  if (o.lockSurface) ext_session_lock_surface_v1_destroy(o.lockSurface);
  if (o.surface) wl_surface_destroy(o.surface);
  for (Buffer& b : o.buffers) FreeBuffer(b);
  sp.reset();
}

void MakeSurface(Output& o);

void OnLayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
  Surface* c = static_cast<Surface*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  bool first = !c->configured;
  c->configured = true;
  if (width && height) {
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
  }
  Paint(*c);
  Output& o = *c->output;
  if (first && o.cover.get() == c && o.old) {
    // The new cover is shown under the saver's surface: the old one, above
    // it, goes.
    DestroySurface(o.old);
    if (o.restackAgain) {
      o.restackAgain = false;
      o.old = std::move(o.cover);
      MakeSurface(o);
    }
  }
}

void OnLayerClosed(void* data, zwlr_layer_surface_v1*) {
  Surface* c = static_cast<Surface*>(data);
  Output& o = *c->output;
  if (h.pointerOutput == &o) h.pointerOutput = nullptr;
  DestroySurface(o.cover.get() == c ? o.cover : o.old);
}

const zwlr_layer_surface_v1_listener kLayerListener = {OnLayerConfigure, OnLayerClosed};

void OnLockConfigure(void* data, ext_session_lock_surface_v1* lockSurface, uint32_t serial, uint32_t width,
                     uint32_t height) {
  Surface* c = static_cast<Surface*>(data);
  ext_session_lock_surface_v1_ack_configure(lockSurface, serial);
  bool resized = static_cast<int>(width) != c->width || static_cast<int>(height) != c->height;
  c->configured = true;
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  if (resized) c->framed = false;  // black until the saver's frame of the new size
  Paint(*c);
}

const ext_session_lock_surface_v1_listener kLockSurfaceListener = {OnLockConfigure};

// Under the session lock: the output's lock surface, black until the
// saver's first frame for it.
void MakeLockSurface(Output& o) {
  if (o.cover || !o.output) return;
  o.cover = std::make_unique<Surface>();
  Surface& c = *o.cover;
  c.output = &o;
  c.surface = wl_compositor_create_surface(h.compositor);
  wl_surface_set_user_data(c.surface, &o);
  c.lockSurface = ext_session_lock_v1_get_lock_surface(h.lock, c.surface, o.output);
  ext_session_lock_surface_v1_add_listener(c.lockSurface, &kLockSurfaceListener, &c);
}

// A new cover on the output (the compositor puts it under the layer's
// other surfaces).
void MakeSurface(Output& o) {
  if (h.lock) {
    MakeLockSurface(o);
    return;
  }
  if (o.cover || !h.layerShell || !o.output) return;
  o.cover = std::make_unique<Surface>();
  Surface& c = *o.cover;
  c.output = &o;
  c.width = o.width;
  c.height = o.height;
  c.surface = wl_compositor_create_surface(h.compositor);
  wl_surface_set_user_data(c.surface, &o);
  c.layer = zwlr_layer_shell_v1_get_layer_surface(h.layerShell, c.surface, o.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                  "keraunel-lock");
  zwlr_layer_surface_v1_set_anchor(c.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_size(c.layer, 0, 0);
  zwlr_layer_surface_v1_set_exclusive_zone(c.layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(c.layer, 1);  // exclusive
  zwlr_layer_surface_v1_add_listener(c.layer, &kLayerListener, &c);
  wl_surface_commit(c.surface);  // no buffer: the compositor answers with the size
}

// The saver has shown a surface: every cover is made again, under it.
void Restack() {
  if (h.lock) return;  // lock surfaces are all the compositor shows
  for (auto& o : h.outputs) {
    if (!o->cover) continue;
    if (o->old || !o->cover->configured) {
      o->restackAgain = true;
      continue;
    }
    o->old = std::move(o->cover);
    MakeSurface(*o);
  }
}

// ------------------------------------------------------------ outputs

void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t) {
  Output* o = static_cast<Output*>(data);
  if (!o->xdg) {
    o->x = x;
    o->y = y;
  }
}
void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  Output* o = static_cast<Output*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->width = width;
    o->height = height;
  }
}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, int32_t) {}
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnOutputDone, OnScale};

void OnXdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  Output* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}
void OnXdgSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void*, zxdg_output_v1*, const char*) {}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgListener = {OnXdgPosition, OnXdgSize, OnXdgDone, OnXdgName, OnXdgDescription};

void WatchOutput(Output& o) {
  if (h.xdgOutputs && o.output && !o.xdg) {
    o.xdg = zxdg_output_manager_v1_get_xdg_output(h.xdgOutputs, o.output);
    zxdg_output_v1_add_listener(o.xdg, &kXdgListener, &o);
  }
}

// ------------------------------------------------------------ keyboard

void OnKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  // The saver reads the same keymap: its own keyboard has no focus.
  Message m{};
  m.kind = kKeymap;
  m.detail = size;
  if (h.saverAlive && h.ready) {
    SendWithFd(h.fd, m, fd);
  } else if (h.saverAlive) {
    // The lock surfaces may have the keyboard before the lock is taken.
    if (h.keymapFd >= 0) close(h.keymapFd);
    h.keymapFd = dup(fd);
    h.keymapSize = size;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  if (!h.xkb) h.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap =
      h.xkb ? xkb_keymap_new_from_buffer(h.xkb, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : nullptr;
  munmap(map, size);
  if (!keymap) return;
  if (h.xkbState) xkb_state_unref(h.xkbState);
  if (h.keymap) xkb_keymap_unref(h.keymap);
  h.keymap = keymap;
  h.xkbState = xkb_state_new(keymap);
}

void ForwardKey(uint32_t key, bool down) {
  Message m{};
  m.kind = kKey;
  m.detail = key + 8;
  m.press = down;
  m.time = static_cast<uint32_t>(NowMs());
  Send(m);
}

void Release();

void PromptKey(uint32_t key) {
  if (!h.prompt || !h.xkbState) return;
  xkb_keycode_t code = key + 8;
  char text[64] = {};
  xkb_state_key_get_utf8(h.xkbState, code, text, sizeof text);
  WaylandPrompt::Result r = h.prompt->Key(xkb_state_key_get_one_sym(h.xkbState, code), text);
  secret::Wipe(text, sizeof text);
  if (r == WaylandPrompt::kUnlocked) {
    h.prompt.reset();
    Release();
    wl_display_disconnect(h.display);
    _exit(0);
  }
  if (r == WaylandPrompt::kRedraw) PaintAll();
}

void OnKeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
  // Keys already down when the keyboard came (a keyboard added for one key
  // press) are presses all the same.
  const uint32_t* k = static_cast<const uint32_t*>(keys->data);
  for (size_t i = 0; i < keys->size / sizeof(uint32_t); ++i) {
    if (h.saverAlive) {
      ForwardKey(k[i], true);
    } else {
      PromptKey(k[i]);
    }
  }
}
void OnKeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}

void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  if (h.saverAlive) {
    ForwardKey(key, down);
  } else if (down) {
    PromptKey(key);
  }
}

void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  if (h.xkbState) xkb_state_update_mask(h.xkbState, depressed, latched, locked, 0, 0, group);
  Message m{};
  m.kind = kModifiers;
  m.detail = depressed;
  m.state = latched;
  m.time = locked;
  m.press = group;
  Send(m);
}

void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                                OnKey,    OnModifiers,     OnRepeatInfo};

// ------------------------------------------------------------ pointer

void ForwardMotion(wl_fixed_t sx, wl_fixed_t sy) {
  if (!h.pointerOutput) return;
  Message m{};
  m.kind = kMotion;
  m.xRoot = h.pointerOutput->x + wl_fixed_to_int(sx);
  m.yRoot = h.pointerOutput->y + wl_fixed_to_int(sy);
  m.time = static_cast<uint32_t>(NowMs());
  Send(m);
}

void OnPointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
  h.pointerOutput = surface ? static_cast<Output*>(wl_surface_get_user_data(surface)) : nullptr;
  h.pointerSerial = serial;
  wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);  // no cursor over the lock
  ForwardMotion(sx, sy);
}
void OnPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) { h.pointerOutput = nullptr; }
void OnMotion(void*, wl_pointer*, uint32_t, wl_fixed_t sx, wl_fixed_t sy) { ForwardMotion(sx, sy); }
void OnButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  Message m{};
  m.kind = kButton;
  m.detail = button;
  m.press = state == WL_POINTER_BUTTON_STATE_PRESSED;
  m.time = static_cast<uint32_t>(NowMs());
  Send(m);
}
void OnAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  if (axis != WL_POINTER_AXIS_VERTICAL_SCROLL || value == 0) return;
  Message m{};
  m.kind = kWheel;
  m.press = value > 0;
  m.time = static_cast<uint32_t>(NowMs());
  Send(m);
}
void OnPointerFrame(void*, wl_pointer*) {}
void OnAxisSource(void*, wl_pointer*, uint32_t) {}
void OnAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void OnAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {OnPointerEnter, OnPointerLeave, OnMotion,     OnButton,      OnAxis,
                                              OnPointerFrame, OnAxisSource,   OnAxisStop,   OnAxisDiscrete};

void OnCapabilities(void*, wl_seat* seat, uint32_t caps) {
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !h.keyboard) {
    h.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(h.keyboard, &kKeyboardListener, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && h.keyboard) {
    wl_keyboard_release(h.keyboard);
    h.keyboard = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !h.pointer) {
    h.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(h.pointer, &kPointerListener, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && h.pointer) {
    wl_pointer_release(h.pointer);
    h.pointer = nullptr;
    h.pointerOutput = nullptr;
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

// ------------------------------------------------------------ globals

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto bind = [&](const wl_interface* i, uint32_t want) {
    return wl_registry_bind(registry, name, i, std::min(version, want));
  };
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    h.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    h.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !h.seat) {
    h.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    wl_seat_add_listener(h.seat, &kSeatListener, nullptr);
  } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    h.layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
  } else if (strcmp(interface, zwlr_input_inhibit_manager_v1_interface.name) == 0) {
    h.inhibitManager = static_cast<zwlr_input_inhibit_manager_v1*>(bind(&zwlr_input_inhibit_manager_v1_interface, 1));
  } else if (strcmp(interface, ext_session_lock_manager_v1_interface.name) == 0) {
    h.lockManager = static_cast<ext_session_lock_manager_v1*>(bind(&ext_session_lock_manager_v1_interface, 1));
  } else if (strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    h.xdgOutputs = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 2));
    for (auto& o : h.outputs) WatchOutput(*o);
  } else if (strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->globalName = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    WatchOutput(*o);
    // An output added while the lock holds is covered at once.
    if (h.inhibitor || h.lock) {
      if (h.trace) {
        fprintf(h.trace, "%llu output added\n", static_cast<unsigned long long>(NowMs()));
        fflush(h.trace);
      }
      MakeSurface(*o);
    }
    h.outputs.push_back(std::move(o));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t name) {
  for (auto it = h.outputs.begin(); it != h.outputs.end(); ++it) {
    if ((*it)->globalName != name) continue;
    Output& o = **it;
    if (h.pointerOutput == &o) h.pointerOutput = nullptr;
    DestroySurface(o.cover);
    DestroySurface(o.old);
    if (o.xdg) zxdg_output_v1_destroy(o.xdg);
    if (o.output) wl_output_destroy(o.output);
    h.outputs.erase(it);
    return;
  }
}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// ------------------------------------------------------------ the loop

void Release() {
  for (auto& o : h.outputs) {
    DestroySurface(o->cover);
    DestroySurface(o->old);
  }
  if (h.inhibitor) zwlr_input_inhibitor_v1_destroy(h.inhibitor);
  h.inhibitor = nullptr;
  // The one way the session lock ends: only after the right password.
  if (h.lock && h.locked) ext_session_lock_v1_unlock_and_destroy(h.lock);
  h.lock = nullptr;
  wl_display_roundtrip(h.display);
}

void SaverGone() {
  h.saverAlive = false;
  close(h.fd);
  h.fd = -1;
  h.prompt = std::make_unique<WaylandPrompt>();
  PaintAll();  // black and the prompt, over the saver's last frames too
}

void OnFrameRelease(void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); }
const wl_buffer_listener kFrameListener = {OnFrameRelease};

// A frame of the saver's for one output (kFrame): attached as it is, the
// compositor reads it from the saver's descriptor.
void ShowFrame(const Message& m, int fd) {
  int width = static_cast<int>(m.detail), height = static_cast<int>(m.state);
  Surface* c = nullptr;
  for (auto& o : h.outputs)
    if (o->cover && o->x == m.xRoot && o->y == m.yRoot) c = o->cover.get();
  if (!c || !c->configured || c->width != width || c->height != height || width <= 0 || height <= 0) return;
  int top = std::max(0, static_cast<int>(m.press)), bottom = std::min(height, static_cast<int>(m.time));
  if (!c->framed) top = 0, bottom = height;  // black before: all of it is new
  size_t stride = static_cast<size_t>(width) * 4;
  wl_shm_pool* pool = wl_shm_create_pool(h.shm, fd, static_cast<int32_t>(stride * static_cast<size_t>(height)));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  wl_buffer_add_listener(buffer, &kFrameListener, nullptr);
  wl_surface_attach(c->surface, buffer, 0, 0);
  if (bottom > top) wl_surface_damage_buffer(c->surface, 0, top, width, bottom - top);
  wl_surface_commit(c->surface);
  c->framed = true;
  if (h.trace) {
    fprintf(h.trace, "%llu frame %d,%d %dx%d rows %d-%d\n", static_cast<unsigned long long>(NowMs()), m.xRoot, m.yRoot,
            width, height, top, bottom);
    fflush(h.trace);
  }
}

// Reads the channel: true when the holder should end (kUnlock).
// Every record is checked by the channel's parser (lock_records.h) first;
// only a well-formed kUnlock lets go, and anything malformed is ignored.
bool ReadChannel() {
  for (;;) {
    Message raw{}, m{};
    int fd = -1;
    ssize_t n = ReceiveWithFd(h.fd, &raw, &fd, MSG_DONTWAIT);
    const char* why = "";
    const bool ok = n > 0 && ParseRecord(&raw, static_cast<size_t>(n), Direction::kToHolder, &m, &why,
                                         WindowSystem::kWayland, fd >= 0);
    if (ok && m.kind == kFrame) ShowFrame(m, fd);
    if (fd >= 0) close(fd);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {
      // The saver is gone, however it ended: the surfaces and the inhibitor
      // stay, and this program asks for the password.
      SaverGone();
      return false;
    }
    if (!ok) continue;
    if (m.kind == kUnlock) return true;
    if (m.kind == kShown) Restack();
  }
}

void OnLocked(void*, ext_session_lock_v1*) { h.locked = true; }
void OnLockFinished(void*, ext_session_lock_v1*) {
  // Refused, or (once locked) ended by the compositor itself: nothing is
  // left to hold.
  h.lockFinished = true;
  if (h.locked) _exit(1);
}
const ext_session_lock_v1_listener kLockListener = {OnLocked, OnLockFinished};

}  // namespace

int WaylandMain() {
  h.display = wl_display_connect(nullptr);
  if (!h.display) {
    fprintf(stderr, "keraunel-lock: cannot connect to the Wayland compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(h.display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(h.display);
  if (const char* t = getenv("KERAUNEL_LOCK_TRACE"); t && *t) h.trace = fopen(t, "ae");
  if (!h.compositor || !h.shm) {
    fprintf(stderr, "keraunel-lock: the compositor lacks wl_compositor or wl_shm\n");
    return 1;
  }
  uint32_t held = kKeyboard | kPointer;
  if (h.lockManager) {
    // The session lock: the compositor shows nothing but lock surfaces and
    // sends input to them alone, and stays locked if this process dies.
    h.lock = ext_session_lock_manager_v1_lock(h.lockManager);
    ext_session_lock_v1_add_listener(h.lock, &kLockListener, nullptr);
    for (auto& o : h.outputs) MakeSurface(*o);
    while (!h.locked && !h.lockFinished) {
      if (wl_display_dispatch(h.display) < 0) return 1;
    }
    if (!h.locked) {
      fprintf(stderr, "keraunel-lock: the compositor refused the session lock (another lock holds it)\n");
      return kNoLockProtocol;
    }
    held |= kSessionLock;
  } else if (h.inhibitManager && h.layerShell) {
    h.inhibitor = zwlr_input_inhibit_manager_v1_get_inhibitor(h.inhibitManager);
    for (auto& o : h.outputs) MakeSurface(*o);
  } else {
    fprintf(stderr, "keraunel-lock: the compositor offers neither the session lock nor the input inhibitor\n");
    return kNoLockProtocol;
  }
  // The outputs' positions, then the surfaces' sizes, then their black
  // buffers: the compositor refuses a second inhibitor with a protocol
  // error, which the round trips tell.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(h.display) < 0) {
      fprintf(stderr, "keraunel-lock: the compositor refused the input inhibitor\n");
      return kNoLockProtocol;
    }
  }
  Message ready{};
  ready.kind = kReady;
  ready.held = held;
  if (!Send(ready)) SaverGone();
  h.ready = true;
  if (h.keymapFd >= 0) {
    Message keymap{};
    keymap.kind = kKeymap;
    keymap.detail = h.keymapSize;
    if (h.saverAlive) SendWithFd(h.fd, keymap, h.keymapFd);
    close(h.keymapFd);
    h.keymapFd = -1;
  }
  fcntl(h.fd, F_SETFL, O_NONBLOCK);

  for (;;) {
    while (wl_display_prepare_read(h.display) != 0) {
      if (wl_display_dispatch_pending(h.display) < 0) return 1;
    }
    if (wl_display_flush(h.display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(h.display);
      return 1;
    }
    pollfd p[2] = {{wl_display_get_fd(h.display), POLLIN, 0}, {h.saverAlive ? h.fd : -1, POLLIN, 0}};
    int r = poll(p, 2, h.prompt ? 100 : -1);
    if (r < 0 && errno != EINTR) {
      wl_display_cancel_read(h.display);
      return 1;
    }
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (wl_display_read_events(h.display) < 0) return 1;
    } else {
      wl_display_cancel_read(h.display);
    }
    if (wl_display_dispatch_pending(h.display) < 0) return 1;
    if (h.saverAlive && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && ReadChannel()) {
      Release();
      Message done{};
      done.kind = kReleased;
      Send(done);
      wl_display_disconnect(h.display);
      return 0;
    }
    if (h.prompt && h.prompt->Tick(NowMs())) g_repaint = true;
    if (g_repaint) {
      g_repaint = false;
      PaintAll();
    }
  }
}

}  // namespace lockholder
