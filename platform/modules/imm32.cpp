// imm32.cpp - the "IMM32.DLL" built-in module: the input-method manager.
//
// Implements: ImmAssociateContext. An input context (HIMC) is the
// backend's native one (on X, the window's XIC).
// Lacks: composition strings, candidate lists, conversion modes: the
// system only detaches and re-attaches a window's context.
// Needs: a backend with an open input method; without one the module is
// not there at all (LoadLibraryA fails), as on a system without IME.
#include "../backend.h"
#include "module_table.h"
#include "modules.h"

namespace {

// Attaches himc to the window (null: detaches its context, so keys reach
// the window untranslated) and returns the context it had before.
HIMC WINAPI ImmAssociateContext(HWND hwnd, HIMC himc) {
  if (!hwnd) return nullptr;
  return static_cast<HIMC>(backend::SetNativeInputContext(hwnd, himc));
}

}  // namespace

namespace modules {

void RegisterImm32() {
  // Through void(*)(): the one function-pointer type every other casts to cleanly.
  auto entry = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ImmAssociateContext));
  core::RegisterSystemModule("IMM32.DLL", {{"ImmAssociateContext", entry}}, [] { return backend::InputMethodOpen(); });
}

}  // namespace modules
