// dialog.h - the dialog manager (dialog.cpp, dialog_controls.cpp), for the
// message box, the built-in modules' dialogs and tests.
//
// A dialog is a top-level window of the class "#32770" whose procedure calls
// the application's DLGPROC first; controls are child windows of the
// classes "Button", "Static" and "Edit" with our own procedures. Dialog
// units are converted with the base units of the template's font, as
// Windows does: x pixels = x * baseX / 4, y pixels = y * baseY / 8, where
// baseY is the font height and baseX the average width of "A".."Z" "a".."z".
//
// For in-memory templates (DialogBoxIndirectParamA): the template's
// exStyle reaches the dialog window (WS_EX_TOPMOST makes it an
// override-redirect window above everything, like the saver); an "Edit"
// item with ES_PASSWORD shows '*' per character; EM_LIMITTEXT bounds it in
// bytes, refusing (EN_MAXTEXT) what would not fit instead of cutting it;
// its contents are kept only in the control and wiped when it is destroyed.
#pragma once

#include "dialog_template.h"
#include "win32.h"

namespace core::dlg {

struct BaseUnits {
  int x = 0;
  int y = 0;
};

// A font size in points as pixels on a 96 dpi screen (8 points: 11 pixels).
int PointsToPixels(int points);

// The base units of a font (from backend::OpenNativeFont).
BaseUnits BaseUnitsOf(void* font);

// Dialog units to pixels with the given base units (rounded like MulDiv).
RECT DialogRectToPixels(BaseUnits units, int x, int y, int cx, int cy);

// Runs a parsed template modally; the result of EndDialog, 0 when owner is
// given but not a window, -1 when the dialog cannot be created or its window
// went away before EndDialog.
INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param);

// The face colours of dialogs and controls.
constexpr COLORREF kFace = RGB(192, 192, 192);
constexpr COLORREF kHighlight = RGB(255, 255, 255);
constexpr COLORREF kShadow = RGB(128, 128, 128);
constexpr COLORREF kDarkShadow = RGB(0, 0, 0);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kWindow = RGB(255, 255, 255);

}  // namespace core::dlg
