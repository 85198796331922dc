// The per-user registry: the file format, the Win32 read calls as the saver
// makes them, and damaged, unreadable and unwritable files.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "registry_store.h"
#include "test_files.h"
#include "win32.h"

using testfiles::ConfigHome;
using testfiles::Slurp;

namespace {

// Tests the registry store at three levels: Parse and Serialize on text in memory, the Reg* read
// calls, and SetValue, DeleteValue and Load on a real file. kDesktop is the sound sample that many
// of the tests share. Tests that touch the disk first make a ConfigHome, which points
// XDG_CONFIG_HOME at a fresh directory, so that the calls work on a file there. The damage and
// permission tests check both the reported status and that the file's bytes did not change.
const char kDesktop[] =
    "keraunel-registry 1\n"
    "[Control Panel\\Desktop]\n"
    "\"ScreenSaveUsePassword\"=dword:00000001\n"
    "\"HighByte\"=hex(4):00,00,00,80\n"
    "\"Off\"=dword:00000000\n"
    "\"DigitZero\"=\"0\"\n"
    "\"Five\"=hex:01,02,03,04,05\n"
    "\"One\"=hex:07\n"
    "@=\"default\"\n"
    "end\n";

// ----------------------------------------------------------------- parser

TEST(RegistryParse, ReadsEveryDataForm) {
  registry::Hive hive;
  std::string error;
  ASSERT_TRUE(registry::Parse(kDesktop, &hive, &error)) << error;
  // Both parts of the path differ in case from the section line, so this finds the key only if the
  // lookup ignores case.
  const registry::Key* key = hive.FindKey("control panel\\DESKTOP");
  ASSERT_NE(key, nullptr);
  const registry::Value* v = registry::FindValue(*key, "digitzero");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, 1u);
  // A quoted string becomes type 1 with a closing NUL added: "0" is stored as the two bytes 30 00.
  EXPECT_EQ(v->data, (std::vector<uint8_t>{'0', 0}));
  v = registry::FindValue(*key, "HighByte");
  ASSERT_NE(v, nullptr);
  // The number in hex(4) is the type, and the bytes are kept in the order written: 00,00,00,80 is
  // the little-endian dword 0x80000000.
  EXPECT_EQ(v->type, 4u);
  EXPECT_EQ(v->data, (std::vector<uint8_t>{0, 0, 0, 0x80}));
  v = registry::FindValue(*key, "ScreenSaveUsePassword");
  // A dword is written with its highest digit first but stored little-endian, so 00000001 becomes
  // 01 00 00 00.
  EXPECT_EQ(v->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  // The line that starts with @ is the key's default value, found under the empty name.
  v = registry::FindValue(*key, "");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, (std::vector<uint8_t>{'d', 'e', 'f', 'a', 'u', 'l', 't', 0}));
  // The text lists just Control Panel\Desktop; its parent exists by implication. "Control" is a
  // prefix of the characters but not a whole path component, so it must not count as a key.
  EXPECT_TRUE(hive.KeyExists("Control Panel"));
  EXPECT_FALSE(hive.KeyExists("Control"));
}

TEST(RegistryParse, RefusesDamagedText) {
  // Sound as far as it goes, so a row built on it is refused for what the row adds or leaves out.
  const std::string head = "keraunel-registry 1\n[K]\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"wrong first line", "keraunel-registry 2\n[K]\nend\n"},
      {"no closing line", head + "\"A\"=dword:00000001\n"},
      {"cut inside a line", head + "\"A\"=dword:0000"},
      {"cut after the closing line's text", head + "end"},
      {"text after the closing line", head + "end\n[L]\n"},
      {"value outside a key", "keraunel-registry 1\n\"A\"=dword:00000001\nend\n"},
      {"key listed twice", head + "[k]\nend\n"},
      {"value listed twice", head + "\"A\"=hex:\n\"a\"=hex:\nend\n"},
      {"short dword", head + "\"A\"=dword:0001\nend\n"},
      {"odd hex", head + "\"A\"=hex:0\nend\n"},
      {"trailing comma", head + "\"A\"=hex:01,\nend\n"},
      {"bad type number", head + "\"A\"=hex(x):01\nend\n"},
      {"type out of range", head + "\"A\"=hex(4294967296):01\nend\n"},
      {"unclosed name", head + "\"A=hex:01\nend\n"},
      {"bad escape", head + "\"A\"=\"a\\n\"\nend\n"},
      {"empty name", head + "\"\"=hex:01\nend\n"},
      {"unknown line", head + "A=1\nend\n"},
      {"leading backslash in key", "keraunel-registry 1\n[\\K]\nend\n"},
      {"doubled backslash in key", "keraunel-registry 1\n[A\\\\B]\nend\n"},
      {"NUL byte", head + [] {
         // Going through an array with an explicit length keeps the NUL in the middle; a string
         // made from a plain char pointer would end there. The - 1 drops the literal's own
         // terminator.
         static const char text[] = "\"A\"=\"a\0b\"\nend\n";
         return std::string(text, sizeof text - 1);
       }()},
      {"control character in name", head + "\"A\tB\"=hex:\nend\n"},
      {"oversize data", head + "\"A\"=hex:" + [] {
         // One byte, then kMaxDataBytes more with their commas: one byte over the limit.
         std::string s = "00";
         for (size_t i = 1; i <= registry::kMaxDataBytes; ++i) s += ",00";
         return s;
       }() + "\nend\n"},
  };
  for (const Case& c : cases) {
    registry::Hive hive;
    // Put there to show that a failed Parse empties the hive instead of leaving old keys that a
    // caller could take for the file's content.
    hive.keys.push_back({"stale", {}});
    std::string error;
    EXPECT_FALSE(registry::Parse(c.text, &hive, &error)) << c.what;
    EXPECT_TRUE(hive.keys.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(RegistryParse, SerializedHiveReadsBackEqual) {
  registry::Hive hive;
  // These values include ones that the quoted and dword: forms cannot carry, such as a string with
  // no closing NUL or a type 4 value of two bytes. Type and bytes must still come back exactly.
  hive.keys.push_back({"Control Panel\\Desktop",
                       {{"", 1, {'x', 0}},
                        {"quote\"back\\slash", 1, {'a', '"', '\\', 'b', 0}},
                        {"newline", 1, {'a', '\n', 'b', 0}},  // not one line: kept as hex
                        {"no NUL", 1, {'a', 'b'}},
                        {"empty binary", 3, {}},
                        {"short dword", 4, {1, 2}},
                        {"odd type", 0x12345678u, {0xde, 0xad}}}});
  // The ] inside the path must not be taken for the end of the section line "[Other]Key]".
  hive.keys.push_back({"Other]Key", {{"n", 4, {1, 0, 0, 0}}}});
  registry::Hive back;
  std::string error;
  ASSERT_TRUE(registry::Parse(registry::Serialize(hive), &back, &error)) << error;
  // An ASSERT, because the loops below index back by the sizes of hive.
  ASSERT_EQ(back.keys.size(), hive.keys.size());
  for (size_t k = 0; k < hive.keys.size(); ++k) {
    EXPECT_EQ(back.keys[k].path, hive.keys[k].path);
    ASSERT_EQ(back.keys[k].values.size(), hive.keys[k].values.size());
    for (size_t i = 0; i < hive.keys[k].values.size(); ++i) {
      EXPECT_EQ(back.keys[k].values[i].name, hive.keys[k].values[i].name);
      EXPECT_EQ(back.keys[k].values[i].type, hive.keys[k].values[i].type);
      EXPECT_EQ(back.keys[k].values[i].data, hive.keys[k].values[i].data);
    }
  }
}

// ----------------------------------------------------------------- Win32 reads

// The saver's own query: 4 raw bytes, type not asked for.
LSTATUS QueryFour(const char* name, DWORD* value, DWORD* size) {
  HKEY key = nullptr;
  LSTATUS r = RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key);
  // Leaves *value and *size as the caller set them.
  if (r != ERROR_SUCCESS) return r;
  *size = 4;
  // The size goes in as the room in the buffer and comes out as the length of the data, also when
  // the data does not fit.
  r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), size);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  return r;
}

TEST(RegistryRead, FourByteQueryOfEachKindOfValue) {
  ConfigHome home;
  home.Write(kDesktop);
  struct Case {
    const char* name;
    LSTATUS result;
    DWORD value;  // buffer afterwards (it starts as 0xAAAAAAAA)
    // Size afterwards. "Five" gives 5 although nothing was copied; "Missing" keeps the 4 that went
    // in.
    DWORD size;
  } cases[] = {
      {"ScreenSaveUsePassword", ERROR_SUCCESS, 1, 4},
      {"HighByte", ERROR_SUCCESS, 0x80000000u, 4},       // any non-zero byte counts
      {"Off", ERROR_SUCCESS, 0, 4},
      {"DigitZero", ERROR_SUCCESS, 0xAAAA0030u, 2},      // '0' and its NUL: not zero
      {"One", ERROR_SUCCESS, 0xAAAAAA07u, 1},            // shorter: only the first byte
      {"Five", ERROR_MORE_DATA, 0xAAAAAAAAu, 5},         // longer: fails, buffer untouched
      {"Missing", ERROR_FILE_NOT_FOUND, 0xAAAAAAAAu, 4},
      {"screensaveusepassword", ERROR_SUCCESS, 1, 4},    // names ignore case
  };
  for (const Case& c : cases) {
    // The 0xAA fill shows which bytes the query wrote: the 30 00 of DigitZero changes the two low
    // bytes and gives 0xAAAA0030 on a little-endian machine.
    DWORD value = 0xAAAAAAAAu, size = 0;
    EXPECT_EQ(QueryFour(c.name, &value, &size), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
}

TEST(RegistryRead, SizeAndTypeQueries) {
  ConfigHome home;
  home.Write(kDesktop);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "CONTROL PANEL\\desktop", &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With a size pointer but no buffer the call reports type and length and succeeds, although size
  // was 0 on entry.
  EXPECT_EQ(RegQueryValueExA(key, "Five", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 5u);
  // Just large enough: "default" and its NUL take 8 bytes, so the read below has no byte to spare.
  BYTE buf[8] = {};
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, buf, &size), ERROR_SUCCESS);  // the default value
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "default");
  // A buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExA(key, "Five", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  // The reserved argument must be null; a pointer is refused even though it points to zero.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Five", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);  // closed handles are gone
  EXPECT_EQ(RegQueryValueExA(key, "Five", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST(RegistryRead, KeysAndRoots) {
  ConfigHome home;
  home.Write(kDesktop);
  // Starts as a non-null value so that the check below proves a failed open sets the handle to
  // null.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Control Panel\\Desktop", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "Control Panel\\Desktop", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Nothing", &key), ERROR_FILE_NOT_FOUND);
  // A leading backslash is not skipped: the path simply names no key.
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "\\Control Panel\\Desktop", &key), ERROR_FILE_NOT_FOUND);
  // Neither a root nor a handle that was opened here, so the answer is an invalid handle and not a
  // missing key.
  EXPECT_EQ(RegOpenKeyA(reinterpret_cast<HKEY>(0x1234), "Control Panel", &key), ERROR_INVALID_HANDLE);

  // A parent that is only implied by its subkey opens; below it, the subkey.
  HKEY parent = nullptr, child = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel", &parent), ERROR_SUCCESS);
  // The path is taken relative to the parent's handle, so this reaches Control Panel\Desktop.
  ASSERT_EQ(RegOpenKeyA(parent, "Desktop", &child), ERROR_SUCCESS);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(child, "ScreenSaveUsePassword", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  // A query looks at the key's own values and does not search its subkeys.
  EXPECT_EQ(RegQueryValueExA(parent, "ScreenSaveUsePassword", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST(RegistryRead, NoFileMeansNoKey) {
  ConfigHome home;
  HKEY key = nullptr;
  // A missing file gives the same error as a missing key, so a caller needs no special case for a
  // user who has no settings yet.
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(testfiles::Exists(home.keyDir()));  // reading creates nothing
}

// ----------------------------------------------------------------- the file

TEST(RegistryFile, WriteCreatesPrivateFileAtomically) {
  ConfigHome home;
  // The last argument is overwrite. It can be false here because there is no earlier value, and
  // the call also has to create the directory and the file.
  registry::Result r = registry::SetValue("Control Panel\\Desktop", "ScreenSaveUsePassword", REG_DWORD, {1, 0, 0, 0}, false);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(registry::FilePath(), home.file());
  struct stat st;
  ASSERT_EQ(stat(home.keyDir().c_str(), &st), 0);
  // Owner access only, since this file also holds the password hash. The mask drops the file type
  // bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(home.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(home.keyDir())) {
    // The lock file may remain, but any other name, such as a temporary file from the write, is a
    // failure.
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "registry" || name == "registry.lock") << "left behind: " << name;
  }
  DWORD value = 0, size = 0;
  EXPECT_EQ(QueryFour("ScreenSaveUsePassword", &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);

  // Without overwrite an existing value stays; with it, it changes.
  EXPECT_EQ(registry::SetValue("control panel\\desktop", "screensaveusepassword", REG_DWORD, {0, 0, 0, 0}, false).status,
            registry::Status::kExists);
  EXPECT_EQ(QueryFour("ScreenSaveUsePassword", &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(registry::SetValue("Control Panel\\Desktop", "ScreenSaveUsePassword", REG_DWORD, {0, 0, 0, 0}, true).ok());
  EXPECT_EQ(QueryFour("ScreenSaveUsePassword", &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(registry::DeleteValue("Control Panel\\Desktop", "ScreenSaveUsePassword").ok());
  // Deleting again reports kNotFound, so a caller can tell a removal from a value that was not
  // there.
  EXPECT_EQ(registry::DeleteValue("Control Panel\\Desktop", "ScreenSaveUsePassword").status,
            registry::Status::kNotFound);
  EXPECT_EQ(QueryFour("ScreenSaveUsePassword", &value, &size), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryFile, WriteThatWouldBreakTheBoundsIsRefused) {
  ConfigHome home;
  ASSERT_TRUE(registry::SetValue("K", "a", REG_SZ, {'x', 0}, false).ok());
  std::string before = Slurp(home.file());
  // One byte over the limit. If this were written, the next Parse would refuse the file and every
  // other value in it would be lost to readers.
  EXPECT_EQ(registry::SetValue("K", "big", REG_BINARY, std::vector<uint8_t>(registry::kMaxDataBytes + 1), false).status,
            registry::Status::kInvalid);
  // A leading backslash in a key is refused by Parse too, so the writer has to turn it away first,
  // even with overwrite set.
  EXPECT_EQ(registry::SetValue("\\K", "a", REG_SZ, {0}, true).status, registry::Status::kInvalid);
  EXPECT_EQ(Slurp(home.file()), before);
}

// A damaged file: nothing can be read from it and it is never replaced.
TEST(RegistryFile, DamagedFileReadsEmptyAndStaysByteForByte) {
  // Cuts and positions are worked out on this copy. The last 4 bytes are "end\n", and 14 is the
  // length of "dword:00000001", which the last row replaces with a dword of seven digits.
  const std::string good = kDesktop;
  const std::string damaged[] = {
      good.substr(0, good.size() / 2),                          // truncated
      good.substr(0, good.size() - 4),                          // lost its closing line
      "garbage\x01\x02 not a registry\n",                       // not ours at all
      std::string(kDesktop).replace(good.find("dword:00000001"), 14, "dword:0000001"),  // one digit short
  };
  for (const std::string& text : damaged) {
    ConfigHome home;
    home.Write(text);
    DWORD value = 0, size = 0;
    EXPECT_EQ(QueryFour("ScreenSaveUsePassword", &value, &size), ERROR_FILE_NOT_FOUND);
    // Overwrite is true, yet it covers just the value: it gives no leave to replace a damaged
    // file.
    registry::Result r = registry::SetValue("Control Panel\\Desktop", "X", REG_DWORD, {1, 0, 0, 0}, true);
    EXPECT_EQ(r.status, registry::Status::kCorrupt);
    // The message has to name the file, so that the user knows which one to mend.
    EXPECT_NE(r.message.find(home.file()), std::string::npos) << r.message;
    EXPECT_EQ(registry::DeleteValue("Control Panel\\Desktop", "ScreenSaveUsePassword").status,
              registry::Status::kCorrupt);
    EXPECT_EQ(Slurp(home.file()), text);
  }
}

TEST(RegistryFile, UnreadableFileGivesNoValuesAndIsKept) {
  ConfigHome home;
  home.Write(kDesktop);
  // mkdtemp makes the directory with mode 0700. Without this, a child running as another user
  // could not get as far as the file, and the test would not show the effect of the file's own
  // mode.
  chmod(home.dir().c_str(), 0755);
  chmod(home.keyDir().c_str(), 0777);  // the directory is writable: only the file's mode protects it
  chmod(home.file().c_str(), 0200);
  // The checks run in a forked child, where a failed EXPECT would not reach this process. Each
  // failing step therefore returns its own number, which becomes the exit status.
  int status = testfiles::RunUnprivileged([&] {
    HKEY key = nullptr;
    // An unreadable file gives access denied, not file not found, so it cannot be mistaken for a
    // user without settings.
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key) != ERROR_ACCESS_DENIED) return 1;
    registry::Hive hive;
    registry::Result r = registry::Load(home.file(), &hive);
    if (r.status != registry::Status::kUnreadable || r.message.find(home.file()) == std::string::npos) return 2;
    if (registry::SetValue("Control Panel\\Desktop", "X", REG_DWORD, {1, 0, 0, 0}, true).status !=
        registry::Status::kUnreadable)
      return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Gives the owner read access back. When the tests do not run as root, Slurp could not open the
  // file with mode 0200 and would return an empty string.
  chmod(home.file().c_str(), 0600);
  EXPECT_EQ(Slurp(home.file()), kDesktop);
}

TEST(RegistryFile, UnwritableFileOrDirectoryIsLeftAsItWas) {
  // In a writable directory a rename could replace a read-only file, so the store has to respect
  // the file's mode by itself. In the second round a child that runs as nobody cannot create files
  // in the directory either.
  for (bool dirWritable : {true, false}) {
    ConfigHome home;
    home.Write(kDesktop);
    chmod(home.dir().c_str(), 0755);
    chmod(home.keyDir().c_str(), dirWritable ? 0777 : 0755);
    chmod(home.file().c_str(), 0444);
    int status = testfiles::RunUnprivileged([&] {
      registry::Result r = registry::SetValue("Control Panel\\Desktop", "X", REG_DWORD, {1, 0, 0, 0}, true);
      // A file that can be read but not written has its own status, apart from kUnreadable and
      // kCorrupt.
      if (r.status != registry::Status::kUnwritable) return 1;
      if (r.message.find(home.file()) == std::string::npos) return 2;
      // Reading still works.
      DWORD value = 0, size = 0;
      if (QueryFour("ScreenSaveUsePassword", &value, &size) != ERROR_SUCCESS || value != 1) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0) << (dirWritable ? "writable directory" : "read-only directory");
    EXPECT_EQ(Slurp(home.file()), kDesktop);
    // A refused write must not leave a half-written file beside the registry; the lock file is
    // allowed.
    for (const auto& entry : std::filesystem::directory_iterator(home.keyDir())) {
      std::string name = entry.path().filename();
      EXPECT_TRUE(name == "registry" || name == "registry.lock") << "left behind: " << name;
    }
  }
}

}  // namespace
