// dialog_template.cpp - the standard dialog template parser (see
// dialog_template.h for the layout it reads).
#include "dialog_template.h"

#include "resources.h"

namespace core::dlg {
namespace {

// Parses a template in one forward pass: ParseDialogTemplate drives a Reader whose cursor each
// read advances, so calls must follow the layout's field order. Reads return false on failure,
// letting the parser chain them with && and stop at the first bad field. pos_ never exceeds size_,
// which keeps the unsigned size_ - pos_ in the bounds checks from wrapping.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  bool Word(WORD* v) {
    if (size_ - pos_ < 2) return Fail("truncated");
    *v = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool Short(short* v) {
    WORD w;
    if (!Word(&w)) return false;
    *v = static_cast<short>(w);
    return true;
  }
  bool Dword(DWORD* v) {
    WORD lo, hi;
    if (!Word(&lo) || !Word(&hi)) return false;
    *v = static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
    return true;
  }
  bool String(std::string* out) {
    std::u16string s;
    while (true) {
      WORD c;
      if (!Word(&c)) return Fail("unterminated string");
      if (c == 0) break;
      s.push_back(static_cast<char16_t>(c));
    }
    *out = core::res::Utf16ToUtf8(s.data(), s.size());
    return true;
  }
  // Peeks at the first WORD without consuming it, because anything but 0 or 0xFFFF is already the
  // string's first character and String must read it again.
  bool SzOrOrdinal(SzOrOrd* out) {
    if (size_ - pos_ < 2) return Fail("truncated");
    WORD first = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
    if (first == 0) {
      pos_ += 2;
      out->kind = SzOrOrd::kNone;
      return true;
    }
    if (first == 0xFFFF) {
      pos_ += 2;
      out->kind = SzOrOrd::kOrdinal;
      return Word(&out->ordinal);
    }
    out->kind = SzOrOrd::kString;
    return String(&out->text);
  }
  bool Bytes(size_t n, std::vector<BYTE>* out) {
    if (size_ - pos_ < n) return Fail("truncated creation data");
    out->assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
  }
  void AlignWord() { pos_ = (pos_ + 1) & ~static_cast<size_t>(1); }
  // Rounds up to a multiple of 4 counted from the template's start, not from the memory address:
  // 30 becomes 32, 32 stays.
  bool AlignDword() {
    size_t aligned = (pos_ + 3) & ~static_cast<size_t>(3);
    if (aligned > size_) return Fail("truncated");
    pos_ = aligned;
    return true;
  }
  // Keeps the first reason, so a later Fail further up the call chain can't replace it; returning
  // false lets callers fail in one expression.
  bool Fail(const char* why) {
    if (error_ == nullptr) error_ = why;
    return false;
  }
  const char* error() const { return error_ ? error_ : "malformed"; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  const char* error_ = nullptr;
};

}  // namespace

bool ParseDialogTemplate(const BYTE* data, size_t size, DialogTemplate* out, std::string* error) {
  if (data == nullptr) {
    if (error) *error = "no template";
    return false;
  }
  Reader r(data, size);
  // Filled locally and moved to *out only after everything parsed, so a refused template leaves
  // *out untouched.
  DialogTemplate t;
  WORD count = 0;
  bool ok = r.Dword(&t.style);
  // Bytes 01 00 FF FF read as the style 0xFFFF0001: low WORD 1, high WORD 0xFFFF.
  if (ok && (t.style & 0xFFFF0000u) == 0xFFFF0000u && (t.style & 0xFFFF) == 1) {
    if (error) *error = "extended dialog templates are not supported";
    return false;
  }
  ok = ok && r.Dword(&t.exStyle) && r.Word(&count) && r.Short(&t.x) && r.Short(&t.y) && r.Short(&t.cx) &&
       r.Short(&t.cy) && r.SzOrOrdinal(&t.menu) && r.SzOrOrdinal(&t.windowClass) && r.String(&t.caption);
  if (ok && (t.style & DS_SETFONT)) {
    t.hasFont = true;
    ok = r.Word(&t.pointSize) && r.String(&t.faceName);
  }
  // count comes from the data, but every item must consume bytes, so an inflated count ends in a
  // truncation failure rather than a long loop.
  for (WORD i = 0; ok && i < count; ++i) {
    DialogItem item;
    WORD extra = 0;
    ok = r.AlignDword() && r.Dword(&item.style) && r.Dword(&item.exStyle) && r.Short(&item.x) &&
         r.Short(&item.y) && r.Short(&item.cx) && r.Short(&item.cy) && r.Word(&item.id) &&
         r.SzOrOrdinal(&item.windowClass) && r.SzOrOrdinal(&item.title);
    if (ok) {
      r.AlignWord();  // strings are WORD-sized, so this never moves; kept for clarity
      ok = r.Word(&extra);
    }
    // A size of 6 means 4 data bytes follow; 2 gives empty data, and 1 is refused before the
    // subtraction could wrap.
    if (ok && extra != 0) {
      // The count includes its own WORD.
      if (extra < 2) ok = r.Fail("bad creation data size");
      else ok = r.Bytes(extra - 2u, &item.creationData);
    }
    if (ok && item.windowClass.kind == SzOrOrd::kNone) ok = r.Fail("control without a class");
    if (ok) t.items.push_back(std::move(item));
  }
  if (!ok) {
    if (error) *error = r.error();
    return false;
  }
  *out = std::move(t);
  return true;
}

}  // namespace core::dlg
