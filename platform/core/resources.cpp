// resources.cpp - reading the program's embedded compiled resources, and the
// resource functions of win32.h: LoadStringA, LoadIconA, LoadCursorA.
//
// The records come from the .res file that windres makes of keraunel.rc
// (resources/CMakeLists.txt). Each record is
//   DWORD DataSize, DWORD HeaderSize, TYPE, NAME, (DWORD align),
//   DWORD DataVersion, WORD MemoryFlags, WORD LanguageId, DWORD Version,
//   DWORD Characteristics, then the data at HeaderSize, padded to a DWORD;
// TYPE and NAME are 0xFFFF followed by a WORD identifier, or a NUL-ended
// UTF-16 string. All integers are little-endian.
#include "resources.h"

#include <string.h>

#include <memory>

extern "C" {
// From resources/embed_res.S; weak so that programs without resources link.
extern const unsigned char keraunel_resource_data[] __attribute__((weak));
extern const unsigned char keraunel_resource_data_end[] __attribute__((weak));
}

namespace core::res {
namespace {

uint16_t Word(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Dword(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads a TYPE or NAME field at *pos within [0, end); false when it does not
// fit.
bool ReadResId(const BYTE* base, size_t end, size_t* pos, ResId* out) {
  if (*pos + 2 > end) return false;
  if (Word(base + *pos) == 0xFFFF) {
    if (*pos + 4 > end) return false;
    out->isInt = true;
    out->id = Word(base + *pos + 2);
    *pos += 4;
    return true;
  }
  out->isInt = false;
  out->name.clear();
  while (true) {
    if (*pos + 2 > end) return false;
    char16_t c = Word(base + *pos);
    *pos += 2;
    if (c == 0) return true;
    out->name.push_back(c);
  }
}

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Whether a stored id matches what a Win32 caller passed.
bool Matches(const ResId& id, LPCSTR want) {
  if (IS_INTRESOURCE(want)) return id.isInt && id.id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(want));
  if (want[0] == '#') {  // "#123" names the integer 123
    unsigned long n = 0;
    const char* p = want + 1;
    if (*p == 0) return false;
    for (; *p; ++p) {
      if (*p < '0' || *p > '9' || n > 0xFFFF) return false;
      n = n * 10 + static_cast<unsigned long>(*p - '0');
    }
    return n <= 0xFFFF && id.isInt && id.id == n;
  }
  if (id.isInt) return false;
  size_t n = strlen(want);
  if (n != id.name.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Upper(id.name[i]) != Upper(static_cast<unsigned char>(want[i]))) return false;
  }
  return true;
}

}  // namespace

ResourceSet::ResourceSet(const BYTE* data, size_t size) {
  if (data == nullptr) return;
  size_t pos = 0;
  while (pos < size) {
    // A record needs at least its two sizes, two one-WORD ids... and the
    // fixed trailer; anything shorter is a broken tail.
    if (size - pos < 8) {
      complete_ = false;
      break;
    }
    uint32_t dataSize = Dword(data + pos);
    uint32_t headerSize = Dword(data + pos + 4);
    if (headerSize < 8 + 4 + 16 || headerSize > size - pos || dataSize > size - pos - headerSize) {
      complete_ = false;
      break;
    }
    size_t headerEnd = pos + headerSize;
    size_t p = pos + 8;
    Resource r;
    if (!ReadResId(data, headerEnd, &p, &r.type) || !ReadResId(data, headerEnd, &p, &r.name)) {
      complete_ = false;
      break;
    }
    p = (p + 3) & ~static_cast<size_t>(3);
    if (p + 16 > headerEnd) {
      complete_ = false;
      break;
    }
    r.language = Word(data + p + 6);
    r.data = data + headerEnd;
    r.size = dataSize;
    // The leading empty record (type 0, name 0, no data) marks the format.
    if (!(r.type.isInt && r.type.id == 0)) records_.push_back(std::move(r));
    size_t next = headerEnd + dataSize;
    next = (next + 3) & ~static_cast<size_t>(3);
    if (next > size) {
      // Padding missing after the last record's data is harmless.
      break;
    }
    pos = next;
  }
}

const Resource* ResourceSet::Find(LPCSTR type, LPCSTR name, WORD lang) const {
  if (type == nullptr || name == nullptr) return nullptr;
  const Resource* neutral = nullptr;
  const Resource* any = nullptr;
  for (const Resource& r : records_) {
    if (!Matches(r.type, type) || !Matches(r.name, name)) continue;
    if (r.language == lang) return &r;
    if ((r.language & 0x3FF) == 0 && neutral == nullptr) neutral = &r;
    if (any == nullptr) any = &r;
  }
  return neutral ? neutral : any;
}

const ResourceSet& ProgramResources() {
  static const ResourceSet set = [] {
    const unsigned char* begin = keraunel_resource_data;
    const unsigned char* end = keraunel_resource_data_end;
    if (begin == nullptr || end == nullptr || end < begin) return ResourceSet();
    return ResourceSet(begin, static_cast<size_t>(end - begin));
  }();
  return set;
}

std::string Utf16ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool FindString(const ResourceSet& set, UINT id, std::string* out) {
  // A string table block holds sixteen counted UTF-16 strings.
  UINT block = id / 16 + 1;
  if (block > 0xFFFF) return false;
  const Resource* r = set.Find(RT_STRING, MAKEINTRESOURCEA(block));
  if (r == nullptr) return false;
  size_t pos = 0;
  for (UINT i = 0; i < 16; ++i) {
    if (pos + 2 > r->size) return false;
    size_t len = Word(r->data + pos);
    pos += 2;
    if (len > (r->size - pos) / 2) return false;
    if (i == id % 16) {
      if (len == 0) return false;  // an empty slot: no such string
      std::u16string text(len, u'\0');
      for (size_t k = 0; k < len; ++k) text[k] = Word(r->data + pos + 2 * k);
      *out = Utf16ToUtf8(text.data(), text.size());
      return true;
    }
    pos += 2 * len;
  }
  return false;
}

bool PickGroupIcon(const BYTE* data, size_t size, WORD* iconId) {
  if (data == nullptr || size < 6) return false;
  if (Word(data + 2) != 1) return false;  // 1: icons (2 would be cursors)
  size_t count = Word(data + 4);
  if (count == 0 || count > (size - 6) / 14) return false;
  int best = -1;
  long bestScore = 0;
  for (size_t i = 0; i < count; ++i) {
    const BYTE* e = data + 6 + 14 * i;
    int w = e[0] ? e[0] : 256;
    int h = e[1] ? e[1] : 256;
    int bits = Word(e + 6);
    // Closest to 32 x 32, then the most colours.
    long score = -(labs(w - 32) + labs(h - 32)) * 100 + bits;
    if (best < 0 || score > bestScore) {
      best = static_cast<int>(i);
      bestScore = score;
    }
  }
  *iconId = Word(data + 6 + 14 * static_cast<size_t>(best) + 12);
  return true;
}

bool DecodeIconImage(const BYTE* data, size_t size, IconImage* out) {
  if (data == nullptr || size < 40) return false;
  uint32_t hdr = Dword(data);
  if (hdr < 40 || hdr > size) return false;
  int32_t w = static_cast<int32_t>(Dword(data + 4));
  int32_t h2 = static_cast<int32_t>(Dword(data + 8));  // XOR and AND bitmaps stacked
  int planes = Word(data + 12);
  int bits = Word(data + 14);
  uint32_t compression = Dword(data + 16);
  uint32_t used = Dword(data + 32);
  if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || (h2 % 2) != 0 || planes != 1 || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  int h = h2 / 2;
  size_t colours = 0;
  if (bits <= 8) {
    colours = used ? used : (1u << bits);
    if (colours > (1u << bits)) return false;
  }
  size_t paletteAt = hdr;
  if (colours > (size - paletteAt) / 4) return false;
  size_t xorAt = paletteAt + colours * 4;
  size_t xorStride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  size_t andStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  if (xorAt > size || xorStride * h > size - xorAt) return false;
  size_t andAt = xorAt + xorStride * h;
  if (andStride * h > size - andAt) return false;

  out->width = w;
  out->height = h;
  out->argb.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const BYTE* row = data + xorAt + xorStride * (h - 1 - y);  // bottom-up
    const BYTE* mask = data + andAt + andStride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t rgb = 0;
      bool hasAlpha = false;
      uint32_t alpha = 255;
      if (bits <= 8) {
        size_t bit = static_cast<size_t>(x) * bits;
        unsigned idx = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (idx >= colours) idx = 0;
        const BYTE* c = data + paletteAt + 4 * idx;
        rgb = (static_cast<uint32_t>(c[2]) << 16) | (static_cast<uint32_t>(c[1]) << 8) | c[0];
      } else {
        const BYTE* c = row + static_cast<size_t>(x) * (bits / 8);
        rgb = (static_cast<uint32_t>(c[2]) << 16) | (static_cast<uint32_t>(c[1]) << 8) | c[0];
        if (bits == 32) {
          alpha = c[3];
          hasAlpha = true;
        }
      }
      bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
      if (!hasAlpha) alpha = transparent ? 0 : 255;
      out->argb[static_cast<size_t>(y) * w + x] = (alpha << 24) | rgb;
    }
  }
  return true;
}

namespace {

// Icons handed out by LoadIconA live for the whole process, as shared icons
// do on Windows; the handle is a tagged index into this table.
constexpr uintptr_t kIconTag = 0x4B490000;  // "KI"
constexpr uintptr_t kCursorTag = 0x4B430000;

struct IconEntry {
  std::string key;
  IconImage image;
};
std::vector<std::unique_ptr<IconEntry>>& Icons() {
  static std::vector<std::unique_ptr<IconEntry>> icons;
  return icons;
}

HICON Remember(const std::string& key, IconImage image) {
  auto& icons = Icons();
  for (size_t i = 0; i < icons.size(); ++i) {
    if (icons[i]->key == key) return reinterpret_cast<HICON>(kIconTag + i + 1);
  }
  auto e = std::make_unique<IconEntry>();
  e->key = key;
  e->image = std::move(image);
  icons.push_back(std::move(e));
  return reinterpret_cast<HICON>(kIconTag + icons.size());
}

// The generic application icon: a small window with a blue title bar.
IconImage BuiltInApplicationIcon() {
  IconImage img;
  img.width = img.height = 32;
  img.argb.assign(32 * 32, 0);
  for (int y = 4; y < 28; ++y) {
    for (int x = 2; x < 30; ++x) {
      bool edge = y == 4 || y == 27 || x == 2 || x == 29;
      uint32_t c = edge ? 0x000000 : (y < 10 ? 0x000080 : 0xFFFFFF);
      img.argb[y * 32 + x] = 0xFF000000u | c;
    }
  }
  return img;
}

std::string KeyOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  std::string k(name);
  for (char& c : k) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return k;
}

// The image of an icon group of the program's resources, remembered under key.
HICON ProgramIcon(LPCSTR name, const std::string& key) {
  const ResourceSet& set = ProgramResources();
  const Resource* group = set.Find(RT_GROUP_ICON, name);
  if (group == nullptr) return nullptr;
  WORD iconId = 0;
  if (!PickGroupIcon(group->data, group->size, &iconId)) return nullptr;
  const Resource* icon = set.Find(RT_ICON, MAKEINTRESOURCEA(iconId));
  if (icon == nullptr) return nullptr;
  IconImage image;
  if (!DecodeIconImage(icon->data, icon->size, &image)) return nullptr;
  return Remember(key, std::move(image));
}

}  // namespace

const IconImage* IconFromHandle(HICON icon) {
  uintptr_t v = reinterpret_cast<uintptr_t>(icon);
  if (v <= kIconTag || v > kIconTag + Icons().size()) return nullptr;
  return &Icons()[v - kIconTag - 1]->image;
}

}  // namespace core::res

using namespace core::res;

extern "C" {

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  (void)hInstance;  // the program is the only module with resources
  if (lpBuffer == nullptr || cchBufferMax <= 0) return 0;
  std::string text;
  if (!FindString(ProgramResources(), uID, &text)) {
    lpBuffer[0] = 0;
    return 0;
  }
  // Truncate to the buffer as Windows does, but never inside a character.
  size_t n = text.size();
  if (n > static_cast<size_t>(cchBufferMax - 1)) {
    n = static_cast<size_t>(cchBufferMax - 1);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(lpBuffer, text.data(), n);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  if (lpIconName == nullptr) return nullptr;
  if (hInstance == nullptr) {
    // The system's icons: the generic application icon is built in; the
    // four standard ones of message boxes (error, question, warning,
    // information) are in the program's resources under the same numbers.
    if (IS_INTRESOURCE(lpIconName) && lpIconName == IDI_APPLICATION)
      return Remember("system:application", BuiltInApplicationIcon());
    ULONG_PTR id = reinterpret_cast<ULONG_PTR>(lpIconName);
    if (IS_INTRESOURCE(lpIconName) && id >= 32513 && id <= 32516)
      return ProgramIcon(lpIconName, "system:" + KeyOf(lpIconName));
    return nullptr;
  }
  return ProgramIcon(lpIconName, "program:" + KeyOf(lpIconName));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  // The program has no cursors of its own; the system's standard cursors
  // (IDC_ARROW and its neighbours, 32512..32651) are plain handles the
  // backend shows as its default pointer.
  if (hInstance != nullptr || lpCursorName == nullptr || !IS_INTRESOURCE(lpCursorName)) return nullptr;
  ULONG_PTR id = reinterpret_cast<ULONG_PTR>(lpCursorName);
  if (id < 32512 || id > 32651) return nullptr;
  return reinterpret_cast<HCURSOR>(kCursorTag + (id - 32512) + 1);
}

}  // extern "C"
