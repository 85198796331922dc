// dialog_template_fuzzer.cpp - any bytes as a standard dialog template.
//
// ParseDialogTemplate accepts the bytes or refuses them with a reason; it
// never reads past `size` (ASan sees the exact-sized input buffer). What it
// accepts is plain data the dialog manager lays out, so the item count must
// match the template's own count and every text must be valid UTF-8.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "dialog_template.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "dialog_template: %s\n", what);
  abort();
}

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::dlg::DialogTemplate dlg;
  std::string error;
  if (!core::dlg::ParseDialogTemplate(data, size, &dlg, &error)) {
    if (error.empty()) Broken("a refused template without a reason");
    return 0;
  }
  // The item count is the WORD at offset 8.
  if (size < 10 || dlg.items.size() != static_cast<size_t>(data[8] | (data[9] << 8)))
    Broken("the item list does not match the template's count");
  if (!ValidUtf8(dlg.caption) || !ValidUtf8(dlg.faceName) || !ValidUtf8(dlg.menu.text) ||
      !ValidUtf8(dlg.windowClass.text))
    Broken("a template text that is not UTF-8");
  for (const core::dlg::DialogItem& item : dlg.items) {
    if (!ValidUtf8(item.windowClass.text) || !ValidUtf8(item.title.text)) Broken("an item text that is not UTF-8");
    if (item.creationData.size() > size) Broken("creation data larger than the template");
  }
  return 0;
}
