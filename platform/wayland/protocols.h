// protocols.h - the generated protocol headers, for C++.
//
// The layer-shell header names an argument `namespace`, a C++ keyword: the
// name is changed while that header is read. Everything it includes is
// included first, so nothing else is touched by the rename.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wayland-client.h>

#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
