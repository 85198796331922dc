// The program's compiled resources as the platform reads them: the dialog
// template field by field, the string table, the icon group, and the reader
// and template parser on truncated and corrupt input.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "dialog_template.h"
#include "resources.h"

using core::dlg::DialogTemplate;
using core::dlg::ParseDialogTemplate;
using core::dlg::SzOrOrd;
using core::res::ProgramResources;
using core::res::Resource;
using core::res::ResourceSet;

namespace {

HINSTANCE Program() { return reinterpret_cast<HINSTANCE>(0x400000); }

std::vector<BYTE> ResFileBytes() {
  std::ifstream in(KERAUNEL_RES_FILE, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Resource& ConfigDialog() {
  const Resource* r = ProgramResources().Find(RT_DIALOG, MAKEINTRESOURCEA(2003));
  EXPECT_NE(r, nullptr);
  return *r;
}

}  // namespace

TEST(ProgramResources, EmbeddedBytesAreTheCompiledFile) {
  std::vector<BYTE> file = ResFileBytes();
  ASSERT_FALSE(file.empty());
  ResourceSet fromFile(file.data(), file.size());
  ASSERT_EQ(fromFile.All().size(), ProgramResources().All().size());
  EXPECT_TRUE(fromFile.Complete());
  EXPECT_TRUE(ProgramResources().Complete());
}

TEST(ProgramResources, HoldsExactlyTheProgramsFourAndTheStandardIconsAllInUsEnglish) {
  struct Want {
    WORD type;
    const char* name;  // null: integer id
    WORD id;
  };
  const Want want[] = {
      {3, nullptr, 1}, {5, nullptr, 2003}, {6, nullptr, 1}, {14, "FULMORAICON", 0},
      // The message boxes' standard icons: groups under the system's numbers
      // (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK), one image each.
      {14, nullptr, 32513}, {14, nullptr, 32514}, {14, nullptr, 32515}, {14, nullptr, 32516},
      {3, nullptr, 2}, {3, nullptr, 3}, {3, nullptr, 4}, {3, nullptr, 5}};
  const auto& all = ProgramResources().All();
  ASSERT_EQ(all.size(), std::size(want));
  for (const Want& w : want) {
    SCOPED_TRACE(w.type);
    LPCSTR name = w.name ? w.name : MAKEINTRESOURCEA(w.id);
    const Resource* r = ProgramResources().Find(MAKEINTRESOURCEA(w.type), name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->language, 1033);
  }
}

TEST(ProgramResources, ConfigDialogTemplateMatchesTheTable) {
  const Resource& r = ConfigDialog();
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(ParseDialogTemplate(r.data, r.size, &t, &error)) << error;
  EXPECT_EQ(t.style, 0x80C008C0u);
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER));
  EXPECT_EQ(t.style & WS_SYSMENU, 0u);
  EXPECT_EQ(t.exStyle, 0u);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 255);
  EXPECT_EQ(t.cy, 85);
  EXPECT_EQ(t.menu.kind, SzOrOrd::kNone);
  EXPECT_EQ(t.windowClass.kind, SzOrOrd::kNone);
  EXPECT_EQ(t.caption, "Configure Screen Saver");
  EXPECT_TRUE(t.hasFont);
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.faceName, "MS Sans Serif");

  struct Item {
    WORD cls;
    WORD id;
    short x, y, cx, cy;
    DWORD style;
    const char* text;
  };
  const Item items[] = {
      {0x0082, 0xFFFF, 2, 44, 251, 19, 0x50020000,
       "Place your screen saver configuration controls here and process the messages they generate in the "
       "ScreenSaverConfigureDialog() function in FULMORA"},
      {0x0082, 0xFFFF, 8, 7, 21, 20, 0x50001003, "FULMORAICON"},
      {0x0082, 0xFFFF, 47, 7, 105, 13, 0x50020000, "Fulmora -- Screen saver sample"},
      {0x0082, 0xFFFF, 48, 21, 196, 21, 0x50020000,
       "Fulmora demonstrates how to write a simple screen saver that works with both Windows 95 and Windows NT."},
      {0x0080, 1019, 181, 68, 72, 14, 0x50010000, "E&xit"},
  };
  ASSERT_EQ(t.items.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    const auto& got = t.items[i];
    const Item& want = items[i];
    EXPECT_EQ(got.windowClass.kind, SzOrOrd::kOrdinal);
    EXPECT_EQ(got.windowClass.ordinal, want.cls);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.exStyle, 0u);
    EXPECT_EQ(got.title.kind, SzOrOrd::kString);
    EXPECT_EQ(got.title.text, want.text);
    EXPECT_TRUE(got.creationData.empty());
  }
}

TEST(ProgramResources, LookupByNameIsCaseInsensitiveAndAcceptsHashNumbers) {
  const Resource* upper = ProgramResources().Find(RT_GROUP_ICON, "FULMORAICON");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(ProgramResources().Find(RT_GROUP_ICON, "fulmoraIcon"), upper);
  EXPECT_EQ(ProgramResources().Find(RT_DIALOG, "#2003"), &ConfigDialog());
  EXPECT_EQ(ProgramResources().Find(RT_DIALOG, "#20030"), nullptr);
  EXPECT_EQ(ProgramResources().Find(RT_DIALOG, "#"), nullptr);
  EXPECT_EQ(ProgramResources().Find(RT_GROUP_ICON, "FULMORAICO"), nullptr);
  // Another language falls back to the one there is.
  EXPECT_EQ(ProgramResources().Find(RT_DIALOG, MAKEINTRESOURCEA(2003), 1031), &ConfigDialog());
}

TEST(LoadStringA, ReadsTheDisplayName) {
  char buf[64];
  EXPECT_EQ(LoadStringA(Program(), 1, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "Keraunel");
}

TEST(LoadStringA, EdgeCases) {
  struct Case {
    UINT id;
    int cch;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {1, 4, 3, "Ker"},  // truncated to the buffer, NUL-terminated
      {1, 1, 0, ""},     // room for the NUL only
      {0, 64, 0, ""},    // same block, empty slot
      {2, 64, 0, ""},
      {17, 64, 0, ""},   // another block: absent
      {0xFFFFFFFFu, 64, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(LoadStringA(Program(), c.id, buf, c.cch), c.result);
    EXPECT_STREQ(buf, c.text);
  }
  EXPECT_EQ(LoadStringA(Program(), 1, nullptr, 10), 0);
  char untouched[2] = {'x', 0};
  EXPECT_EQ(LoadStringA(Program(), 1, untouched, 0), 0);
  EXPECT_EQ(untouched[0], 'x');
}

TEST(LoadIconA, TheIconGroupGivesA32x32ImageWithATransparentMask) {
  HICON icon = LoadIconA(Program(), "FULMORAICON");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(Program(), "fulmoraicon"), icon);  // shared, like Windows' icons
  const core::res::IconImage* img = core::res::IconFromHandle(icon);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 32);
  EXPECT_EQ(img->height, 32);
  int opaque = 0, clear = 0;
  for (uint32_t p : img->argb) (p >> 24) ? ++opaque : ++clear;
  EXPECT_GT(opaque, 600);
  EXPECT_GT(clear, 0);
  EXPECT_EQ(img->argb[0] >> 24, 0u);  // the corners are transparent
  EXPECT_EQ(img->argb[16 * 32 + 16] >> 24, 255u);
}

TEST(LoadIconA, AbsentAndSystemIcons) {
  EXPECT_EQ(LoadIconA(Program(), MAKEINTRESOURCEA(100)), nullptr);
  EXPECT_EQ(LoadIconA(Program(), MAKEINTRESOURCEA(1)), nullptr);  // an image, not a group
  EXPECT_EQ(LoadIconA(Program(), nullptr), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, "FULMORAICON"), nullptr);
  HICON app = LoadIconA(nullptr, IDI_APPLICATION);
  ASSERT_NE(app, nullptr);
  ASSERT_NE(core::res::IconFromHandle(app), nullptr);
  EXPECT_EQ(core::res::IconFromHandle(app)->width, 32);
  EXPECT_EQ(core::res::IconFromHandle(reinterpret_cast<HICON>(0x1234)), nullptr);
}

TEST(LoadCursorA, StandardArrowOnlyFromTheSystem) {
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
  EXPECT_EQ(LoadCursorA(Program(), IDC_ARROW), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(5)), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, "ARROW"), nullptr);
}

// Every prefix of the compiled file, each in a buffer of exactly its size so
// AddressSanitizer sees any read past it: only whole records are found.
TEST(ResourceReader, EveryTruncationFindsOnlyWholeRecords) {
  std::vector<BYTE> file = ResFileBytes();
  ASSERT_FALSE(file.empty());
  ResourceSet full(file.data(), file.size());
  for (size_t len = 0; len < file.size(); ++len) {
    std::vector<BYTE> cut(file.begin(), file.begin() + static_cast<long>(len));
    ResourceSet set(cut.data(), cut.size());
    ASSERT_LE(set.All().size(), full.All().size()) << len;
    for (size_t i = 0; i < set.All().size(); ++i) {
      ASSERT_EQ(set.All()[i].size, full.All()[i].size) << len;
      ASSERT_LE(static_cast<size_t>(set.All()[i].data - cut.data()) + set.All()[i].size, len);
    }
  }
}

TEST(ResourceReader, CorruptHeadersEndTheParse) {
  std::vector<BYTE> file = ResFileBytes();
  // The second record (the icon image) starts after the 32-byte empty one.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"data size past the end", 32, 0x7FFFFFFF},
      {"header size past the end", 36, 0x7FFFFFF0},
      {"header size too small", 36, 8},
      {"header size of zero", 36, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bad = file;
    memcpy(bad.data() + c.offset, &c.value, 4);
    ResourceSet set(bad.data(), bad.size());
    EXPECT_FALSE(set.Complete());
    EXPECT_TRUE(set.All().empty());
    EXPECT_EQ(set.Find(RT_DIALOG, MAKEINTRESOURCEA(2003)), nullptr);
  }
  // A damaged name is not found under the name it had.
  std::vector<BYTE> bad = file;
  size_t groupAt = 0;
  ResourceSet whole(file.data(), file.size());
  for (const Resource& r : whole.All())
    if (!r.name.isInt) groupAt = static_cast<size_t>(r.data - file.data());
  ASSERT_GT(groupAt, 0u);
  // The group's header holds 0xFFFF 0x000E then "FULMORAICON\0": overwrite the NUL.
  for (size_t i = groupAt - 40; i < groupAt; i += 2)
    if (bad[i] == 'N' && bad[i + 2] == 0 && bad[i + 3] == 0) bad[i + 2] = bad[i + 3] = 'X';
  ResourceSet set(bad.data(), bad.size());
  EXPECT_EQ(set.Find(RT_GROUP_ICON, "FULMORAICON"), nullptr);
  EXPECT_EQ(ResourceSet(nullptr, 100).All().size(), 0u);
}

TEST(DialogTemplateParser, EveryTruncationIsRefused) {
  const Resource& r = ConfigDialog();
  for (size_t len = 0; len < r.size; ++len) {
    std::vector<BYTE> cut(r.data, r.data + len);
    DialogTemplate t;
    std::string error;
    // The last item's title ends exactly at the data's end, so nothing
    // shorter than the whole is a template.
    EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), &t, &error)) << len;
    EXPECT_FALSE(error.empty());
  }
}

TEST(DialogTemplateParser, CorruptFieldsAreRefused) {
  const Resource& r = ConfigDialog();
  struct Case {
    const char* what;
    size_t offset;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {"extended template signature", 0, {0x01, 0x00, 0xFF, 0xFF}},
      {"more items than the data holds", 8, {0xFF, 0x00}},
      {"caption without its NUL", 0, {}},  // filled below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bad(r.data, r.data + r.size);
    if (c.bytes.empty()) {
      // Overwrite everything after the caption's first character with 'x'.
      for (size_t i = 24; i + 1 < bad.size(); i += 2) {
        bad[i] = 'x';
        bad[i + 1] = 0;
      }
    } else {
      memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
    }
    DialogTemplate t;
    EXPECT_FALSE(ParseDialogTemplate(bad.data(), bad.size(), &t));
  }
  DialogTemplate t;
  EXPECT_FALSE(ParseDialogTemplate(nullptr, 100, &t));
}

TEST(DialogTemplateParser, ReadsCreationDataAndOrdinalTitles) {
  // One item: class "Edit" by name, title by ordinal 7, three bytes of
  // creation data (size WORD 5 counts itself).
  std::vector<BYTE> b = {
      0x00, 0x00, 0xC0, 0x80,  // style WS_POPUP|WS_CAPTION
      0x00, 0x00, 0x00, 0x00,  // exStyle
      0x01, 0x00,              // one item
      0x01, 0x00, 0x02, 0x00, 0x64, 0x00, 0x32, 0x00,  // 1, 2, 100 x 50
      0x00, 0x00,              // no menu
      0x00, 0x00,              // default class
      'T', 0, 0, 0,            // caption "T"
      0, 0,                    // no font; padding to the item at offset 28
      0x00, 0x00, 0x00, 0x50,  // style
      0x00, 0x00, 0x00, 0x00,  // exStyle
      0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00,  // rect
      0x09, 0x00,              // id 9
      'E', 0, 'd', 0, 'i', 0, 't', 0, 0, 0,  // class "Edit"
      0xFF, 0xFF, 0x07, 0x00,  // title: ordinal 7
      0x05, 0x00, 0xAA, 0xBB, 0xCC,  // creation data
  };
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(ParseDialogTemplate(b.data(), b.size(), &t, &error)) << error;
  EXPECT_EQ(t.caption, "T");
  EXPECT_FALSE(t.hasFont);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].windowClass.kind, SzOrOrd::kString);
  EXPECT_EQ(t.items[0].windowClass.text, "Edit");
  EXPECT_EQ(t.items[0].title.kind, SzOrOrd::kOrdinal);
  EXPECT_EQ(t.items[0].title.ordinal, 7);
  EXPECT_EQ(t.items[0].creationData, (std::vector<BYTE>{0xAA, 0xBB, 0xCC}));
  // A creation data size of 1 cannot even hold itself.
  b[b.size() - 5] = 0x01;
  EXPECT_FALSE(ParseDialogTemplate(b.data(), b.size(), &t, &error));
}
