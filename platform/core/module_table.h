// module_table.h - the built-in system modules that LoadLibraryA can find.
//
// A module is a name ("PASSWORD.CPL"), a table of exports and optional
// hooks. Names are matched case-insensitively on the file name part (a
// directory part is ignored); a name without an extension gets ".DLL", as
// LoadLibraryA does.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win32.h"

namespace core {

using ModuleExports = std::vector<std::pair<std::string, FARPROC>>;

// Registers (or replaces) a module. available: when it returns false,
// LoadLibraryA fails as for a missing file (null: always available).
// onLoad runs when the reference count goes 0 -> 1, onUnload on 1 -> 0.
void RegisterSystemModule(const std::string& name, ModuleExports exports, std::function<bool()> available = nullptr,
                          std::function<void()> onLoad = nullptr, std::function<void()> onUnload = nullptr);
// Forgets every module (tests; headless::Reset does it too).
void UnregisterSystemModules();
// The module's reference count; 0 when not loaded or not registered.
int ModuleRefCount(const std::string& name);

}  // namespace core
