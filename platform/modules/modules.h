// modules.h - the built-in system modules of the Linux platform.
//
// LoadLibraryA finds these by name (case-insensitively). Each module file
// defines one Register... function; RegisterBuiltinModules calls them all
// and is called once by the program's entry before WinMain.
#pragma once

namespace modules {

void RegisterBuiltinModules();

}  // namespace modules
