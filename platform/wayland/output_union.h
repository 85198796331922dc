// output_union.h - the one rectangle that spans every output.
//
// Implements: the union of the outputs' logical rectangles (the saver's
// window and the screen's clip box) and an output's part of it.
// Lacks: nothing of the compositor: plain rectangles. Needs: win32.h's RECT.
#pragma once

#include <vector>

#include "win32.h"

namespace wayland {

// The smallest rectangle holding every non-empty rectangle; empty (all 0)
// when there is none. Outputs are laid out in one logical space, possibly
// with gaps and negative positions.
RECT UnionOf(const std::vector<RECT>& rects);

// The part of `part` inside `frame`, in frame-relative coordinates (origin
// at frame's top-left); empty when they do not meet.
RECT PartWithin(const RECT& frame, const RECT& part);

}  // namespace wayland
