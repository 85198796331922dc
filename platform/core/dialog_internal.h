// dialog_internal.h - what dialog.cpp and dialog_controls.cpp share.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "dialog.h"

namespace core::dlg {

// Per-dialog state, owned by RunModal and reachable from the dialog
// window's record (core::Window::user).
struct Dialog {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  DLGPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  void* font = nullptr;
  std::string fontFace;
  int fontPixels = 0;
  int dpi = 96;  // the display's resolution when the dialog was created
  BaseUnits units;
  INT_PTR result = 0;
  bool ended = false;
  bool destroyed = false;
  bool shiftDown = false;
  HWND focus = nullptr;  // the control with the keyboard focus
  std::vector<HWND> controls;  // creation (tab) order
};

// A wiped-on-release text buffer: growing copies into a new block and wipes
// the old one, so an edit control's contents (passwords) leave no copies.
class SecureText {
 public:
  SecureText() = default;
  SecureText(const SecureText&) = delete;
  SecureText& operator=(const SecureText&) = delete;
  ~SecureText() { Wipe(); }
  const char* data() const { return buf_ ? buf_ : ""; }
  size_t size() const { return len_; }
  void Append(const char* s, size_t n);
  void Assign(const char* s, size_t n);
  void PopCharacter();  // removes the last UTF-8 character
  void Wipe();          // zeroes and frees

 private:
  void Reserve(size_t n);
  char* buf_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

struct Control {
  enum Kind { kStatic, kButton, kEdit } kind = kStatic;
  HWND hwnd = nullptr;
  HWND dialog = nullptr;
  int id = 0;
  DWORD style = 0;
  std::string text;  // static and button text (never the edit's)
  HICON icon = nullptr;
  // Static text that would be clipped in the dialog font is drawn in this
  // smaller one (see FitFont); null when the dialog font fits.
  void* fitFont = nullptr;
  bool fitChecked = false;
  // Button state.
  bool pressed = false;   // drawn pushed in
  bool mouseDown = false; // left button went down on it
  bool spaceDown = false;
  // Edit state.
  SecureText secret;
  size_t limit = 30000;   // bytes, as EM_LIMITTEXT counts in the ANSI code page
  int skipContinuation = 0;  // bytes of a refused multi-byte character
};

Dialog* DialogOf(HWND hwnd);    // null unless hwnd is one of our dialogs
Control* ControlOf(HWND hwnd);  // null unless hwnd is one of our controls

// Registers (again after a platform reset) the dialog and control classes.
void EnsureClasses();
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);

// Sends the dialog WM_COMMAND(MAKEWPARAM(id, BN_CLICKED), control).
void ClickControl(HWND dialog, HWND control);
// Moves the keyboard focus within a dialog (and repaints both controls).
void FocusControl(Dialog* d, HWND control);

// Text helpers shared by the controls and the message box.
struct Span {
  size_t start;  // byte offset into the wrapped text
  size_t length;
};
// Removes '&' markers ("&&" is a literal '&'); *mnemonic gets the byte
// offset of the marked character or -1.
std::string StripMnemonic(const std::string& text, int* mnemonic);
// Breaks text into lines no wider than width at spaces (and at '\n'); a
// word wider than a line is broken between characters.
std::vector<Span> WrapText(void* font, const std::string& text, int width);
// Draws wrapped text (SS_LEFT style) from the top of rc, mnemonic underlined
// unless noPrefix; returns the number of lines.
int DrawWrappedText(HWND hwnd, void* font, const RECT& rc, const std::string& text, bool noPrefix, COLORREF color);

// Drawing helpers over the backend.
void FillBox(HWND hwnd, int left, int top, int right, int bottom, COLORREF color);
// WM_ERASEBKGND of dialogs and controls: the client area in the face
// colour; returns 1 (erased).
LRESULT EraseToFace(HWND hwnd);
void DrawEdge3D(HWND hwnd, RECT rc, COLORREF topLeft, COLORREF bottomRight);
void DrawFocusRect(HWND hwnd, RECT rc);

}  // namespace core::dlg
