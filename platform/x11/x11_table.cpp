// x11_table.cpp - the X11 backend's function table.
//
// Implements: x11::kTable, and backend::active for programs that link the
// X11 backend alone (tools and tests that speak X only).
// Lacks: any choice: a program that may run on Wayland links platform/select,
// whose strong definition of backend::active replaces the weak one here.
// Needs: every function of the contract defined in namespace x11.
#include "x11_internal.h"

namespace x11 {

KERAUNEL_DEFINE_BACKEND_TABLE("x11");

}  // namespace x11

namespace backend {

__attribute__((weak)) const Table* active = &x11::kTable;

}  // namespace backend
