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

// The display's resolution (backend::DisplayDpi) scales every length of a
// dialog from its size at 96 dpi: L pixels at 96 dpi are L * dpi / 96 at
// dpi, rounded to the nearest pixel, halves away from zero. So a dialog at
// 192 dpi is its 96-dpi layout at twice the size. 3D edges, focus dots and
// the caret are lines, not lengths: they stay one pixel wide.
int ScaleForDpi(int length, int dpi);

// A font size in points as pixels: at 96 dpi points * 96 / 72 rounded, as
// Windows sizes dialog fonts (8 points: 11 pixels), then scaled for dpi
// (8 points at 192 dpi: 22 pixels, where points * 192 / 72 would round to
// 21 and break the doubling).
int PointsToPixels(int points, int dpi);

// The base units of a font (from backend::OpenNativeFont).
BaseUnits BaseUnitsOf(void* font);

// The font a dialog lays out and draws with: opened at PointsToPixels for
// the display's dpi, with the base units of the same face at 96 dpi scaled
// for dpi. Measured on the larger font itself they would not scale exactly
// (a hinted face at 22 pixels is 27 high, not twice its 14 at 11), and the
// dialog would come out a little short of twice its size.
struct DialogFont {
  void* font = nullptr;  // null: no display
  int pixels = 0;
  int dpi = 96;
  BaseUnits units;
};
DialogFont OpenDialogFont(const char* face, int points);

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
