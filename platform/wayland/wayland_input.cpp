// wayland_input.cpp - the seat: keyboard and pointer to the core.
//
// Implements: CursorPos, SetCursorHidden, AltDown, InputMethodOpen,
// NativeInputContext, SetNativeInputContext; input over a dialog's surface
// goes to wayland_dialog.cpp, the lock (GrabInput) is wayland_lock.cpp's.
// Lacks: an input method; a cursor image of our own (over our surfaces the
// cursor is hidden or left as the compositor had it); touch.
// Needs: a wl_seat; xkbcommon for the keymap the compositor sends. The
// keyboard and pointer come and go with the seat's capabilities (a virtual
// keyboard is added and removed for each run of a typing tool).
//
// Keys give the virtual keys, characters and auto-repeat the X11 backend
// gives (the mapping itself is the core's, platform/core/keys.h); the
// compositor only tells the repeat rate and delay, so the repeats are
// timed here. Pointer positions are in the union's coordinates: the
// surface's position plus its output's.
#include <linux/input-event-codes.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "events.h"
#include "keys.h"
#include "protocols.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

constexpr int kWheelDelta = 120;

uint32_t g_enterSerial = 0;        // of the pointer's last enter, for set_cursor
std::vector<uint32_t> g_enterKeys;  // held when the keyboard entered: delivered as presses
bool g_focusGainPending = false;

LPARAM ClientPoint(const Window& w, POINT pt) {
  return MAKELPARAM(static_cast<WORD>(pt.x - w.rect.left), static_cast<WORD>(pt.y - w.rect.top));
}

WPARAM MouseKeys() {
  WPARAM mk = S().buttons;
  if (S().xkbState) {
    if (xkb_state_mod_name_is_active(S().xkbState, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0) mk |= MK_SHIFT;
    if (xkb_state_mod_name_is_active(S().xkbState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0) mk |= MK_CONTROL;
  }
  return mk;
}

bool AltHeld() {
  return S().xkbState && xkb_state_mod_name_is_active(S().xkbState, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
}

// The keysym as the key's first level gives it (X11: XLookupKeysym(ev, 0)),
// the keypad's digits while Num Lock is on.
uint32_t BaseKeysym(xkb_keycode_t code) {
  State& s = S();
  xkb_layout_index_t layout = xkb_state_key_get_layout(s.xkbState, code);
  if (layout == XKB_LAYOUT_INVALID) layout = 0;
  const xkb_keysym_t* syms = nullptr;
  int n = xkb_keymap_key_get_syms_by_level(s.keymap, code, layout, 0, &syms);
  uint32_t base = n > 0 ? syms[0] : XKB_KEY_NoSymbol;
  if (xkb_state_mod_name_is_active(s.xkbState, XKB_MOD_NAME_NUM, XKB_STATE_MODS_EFFECTIVE) > 0) {
    n = xkb_keymap_key_get_syms_by_level(s.keymap, code, layout, 1, &syms);
    if (n > 0 && ((syms[0] >= XKB_KEY_KP_0 && syms[0] <= XKB_KEY_KP_9) || syms[0] == XKB_KEY_KP_Decimal)) base = syms[0];
  }
  return base;
}

void DeliverKey(uint32_t key, bool down) {
  State& s = S();
  HWND hwnd = KeyTarget(s.keyboardFocus);
  if (!(Find(hwnd) || IsDialog(hwnd)) || !s.keymap || !s.xkbState) return;
  xkb_keycode_t code = key + 8;
  bool repeat = std::find(s.keysDown.begin(), s.keysDown.end(), key) != s.keysDown.end();
  core::KeyMessage km = core::MakeKeyMessage(BaseKeysym(code), key, down, down && repeat, AltHeld());
  s.altDown = km.altDown;
  if (down && !repeat) s.keysDown.push_back(key);
  if (!down) s.keysDown.erase(std::remove(s.keysDown.begin(), s.keysDown.end(), key), s.keysDown.end());
  std::string text;
  if (down) {
    char buf[64];
    int n = xkb_state_key_get_utf8(s.xkbState, code, buf, sizeof buf);
    if (n > 0 && n < static_cast<int>(sizeof buf)) text.assign(buf, static_cast<size_t>(n));
    if (text == "\x7f") text.clear();  // Delete makes no character on Windows
  }
  core::OnInput(hwnd, km.msg, km.vk, km.lParam, s.pointerPos);
  Deliver();
  if (!text.empty() && (Find(hwnd) || IsDialog(hwnd))) {
    core::OnText(hwnd, text.c_str());
    Deliver();
  }
}

void StopRepeat() {
  S().repeatKey = 0;
  S().repeatNextMs = 0;
}

// ------------------------------------------------------------- keyboard

void OnKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  State& s = S();
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  if (!s.xkb) s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = s.xkb ? xkb_keymap_new_from_buffer(s.xkb, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
                                                          XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                             : nullptr;
  munmap(map, size);
  if (!keymap) return;
  if (s.xkbState) xkb_state_unref(s.xkbState);
  if (s.keymap) xkb_keymap_unref(s.keymap);
  s.keymap = keymap;
  s.xkbState = xkb_state_new(keymap);
}

void OnKeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface* surface, wl_array* keys) {
  State& s = S();
  HWND dialog = DialogOfSurface(surface);
  Window* w = SaverWindow();
  if (!dialog && (!w || !surface || !wl_surface_get_user_data(surface))) return;
  bool wasOurs = s.keyboardFocus != nullptr;
  s.keyboardFocus = dialog ? dialog : w->hwnd;
  s.focusCheckPending = false;
  if (!wasOurs) g_focusGainPending = true;
  // Keys already down when the keyboard reached us (a virtual keyboard made
  // for one key press, bound after the press) are presses all the same.
  // The focus moving between our own surfaces repeats the array: a key
  // seen already is not pressed again.
  const uint32_t* k = static_cast<const uint32_t*>(keys->data);
  for (size_t i = 0; i < keys->size / sizeof(uint32_t); ++i) {
    auto held = [&](const std::vector<uint32_t>& v) { return std::find(v.begin(), v.end(), k[i]) != v.end(); };
    if (!held(s.keysDown) && !held(g_enterKeys)) g_enterKeys.push_back(k[i]);
  }
}

void OnKeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {
  State& s = S();
  if (!s.keyboardFocus) return;
  // Looked at once the batch is handled: the focus may only move from one
  // of our surfaces to another.
  s.focusCheckPending = true;
  s.lastFocus = s.keyboardFocus;
  s.keyboardFocus = nullptr;
  StopRepeat();
}

void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  State& s = S();
  bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  DeliverKey(key, down);
  if (down && s.keymap && xkb_keymap_key_repeats(s.keymap, key + 8) && s.repeatRate > 0) {
    s.repeatKey = key;
    s.repeatNextMs = NowMs() + static_cast<uint64_t>(s.repeatDelay);
  } else if (!down && key == s.repeatKey) {
    StopRepeat();
  }
}

void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  State& s = S();
  if (!s.xkbState) return;
  xkb_state_update_mask(s.xkbState, depressed, latched, locked, 0, 0, group);
  s.altDown = AltHeld();
}

void OnRepeatInfo(void*, wl_keyboard*, int32_t rate, int32_t delay) {
  S().repeatRate = std::max(0, rate);
  S().repeatDelay = std::max(0, delay);
}

const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                                OnKey,    OnModifiers,     OnRepeatInfo};

// ------------------------------------------------------------- pointer

void HideCursor() {
  State& s = S();
  if (s.pointer && s.pointerOutput) wl_pointer_set_cursor(s.pointer, g_enterSerial, nullptr, 0, 0);
}

void OnPointerEnter(void*, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
  State& s = S();
  if (DialogPointerEnter(surface, serial, sx, sy)) return;
  Output* o = surface ? static_cast<Output*>(wl_surface_get_user_data(surface)) : nullptr;
  if (!o) return;
  g_enterSerial = serial;
  s.pointerOutput = o;
  Window* w = SaverWindow();
  if (!o->layer) {
    // A full-screen toplevel: the compositor may still be animating it in
    // (mutter scales a new window up), and the enter's surface coordinates
    // are then not where the pointer stands. Its position comes with the
    // first motion.
    if (!w || w->cursorHidden || !w->cursorShownOnce) HideCursor();
    return;
  }
  const POINT at{o->rect.left + wl_fixed_to_int(sx), o->rect.top + wl_fixed_to_int(sy)};
  const bool moved = !s.havePointerPos || at.x != s.pointerPos.x || at.y != s.pointerPos.y;
  s.pointerPos = at;
  s.havePointerPos = true;
  // The saver hides the cursor over the whole of itself.
  if (!w || w->cursorHidden || !w->cursorShownOnce) HideCursor();
  // The saver hears of a new position as a move: the first one learnt after
  // the window exists (a compositor that sends the enter late, a pointer
  // that appears later), where its dead zone counts from; and one on
  // another output, which some compositors (sway 1.10) send with the enter
  // alone, no motion following.
  if (moved && w) {
    core::OnInput(w->hwnd, WM_MOUSEMOVE, MouseKeys(), ClientPoint(*w, s.pointerPos), s.pointerPos);
    Deliver();
  }
}

void OnPointerLeave(void*, wl_pointer*, uint32_t, wl_surface* surface) {
  if (!DialogPointerLeave(surface)) S().pointerOutput = nullptr;
}

void OnMotion(void*, wl_pointer*, uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
  State& s = S();
  if (DialogPointerMotion(sx, sy)) return;
  Output* o = s.pointerOutput;
  Window* w = SaverWindow();
  if (!o || !w) return;
  s.pointerPos = POINT{o->rect.left + wl_fixed_to_int(sx), o->rect.top + wl_fixed_to_int(sy)};
  s.havePointerPos = true;
  core::OnInput(w->hwnd, WM_MOUSEMOVE, MouseKeys(), ClientPoint(*w, s.pointerPos), s.pointerPos);
  Deliver();
}

}  // namespace

bool ButtonMessage(uint32_t button, bool down, UINT* msg, uint32_t* flag) {
  switch (button) {
    case BTN_LEFT: *msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; *flag = MK_LBUTTON; return true;
    case BTN_MIDDLE: *msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; *flag = MK_MBUTTON; return true;
    case BTN_RIGHT: *msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; *flag = MK_RBUTTON; return true;
    default: return false;
  }
}

namespace {

void OnButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  State& s = S();
  bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
  if (DialogPointerButton(button, down)) return;
  Window* w = SaverWindow();
  if (!w || !s.pointerOutput) return;
  UINT msg = 0;
  uint32_t flag = 0;
  if (!ButtonMessage(button, down, &msg, &flag)) return;
  s.buttons = down ? (s.buttons | flag) : (s.buttons & ~flag);
  core::OnInput(w->hwnd, msg, MouseKeys(), ClientPoint(*w, s.pointerPos), s.pointerPos);
  Deliver();
}

void OnAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  State& s = S();
  Window* w = SaverWindow();
  if (!w || !s.pointerOutput || axis != WL_POINTER_AXIS_VERTICAL_SCROLL || value == 0) return;
  // Positive is down, away from the user: a negative wheel delta.
  int delta = value > 0 ? -kWheelDelta : kWheelDelta;
  WPARAM wp = MAKEWPARAM(MouseKeys(), static_cast<WORD>(static_cast<short>(delta)));
  core::OnInput(w->hwnd, WM_MOUSEWHEEL, wp, MAKELPARAM(static_cast<WORD>(s.pointerPos.x), static_cast<WORD>(s.pointerPos.y)),
                s.pointerPos);
  Deliver();
}

void OnFrame(void*, wl_pointer*) {}
void OnAxisSource(void*, wl_pointer*, uint32_t) {}
void OnAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void OnAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

const wl_pointer_listener kPointerListener = {OnPointerEnter, OnPointerLeave, OnMotion,   OnButton,      OnAxis,
                                              OnFrame,        OnAxisSource,   OnAxisStop, OnAxisDiscrete};

// ------------------------------------------------------------- seat

void DropKeyboard() {
  State& s = S();
  if (!s.keyboard) return;
  if (wl_keyboard_get_version(s.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(s.keyboard);
  } else {
    wl_keyboard_destroy(s.keyboard);
  }
  s.keyboard = nullptr;
  s.keysDown.clear();
  StopRepeat();
}

void DropPointer() {
  State& s = S();
  if (!s.pointer) return;
  if (wl_pointer_get_version(s.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
    wl_pointer_release(s.pointer);
  } else {
    wl_pointer_destroy(s.pointer);
  }
  s.pointer = nullptr;
  s.pointerOutput = nullptr;
  s.buttons = 0;
}

// A keyboard or pointer added to the seat is bound at once; one removed is
// let go. Losing the keyboard device is not losing the focus. The request
// for a new keyboard is sent now rather than with whatever the loop sends
// next (a frame can be tens of milliseconds away): until the compositor has
// it, keys typed on that keyboard go to nobody, and the enter event that
// follows lists only the keys still held.
void OnCapabilities(void*, wl_seat* seat, uint32_t caps) {
  State& s = S();
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s.keyboard) {
    s.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s.keyboard, &kKeyboardListener, nullptr);
    wl_display_flush(s.display);  // a failure shows at the loop's own flush
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && s.keyboard) {
    DropKeyboard();
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s.pointer) {
    s.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(s.pointer, &kPointerListener, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && s.pointer) {
    DropPointer();
  }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

}  // namespace

// ------------------------------------------------------------- forwarded

void ForwardedKeymap(int fd, uint32_t size) { OnKeymap(nullptr, nullptr, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size); }

void ForwardedModifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  OnModifiers(nullptr, nullptr, 0, depressed, latched, locked, group);
}

void ForwardedKey(uint32_t key, bool down) {
  State& s = S();
  // The holder's surfaces have the keyboard for us: the saver has it.
  if (!s.keyboardFocus) {
    Window* w = SaverWindow();
    if (!w) return;
    s.keyboardFocus = w->hwnd;
    g_focusGainPending = true;
  }
  OnKey(nullptr, nullptr, 0, 0, key, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void ForwardedMotion(int x, int y) {
  State& s = S();
  if (DialogForwardedMotion(x, y)) return;  // over the prompt: its buttons and field, not the saver
  Output* o = OutputAt(x, y);
  if (!o || !o->surface) return;
  s.pointerOutput = o;
  s.havePointerPos = true;
  OnMotion(nullptr, nullptr, 0, wl_fixed_from_int(x - o->rect.left), wl_fixed_from_int(y - o->rect.top));
}

void ForwardedButton(uint32_t button, bool down) {
  OnButton(nullptr, nullptr, 0, 0, button, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
}

void ForwardedWheel(bool away) {
  OnAxis(nullptr, nullptr, 0, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(away ? 10 : -10));
}

void BindSeat(wl_registry* registry, uint32_t name, uint32_t version) {
  State& s = S();
  s.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  wl_seat_add_listener(s.seat, &kSeatListener, nullptr);
}

void ReleaseSeat() {
  State& s = S();
  DropKeyboard();
  DropPointer();
  if (s.seat) wl_seat_destroy(s.seat);
  s.seat = nullptr;
  if (s.xkbState) xkb_state_unref(s.xkbState);
  if (s.keymap) xkb_keymap_unref(s.keymap);
  if (s.xkb) xkb_context_unref(s.xkb);
  s.xkbState = nullptr;
  s.keymap = nullptr;
  s.xkb = nullptr;
}

uint64_t NextRepeatMs() { return S().repeatKey ? S().repeatNextMs : UINT64_MAX; }

void DeliverRepeats() {
  State& s = S();
  // Held when the keyboard entered: the presses come first.
  if (!g_enterKeys.empty()) {
    std::vector<uint32_t> keys;
    keys.swap(g_enterKeys);
    for (uint32_t k : keys) DeliverKey(k, true);
  }
  if (!s.repeatKey || !s.keyboardFocus) return;
  uint64_t now = NowMs();
  int interval = s.repeatRate > 0 ? std::max(1, 1000 / s.repeatRate) : 0;
  while (s.repeatKey && now >= s.repeatNextMs && interval > 0) {
    DeliverKey(s.repeatKey, true);
    s.repeatNextMs += static_cast<uint64_t>(interval);
  }
}

void CheckFocus() {
  State& s = S();
  if (g_focusGainPending && s.keyboardFocus) {
    g_focusGainPending = false;
    core::OnFocusGained(s.keyboardFocus);
    Deliver();
  }
  if (!s.focusCheckPending) return;
  s.focusCheckPending = false;
  if (s.keyboardFocus || !s.lastFocus || !Find(s.lastFocus)) return;
  // Another client has the keyboard: what we held is not ours to release.
  s.keysDown.clear();
  g_enterKeys.clear();
  core::OnFocusLost(s.lastFocus);
  Deliver();
}

void ForgetWindowInput(HWND hwnd) {
  State& s = S();
  if (s.keyboardFocus == hwnd) s.keyboardFocus = nullptr;
  if (s.lastFocus == hwnd) s.lastFocus = nullptr;
  StopRepeat();
}

// ================================================================ contract

bool CursorPos(POINT* pt) {
  State& s = S();
  if (!pt || !Ready() || !s.havePointerPos) return false;
  *pt = s.pointerPos;
  return true;
}

void SetCursorHidden(HWND hwnd, bool hidden) {
  Window* w = Find(hwnd);
  if (!w) return;
  w->cursorHidden = hidden;
  if (!hidden) w->cursorShownOnce = true;
  if (hidden && Ready()) HideCursor();
}

bool AltDown() { return S().altDown; }

bool InputMethodOpen() { return false; }
void* NativeInputContext(HWND) { return nullptr; }
void* SetNativeInputContext(HWND, void*) { return nullptr; }

}  // namespace wayland
