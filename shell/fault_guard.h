// fault_guard.h - runs a mode under the guard for processor faults.
#pragma once

#include "win32.h"

// Calls guarded(argument) with a top-level fault filter installed. A fault
// inside goes to the system's UnhandledExceptionFilter; when that selects the
// handler, control comes back here, the system is told that no screen saver
// runs any more, and FAULT_GUARD_EXIT_CODE is returned. Nothing else is
// released on that path; ending the process releases it.
INT RunUnderFaultGuard(INT (*guarded)(LPCSTR), LPCSTR argument);
