// dialog_template.h - the standard dialog template (DLGTEMPLATE followed by
// DLGITEMTEMPLATEs), parsed into plain values.
//
// Layout, all little-endian, offsets relative to the template's start:
//   DWORD style, DWORD exStyle, WORD item count, short x, y, cx, cy,
//   menu (sz_Or_Ord), class (sz_Or_Ord), caption (UTF-16, NUL-ended),
//   with DS_SETFONT: WORD point size, face name (UTF-16, NUL-ended);
// then each item at the next DWORD boundary:
//   DWORD style, DWORD exStyle, short x, y, cx, cy, WORD id,
//   class (sz_Or_Ord), title (sz_Or_Ord), WORD creation data size (bytes,
//   counting that WORD itself when non-zero), the creation data.
// sz_Or_Ord: 0x0000 (none), 0xFFFF then a WORD ordinal, or a UTF-16 string.
//
// The parser checks every field against the size it is given; a truncated
// or corrupt template is refused with a reason, never read past its end.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "win32.h"

namespace core::dlg {

struct SzOrOrd {
  enum Kind { kNone, kOrdinal, kString } kind = kNone;
  WORD ordinal = 0;
  std::string text;  // UTF-8
};

struct DialogItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  SzOrOrd windowClass;
  SzOrOrd title;
  std::vector<BYTE> creationData;  // without its size WORD
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  SzOrOrd menu;
  SzOrOrd windowClass;
  std::string caption;  // UTF-8
  bool hasFont = false;
  WORD pointSize = 0;
  std::string faceName;  // UTF-8
  std::vector<DialogItem> items;
};

// The predefined control classes' ordinals.
constexpr WORD kClassButton = 0x0080;
constexpr WORD kClassEdit = 0x0081;
constexpr WORD kClassStatic = 0x0082;

// False, with a short reason in *error when given, when the template does
// not fit in `size` bytes or is not a standard template (an extended one
// starts with 1, 0xFFFF).
bool ParseDialogTemplate(const BYTE* data, size_t size, DialogTemplate* out, std::string* error = nullptr);

}  // namespace core::dlg
