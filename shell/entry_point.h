// entry_point.h - turns a FARPROC from GetProcAddress into a typed entry point.
#pragma once

#include "win32.h"

// GetProcAddress hands back a generic function pointer; the caller knows the
// real signature. Going through void(*)(void) keeps -Wcast-function-type
// quiet, as that type is the documented match-anything function type.
template <typename Entry>
Entry EntryPoint(FARPROC proc) {
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(proc));
}
