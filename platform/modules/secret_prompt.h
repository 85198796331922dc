// secret_prompt.h - what the password dialogs of "PASSWORD.CPL" and
// "MPR.DLL" share: an in-memory dialog template builder (the standard
// template form that DialogBoxIndirectParamA reads) and reading a masked
// edit control into a secret::Buffer.
#pragma once

#include <vector>

#include "secret.h"
#include "win32.h"

namespace secret {

// Builds a standard dialog template: header, caption, font, then items,
// each at a DWORD boundary. Texts are ASCII.
class DialogTemplateBuilder {
 public:
  DialogTemplateBuilder(DWORD style, DWORD exStyle, short cx, short cy, const char* caption, WORD pointSize,
                        const char* face);
  // classOrdinal: 0x0080 button, 0x0081 edit, 0x0082 static.
  void Add(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classOrdinal, const char* text);
  LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(words_.data()); }
  size_t SizeBytes() const { return words_.size() * sizeof(WORD); }

 private:
  void PutDword(DWORD v);
  void PutText(const char* s);
  void AlignDword();
  std::vector<WORD> words_;  // WORD storage: the template's own unit
  size_t countAt_ = 0;       // where the item count lives
};

constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// The password dialogs' frame: a centred modal popup kPromptWidth dialog
// units wide, in 8-point MS Sans Serif.
constexpr short kPromptWidth = 220;
DialogTemplateBuilder PromptTemplate(DWORD exStyle, short cy, const char* caption);
// A masked single-line field, 12 units high.
void AddPasswordField(DialogTemplateBuilder* t, short x, short y, short cx, WORD id);
// OK (the default button) and Cancel at the right edge, their top at y.
void AddOkCancel(DialogTemplateBuilder* t, short y);
// Lets a field take one byte more than a password may have, so that an
// overlong entry is seen and refused rather than cut to the limit.
void LimitPasswordField(HWND dialog, int editId);

// Copies the edit control's text into out and empties the control, so the
// typed text does not linger in it. False when the entry was longer than
// kMaxPasswordBytes (out is then wiped).
bool TakePassword(HWND dialog, int editId, Buffer* out);

// Clears a field of the dialog (also wiping what the control held).
void ClearField(HWND dialog, int editId);

}  // namespace secret
