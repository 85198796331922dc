// resources_fuzzer.cpp - any bytes as the program's compiled resources (a
// .res blob): the record reader, string tables, icon groups and icon images,
// and the dialog templates the blob carries.
//
// Every record the reader keeps must lie inside the blob, every look-up must
// find what the reader listed, and a decoded icon has exactly width x height
// pixels of a sane size; anything read outside the blob trips ASan.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "dialog_template.h"
#include "resources.h"

namespace {

using core::res::Resource;
using core::res::ResourceSet;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "resources: %s\n", what);
  abort();
}

// The Win32 form of a stored id: MAKEINTRESOURCEA(n), or false when it has
// none: integer 0, or a name not in ASCII (Find compares ASCII names).
bool AsWin32Name(const core::res::ResId& id, std::string* text, LPCSTR* name) {
  if (id.isInt) {
    if (id.id == 0) return false;  // MAKEINTRESOURCEA(0) is the null name: never found
    *name = MAKEINTRESOURCEA(id.id);
    return true;
  }
  text->clear();
  for (char16_t c : id.name) {
    if (c == 0 || c >= 0x80) return false;
    text->push_back(static_cast<char>(c));
  }
  if (!text->empty() && (*text)[0] == '#') return false;  // "#n" means the integer n
  *name = text->c_str();
  return true;
}

void CheckIcon(const BYTE* data, size_t size) {
  core::res::IconImage image;
  if (!core::res::DecodeIconImage(data, size, &image)) return;
  if (image.width <= 0 || image.height <= 0 || image.width > 1024 || image.height > 1024)
    Broken("an icon of an unlikely size was accepted");
  if (image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    Broken("an icon's pixel count is not width x height");
  // Only a 32-bit image carries its own alpha; every other depth is opaque
  // or transparent by its AND mask.
  const bool ownAlpha = size >= 16 && (data[14] | (data[15] << 8)) == 32;
  for (uint32_t px : image.argb)
    if (!ownAlpha && (px >> 24) != 0 && (px >> 24) != 0xFF) Broken("partial alpha in an image without alpha");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const BYTE* blob = data;
  ResourceSet set(blob, size);
  for (const Resource& r : set.All()) {
    if (r.size > size || (r.size && (r.data < blob || r.data > blob + size - r.size)))
      Broken("a record's data lies outside the blob");

    std::string typeText, nameText;
    LPCSTR type = nullptr, name = nullptr;
    if (AsWin32Name(r.type, &typeText, &type) && AsWin32Name(r.name, &nameText, &name)) {
      const Resource* found = set.Find(type, name, r.language);
      if (!found) Broken("a listed record is not found by its own type and name");
    }

    if (!r.type.isInt) continue;
    if (r.type.id == 3) CheckIcon(r.data, r.size);  // RT_ICON
    if (r.type.id == 14) {                          // RT_GROUP_ICON
      WORD iconId = 0;
      if (core::res::PickGroupIcon(r.data, r.size, &iconId)) {
        if (const Resource* icon = set.Find(MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(iconId))) CheckIcon(icon->data, icon->size);
      }
    }
    if (r.type.id == 6 && r.name.isInt && r.name.id > 0) {  // RT_STRING: block n holds ids 16(n-1) .. 16n-1
      for (UINT id = (r.name.id - 1u) * 16u; id < r.name.id * 16u; ++id) {
        std::string text;
        core::res::FindString(set, id, &text);
      }
    }
    if (r.type.id == 5) {  // RT_DIALOG
      core::dlg::DialogTemplate dlg;
      std::string error;
      core::dlg::ParseDialogTemplate(r.data, r.size, &dlg, &error);
    }
  }
  // The look-ups the program makes, on whatever the blob holds.
  std::string text;
  core::res::FindString(set, 1, &text);
  set.Find(MAKEINTRESOURCEA(14), "FULMORAICON");
  set.Find(MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(2003));
  set.Find(MAKEINTRESOURCEA(5), "#2003");
  // The icon decoder on the raw bytes too.
  CheckIcon(blob, size);
  return 0;
}
