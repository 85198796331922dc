// font_pattern.h - the fontconfig pattern a dialog font is looked up by, the
// same for every backend, so the same face and pixel size give the same
// metrics (and so the same dialog units and layout) on X11 and Wayland.
#pragma once

#include <fontconfig/fontconfig.h>

namespace core {

// The template's face first (a system may alias it), then any sans font, at
// an em of pixelSize pixels (11 when not positive), medium or bold, roman,
// antialiased. The caller matches it (Xft or fontconfig) and destroys it.
FcPattern* NewDialogFontPattern(const char* face, int pixelSize, bool bold);

}  // namespace core
