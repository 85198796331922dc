// messagebox.cpp - MessageBoxA as a dialog of the platform's dialog manager:
// the standard icon the type asks for (MB_ICONERROR, MB_ICONQUESTION,
// MB_ICONWARNING, MB_ICONINFORMATION) at the left, scaled with the display's
// resolution as every dialog icon is, the text (wrapped, no '&' mnemonics)
// beside it, the caption ("Error" when none is given), and one default OK
// button, sized to the content and centred on the screen. Enter, Space (on
// the button), Esc and a click close it; the result is IDOK. The button
// types other than MB_OK are not drawn. When no box can be shown (no
// display) the message goes to stderr instead and the result is 0, as a
// failed MessageBoxA returns.
#include <stdio.h>

#include <algorithm>

#include "backend.h"
#include "dialog_internal.h"
#include "resources.h"

namespace core::dlg {
namespace {

constexpr const char* kBoxFace = "MS Sans Serif";
constexpr int kPoints = 8;
// In dialog units.
constexpr int kMargin = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

INT_PTR CALLBACK MessageBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;  // focus on the OK button
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, IDOK);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

int CeilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

// The system icon of a message box type (IDI_HAND and its neighbours), 0
// for none.
WORD IconOfType(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return 32513;
    case MB_ICONQUESTION: return 32514;
    case MB_ICONEXCLAMATION: return 32515;
    case MB_ICONASTERISK: return 32516;
    default: return 0;
  }
}

}  // namespace
}  // namespace core::dlg

using namespace core::dlg;

extern "C" int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  std::string text = lpText ? lpText : "";
  std::string caption = lpCaption ? lpCaption : "Error";
  if (hWnd != nullptr && !IsWindow(hWnd)) return 0;

  DialogFont boxFont = OpenDialogFont(kBoxFace, kPoints);
  void* font = boxFont.font;
  if (font == nullptr) {
    fprintf(stderr, "keraunel: %s: %s\n", caption.c_str(), text.c_str());
    return 0;
  }
  BaseUnits u = boxFont.units;
  RECT screen = backend::ScreenRect();
  // Lines as wide as they need up to about half the screen.
  int maxWidth = std::max(200, (screen.right - screen.left) / 2);
  int textWidth = 0;
  std::vector<Span> lines = WrapText(font, text, maxWidth);
  for (const Span& line : lines)
    textWidth = std::max(textWidth, backend::NativeTextWidth(font, text.data() + line.start, static_cast<int>(line.length)));
  int textHeight = static_cast<int>(std::max<size_t>(lines.size(), 1)) * backend::NativeFontMetrics(font).height;
  backend::CloseNativeFont(font);
  if (u.x <= 0 || u.y <= 0) return 0;

  // Pixels to dialog units, rounded up so the text never has to wrap again.
  int textCx = CeilDiv(textWidth * 4, u.x) + 1;
  int textCy = CeilDiv(textHeight * 8, u.y);
  // The icon's place, from its size on this display; a type without an
  // icon (or a program without the icons) has none.
  WORD iconId = IconOfType(uType);
  int iconCx = 0, iconCy = 0;
  if (iconId != 0) {
    if (const core::res::IconImage* img = core::res::IconFromHandle(LoadIconA(nullptr, MAKEINTRESOURCEA(iconId)))) {
      iconCx = CeilDiv(ScaleForDpi(img->width, boxFont.dpi) * 4, u.x);
      iconCy = CeilDiv(ScaleForDpi(img->height, boxFont.dpi) * 8, u.y);
    } else {
      iconId = 0;
    }
  }
  int textX = iconId ? kMargin + iconCx + kMargin : kMargin;
  int contentCy = std::max(textCy, iconCy);
  int cx = std::max(textX + textCx + kMargin, kButtonWidth + 2 * kMargin);
  int cy = kMargin + contentCy + kMargin + kButtonHeight + kMargin;

  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
  t.cx = static_cast<short>(std::min(cx, 0x7FFF));
  t.cy = static_cast<short>(std::min(cy, 0x7FFF));
  t.caption = caption;
  t.hasFont = true;
  t.pointSize = kPoints;
  t.faceName = kBoxFace;

  if (iconId != 0) {
    DialogItem icon;
    icon.style = WS_CHILD | WS_VISIBLE | SS_ICON;
    icon.x = kMargin;
    icon.y = kMargin;
    icon.cx = static_cast<short>(iconCx);
    icon.cy = static_cast<short>(iconCy);
    icon.id = 0xFFFF;
    icon.windowClass.kind = SzOrOrd::kOrdinal;
    icon.windowClass.ordinal = kClassStatic;
    icon.title.kind = SzOrOrd::kOrdinal;
    icon.title.ordinal = iconId;
    t.items.push_back(icon);
  }

  // Text shorter than the icon stands beside the icon's middle.
  DialogItem label;
  label.style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  label.x = static_cast<short>(std::min(textX, 0x7FFF));
  label.y = static_cast<short>(kMargin + (contentCy - textCy) / 2);
  label.cx = static_cast<short>(std::min(textCx, 0x7FFF));
  label.cy = static_cast<short>(std::min(textCy, 0x7FFF));
  label.id = 0xFFFF;
  label.windowClass.kind = SzOrOrd::kOrdinal;
  label.windowClass.ordinal = kClassStatic;
  label.title.kind = SzOrOrd::kString;
  label.title.text = text;
  t.items.push_back(label);

  DialogItem ok;
  ok.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
  ok.x = static_cast<short>((cx - kButtonWidth) / 2);
  ok.y = static_cast<short>(kMargin + contentCy + kMargin);
  ok.cx = kButtonWidth;
  ok.cy = kButtonHeight;
  ok.id = IDOK;
  ok.windowClass.kind = SzOrOrd::kOrdinal;
  ok.windowClass.ordinal = kClassButton;
  ok.title.kind = SzOrOrd::kString;
  ok.title.text = "OK";
  t.items.push_back(ok);

  INT_PTR r = RunModal(GetModuleHandleA(nullptr), t, hWnd, MessageBoxProc, 0);
  if (r == -1) {
    fprintf(stderr, "keraunel: %s: %s\n", caption.c_str(), text.c_str());
    return 0;
  }
  return static_cast<int>(r);
}
