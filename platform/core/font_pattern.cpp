// font_pattern.cpp - see font_pattern.h.
#include "font_pattern.h"

namespace core {

// Builds an unmatched fontconfig pattern, listing families in order of preference; a null or empty
// face leaves only the generic one.
FcPattern* NewDialogFontPattern(const char* face, int pixelSize, bool bold) {
  FcPattern* pattern = FcPatternCreate();
  if (face != nullptr && *face) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
  // Added after the face because fontconfig prefers earlier family values; put first, it would
  // outrank the requested face.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize > 0 ? pixelSize : 11);
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
  return pattern;
}

}  // namespace core
