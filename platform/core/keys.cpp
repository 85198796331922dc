// keys.cpp - see keys.h.
#include "keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace core {
namespace {

// Windows virtual-key codes not named in win32.h.
enum : WPARAM {
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkSnapshot = 0x2C,
  kVkInsert = 0x2D,
  kVkLWin = 0x5B,
  kVkRWin = 0x5C,
  kVkApps = 0x5D,
  kVkNumpad0 = 0x60,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF10 = 0x79,
  kVkNumLock = 0x90,
  kVkScroll = 0x91,
  kVkOem1 = 0xBA,       // ;:
  kVkOemPlus = 0xBB,    // =+
  kVkOemComma = 0xBC,
  kVkOemMinus = 0xBD,
  kVkOemPeriod = 0xBE,
  kVkOem2 = 0xBF,       // /?
  kVkOem3 = 0xC0,       // `~
  kVkOem4 = 0xDB,       // [{
  kVkOem5 = 0xDC,       // backslash
  kVkOem6 = 0xDD,       // ]}
  kVkOem7 = 0xDE,       // '"
  // Stands for "no key": VirtualKeyOfKeysym returns it for a keysym it can't place, and
  // MakeKeyMessage still builds a message around it.
  kVkNoMapping = 0xFF,
};

}  // namespace

// Contiguous runs of keysyms are mapped by offset, then one switch returns single keys directly,
// and a second one handles navigation keys, whose extended flag depends on where the key sits.
// `extended` must not be null: it is cleared first, so a case only has to touch it to say true.
// Shifted symbols such as an exclamation mark have no case and end as kVkNoMapping, which is why
// callers pass the unshifted keysym.
WPARAM VirtualKeyOfKeysym(uint32_t sym, bool* extended) {
  *extended = false;
  // Windows letter keys are the capital ASCII codes, so both cases of a letter give one key: 'c'
  // is offset 2 and becomes 'A' + 2 = 'C'.
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return 'A' + (sym - XKB_KEY_a);
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return 'A' + (sym - XKB_KEY_A);
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return '0' + (sym - XKB_KEY_0);
  // F10 is offset 9, so VK_F1 (0x70) + 9 = 0x79, the kVkF10 that MakeKeyMessage tests for.
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return VK_F1 + (sym - XKB_KEY_F1);
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) return kVkNumpad0 + (sym - XKB_KEY_KP_0);
  switch (sym) {
    case XKB_KEY_Return: return VK_RETURN;
    // Both Enter keys share VK_RETURN; only the extended flag tells the keypad one apart.
    case XKB_KEY_KP_Enter: *extended = true; return VK_RETURN;
    case XKB_KEY_Escape: return VK_ESCAPE;
    case XKB_KEY_Tab:
    // XKB reports Shift+Tab as this separate keysym, though it is the same physical key.
    case XKB_KEY_ISO_Left_Tab: return VK_TAB;
    case XKB_KEY_space: return VK_SPACE;
    case XKB_KEY_BackSpace: return VK_BACK;
    // Neither Shift key is extended, so left and right differ only in the scan code of the
    // message.
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return VK_SHIFT;
    case XKB_KEY_Control_R: *extended = true; return VK_CONTROL;
    case XKB_KEY_Control_L: return VK_CONTROL;
    case XKB_KEY_Alt_R:
    case XKB_KEY_ISO_Level3_Shift: *extended = true; return VK_MENU;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R: return VK_MENU;
    case XKB_KEY_Caps_Lock: return kVkCapital;
    case XKB_KEY_Pause: return kVkPause;
    case XKB_KEY_Print: *extended = true; return kVkSnapshot;
    case XKB_KEY_Num_Lock: *extended = true; return kVkNumLock;
    case XKB_KEY_Scroll_Lock: return kVkScroll;
    case XKB_KEY_Super_L: *extended = true; return kVkLWin;
    case XKB_KEY_Super_R: *extended = true; return kVkRWin;
    case XKB_KEY_Menu: *extended = true; return kVkApps;
    case XKB_KEY_KP_Multiply: return kVkMultiply;
    case XKB_KEY_KP_Add: return kVkAdd;
    case XKB_KEY_KP_Subtract: return kVkSubtract;
    case XKB_KEY_KP_Decimal:
    case XKB_KEY_KP_Delete: return kVkDecimal;
    case XKB_KEY_KP_Divide: *extended = true; return kVkDivide;
    case XKB_KEY_semicolon: return kVkOem1;
    case XKB_KEY_equal: return kVkOemPlus;
    case XKB_KEY_comma: return kVkOemComma;
    case XKB_KEY_minus: return kVkOemMinus;
    case XKB_KEY_period: return kVkOemPeriod;
    case XKB_KEY_slash: return kVkOem2;
    case XKB_KEY_grave: return kVkOem3;
    case XKB_KEY_bracketleft: return kVkOem4;
    case XKB_KEY_backslash: return kVkOem5;
    case XKB_KEY_bracketright: return kVkOem6;
    case XKB_KEY_apostrophe: return kVkOem7;
    default: break;
  }
  // The navigation block: extended keys on the main block, plain keys on
  // the keypad.
  bool keypad = false;
  WPARAM vk = 0;
  switch (sym) {
    // Each keypad case notes its origin and falls into its main-block twin: KP_Left and Left both
    // give VK_LEFT, the first plain, the second extended.
    case XKB_KEY_KP_Left: keypad = true; [[fallthrough]];
    case XKB_KEY_Left: vk = VK_LEFT; break;
    case XKB_KEY_KP_Up: keypad = true; [[fallthrough]];
    case XKB_KEY_Up: vk = VK_UP; break;
    case XKB_KEY_KP_Right: keypad = true; [[fallthrough]];
    case XKB_KEY_Right: vk = VK_RIGHT; break;
    case XKB_KEY_KP_Down: keypad = true; [[fallthrough]];
    case XKB_KEY_Down: vk = VK_DOWN; break;
    case XKB_KEY_KP_Home: keypad = true; [[fallthrough]];
    case XKB_KEY_Home: vk = kVkHome; break;
    case XKB_KEY_KP_End: keypad = true; [[fallthrough]];
    case XKB_KEY_End: vk = kVkEnd; break;
    case XKB_KEY_KP_Prior: keypad = true; [[fallthrough]];
    case XKB_KEY_Prior: vk = kVkPrior; break;
    case XKB_KEY_KP_Next: keypad = true; [[fallthrough]];
    case XKB_KEY_Next: vk = kVkNext; break;
    case XKB_KEY_KP_Insert: keypad = true; [[fallthrough]];
    case XKB_KEY_Insert: vk = kVkInsert; break;
    case XKB_KEY_Delete: vk = VK_DELETE; break;
    // Returns before `extended` is set from `keypad`, so an unmapped key is never marked extended.
    default: return kVkNoMapping;
  }
  *extended = !keypad;
  return vk;
}

// ISO_Level3_Shift is not counted here, although it maps to VK_MENU: it does not switch the Alt
// state in MakeKeyMessage.
bool IsAltKeysym(uint32_t sym) {
  return sym == XKB_KEY_Alt_L || sym == XKB_KEY_Alt_R || sym == XKB_KEY_Meta_L || sym == XKB_KEY_Meta_R;
}

KeyMessage MakeKeyMessage(uint32_t baseKeysym, unsigned scanCode, bool down, bool repeat, bool altHeld) {
  bool extended = false;
  WPARAM vk = VirtualKeyOfKeysym(baseKeysym, &extended);
  bool alt = altHeld;
  // altHeld is the state before this key, so for Alt itself the new state is simply whether it
  // went down.
  if (IsAltKeysym(baseKeysym)) alt = down;
  // Releasing Alt leaves `alt` false but is still a system key, hence the separate test.
  bool sys = alt || (IsAltKeysym(baseKeysym) && !down) || vk == kVkF10;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // Repeat count 1 in the low word, scan code in bits 16 to 23: scan code 30 gives 0x001E0001. The
  // mask keeps larger codes out of the flag bits.
  DWORD lp = 1u | ((static_cast<DWORD>(scanCode) & 0xFF) << 16);
  if (extended) lp |= 1u << 24;
  // Follows the Alt state, not `sys`: F10 alone is a system key with this bit clear.
  if (alt) lp |= 1u << 29;
  // A key going up was down before, so both the previous-state and the transition bit are set;
  // releasing scan code 30 gives 0xC01E0001.
  if (!down) lp |= (1u << 30) | (1u << 31);
  if (down && repeat) lp |= 1u << 30;  // previous state: down
  return KeyMessage{msg, vk, static_cast<LPARAM>(lp), alt};
}

}  // namespace core
