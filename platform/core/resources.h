// resources.h - the program's compiled resources (resources/keraunel.rc).
//
// On Linux the resource compiler's output (a .res file: a sequence of
// resource records) is embedded in the program between the symbols
// keraunel_resource_data and keraunel_resource_data_end. This reader parses
// those records with every field bounds-checked: a truncated or corrupt blob
// never reads outside itself, its broken records are simply not found.
//
// Programs linked without the resources (most unit tests) see an empty set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "win32.h"

namespace core::res {

// A resource type or name: an integer identifier or a string.
struct ResId {
  bool isInt = false;
  WORD id = 0;
  std::u16string name;  // as stored (UTF-16)
};

struct Resource {
  ResId type;
  ResId name;
  WORD language = 0;
  const BYTE* data = nullptr;  // inside the blob the set was built from
  size_t size = 0;
};

// The language all of the program's resources carry: English (United States).
constexpr WORD kLangEnUs = 1033;

class ResourceSet {
 public:
  ResourceSet() = default;
  // Parses a .res blob. Records are read until the first one whose header or
  // data does not fit; the blob must outlive the set.
  ResourceSet(const BYTE* data, size_t size);

  // Type and name as Win32 passes them: MAKEINTRESOURCEA(n) or a string
  // (compared case-insensitively; "#123" means the integer 123).
  // Prefers language `lang`, then a neutral one, then any.
  const Resource* Find(LPCSTR type, LPCSTR name, WORD lang = kLangEnUs) const;
  const std::vector<Resource>& All() const { return records_; }
  // True when the blob ended exactly after the last whole record.
  bool Complete() const { return complete_; }

 private:
  std::vector<Resource> records_;
  bool complete_ = true;
};

// The resources embedded in this program (empty when none were linked).
const ResourceSet& ProgramResources();

// UTF-16 (as stored in resources) to UTF-8, the ANSI code page here.
std::string Utf16ToUtf8(const char16_t* s, size_t n);

// The string with identifier id from a set's string tables (block id/16+1);
// false when absent.
bool FindString(const ResourceSet& set, UINT id, std::string* out);

// A decoded icon: 32-bit ARGB pixels, top row first; alpha 0 or 255 from the
// AND mask, except for 32-bit images, which carry their own per-pixel alpha.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

// Decodes one RT_ICON resource (BITMAPINFOHEADER, palette, XOR and AND
// bitmaps; 1, 4, 8, 24 and 32 bits per pixel). False on any malformed field.
bool DecodeIconImage(const BYTE* data, size_t size, IconImage* out);

// Picks the icon of a group (RT_GROUP_ICON data) closest to 32 x 32 and
// returns its RT_ICON identifier; false when the group is malformed or empty.
bool PickGroupIcon(const BYTE* data, size_t size, WORD* iconId);

// The image behind an HICON that LoadIconA returned; null for anything else.
const IconImage* IconFromHandle(HICON icon);

}  // namespace core::res
