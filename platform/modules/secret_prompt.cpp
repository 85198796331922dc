// secret_prompt.cpp - dialog template builder and masked-field reading for
// the password dialogs (secret_prompt.h).
#include "secret_prompt.h"

namespace secret {

// Writes the dialog header in the fixed order a standard template reader expects, so no line here
// can move. DS_SETFONT is forced on because it announces the point size and face name written at
// the end. The two DWORDs come first, so countAt_ is 4, and each later Add raises the word there.
DialogTemplateBuilder::DialogTemplateBuilder(DWORD style, DWORD exStyle, short cx, short cy, const char* caption,
                                             WORD pointSize, const char* face) {
  PutDword(style | DS_SETFONT);
  PutDword(exStyle);
  countAt_ = words_.size();
  words_.push_back(0);  // item count, raised by Add
  words_.push_back(0);  // x, y: DS_CENTER places it
  words_.push_back(0);
  words_.push_back(static_cast<WORD>(cx));
  words_.push_back(static_cast<WORD>(cy));
  words_.push_back(0);  // no menu
  words_.push_back(0);  // the standard dialog class
  PutText(caption);
  words_.push_back(pointSize);
  PutText(face);
}

void DialogTemplateBuilder::Add(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classOrdinal,
                                const char* text) {
  // Each item must start at an even word index. A header with the caption "Hi" and the face "MS
  // Sans Serif" takes 11 + 3 + 1 + 14 = 29 words, so one padding word goes in and the item starts
  // at word 30.
  AlignDword();
  PutDword(style);
  PutDword(0);  // extended style
  words_.push_back(static_cast<WORD>(x));
  words_.push_back(static_cast<WORD>(y));
  words_.push_back(static_cast<WORD>(cx));
  words_.push_back(static_cast<WORD>(cy));
  words_.push_back(id);
  // 0xFFFF says that a class ordinal follows instead of a class name.
  words_.push_back(0xFFFF);
  words_.push_back(classOrdinal);
  PutText(text);
  words_.push_back(0);  // no creation data
  ++words_[countAt_];
}

void DialogTemplateBuilder::PutDword(DWORD v) {
  words_.push_back(static_cast<WORD>(v & 0xFFFF));
  words_.push_back(static_cast<WORD>(v >> 16));
}

void DialogTemplateBuilder::PutText(const char* s) {
  // A null text is written like an empty one, as a lone NUL. Going through unsigned char keeps a
  // byte such as 0xE9 from being sign-extended to 0xFFE9.
  for (; s && *s; ++s) words_.push_back(static_cast<unsigned char>(*s));
  words_.push_back(0);
}

void DialogTemplateBuilder::AlignDword() {
  if (words_.size() % 2) words_.push_back(0);
}

DialogTemplateBuilder PromptTemplate(DWORD exStyle, short cy, const char* caption) {
  return DialogTemplateBuilder(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER, exStyle, kPromptWidth, cy, caption, 8,
                               "MS Sans Serif");
}

void AddPasswordField(DialogTemplateBuilder* t, short x, short y, short cx, WORD id) {
  t->Add(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, x, y, cx, 12, id, kEditClass,
         "");
}

void AddOkCancel(DialogTemplateBuilder* t, short y) {
  t->Add(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, kPromptWidth - 112, y, 50, 14, IDOK, kButtonClass, "OK");
  t->Add(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kPromptWidth - 58, y, 50, 14, IDCANCEL, kButtonClass,
         "Cancel");
}

void LimitPasswordField(HWND dialog, int editId) {
  SendDlgItemMessageA(dialog, editId, EM_LIMITTEXT, kMaxPasswordBytes + 1, 0);
}

bool TakePassword(HWND dialog, int editId, Buffer* out) {
  out->Clear();
  // At most 257 bytes arrive here, as one of the 258 is kept for the NUL. A result of 257
  // therefore means an overlong entry, which Accept refuses. The control is emptied before that
  // test, so a refused entry does not stay in it either.
  UINT n = GetDlgItemTextA(dialog, editId, out->data(), Buffer::Capacity());
  ClearField(dialog, editId);
  return out->Accept(n);
}

void ClearField(HWND dialog, int editId) { SetDlgItemTextA(dialog, editId, ""); }

}  // namespace secret
