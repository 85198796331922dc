// registry_store.h - the per-user registry file behind HKEY_CURRENT_USER.
//
// HKEY_CURRENT_USER lives in one text file, $XDG_CONFIG_HOME/keraunel/registry
// (~/.config when XDG_CONFIG_HOME is unset, empty or relative). The file is
// mode 0600 in a 0700 directory and is only ever replaced whole: a new copy is
// written to a temporary file in the same directory, synced and renamed over
// the old one, under an flock on "registry.lock" so two writers never lose
// each other's changes.
//
// Format (one item a line, '\n' or "\r\n" endings, UTF-8):
//
//   keraunel-registry 1                  first line, always
//   ; comment                            ignored, as are empty lines
//   [Control Panel\Desktop]              a key, path relative to HKCU
//   "Name"=dword:00000001                REG_DWORD, exactly 8 hex digits
//   "Name"="text"                        REG_SZ: the text plus its NUL;
//                                        \\ and \" are the only escapes
//   "Name"=hex:01,ff                     REG_BINARY
//   "Name"=hex(7):41,00,00               any type (decimal), raw bytes
//   @=...                                the key's default (unnamed) value
//
// Names compare case-insensitively (ASCII); the spelling first written is
// kept. Anything else - an unknown line, a duplicate key or value, a value
// outside a key, a bound exceeded - makes the whole file corrupt. A corrupt
// file reads as holding no values and is never overwritten: writes then fail
// with an error that names the file, so a damaged file is never replaced by
// a guess. Parse() is pure, for tests and fuzzing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace registry {

// Bounds the parser enforces; a file beyond them is corrupt.
inline constexpr size_t kMaxFileBytes = 1u << 20;
inline constexpr size_t kMaxLineBytes = 64u * 1024;
inline constexpr size_t kMaxKeyPathBytes = 512;
inline constexpr size_t kMaxValueNameBytes = 255;
inline constexpr size_t kMaxDataBytes = 16u * 1024;
inline constexpr size_t kMaxKeys = 1024;
inline constexpr size_t kMaxValues = 8192;  // over all keys

struct Value {
  std::string name;  // "" is the default value
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::string path;  // backslash separated, no leading or trailing backslash
  std::vector<Value> values;
};

struct Hive {
  std::vector<Key> keys;

  // Case-insensitive look-ups; null when absent.
  const Key* FindKey(std::string_view path) const;
  Key* FindKey(std::string_view path);
  // True when the key is present or is the parent of a present key
  // ("" is the root, which always exists).
  bool KeyExists(std::string_view path) const;
};

const Value* FindValue(const Key& key, std::string_view name);

// Parses the file's text. On failure returns false, leaves *out empty and
// puts "line N: what is wrong" into *error.
bool Parse(std::string_view text, Hive* out, std::string* error);
// The text Parse reads back to an equal hive.
std::string Serialize(const Hive& hive);

// Case-insensitive ASCII comparison of names and paths.
bool NamesEqual(std::string_view a, std::string_view b);
// True for a usable key path: no leading, trailing or doubled backslash, no
// control character, components of at most 255 bytes, at most 512 in all.
bool ValidKeyPath(std::string_view path);

// ----------------------------------------------------------------- the file
enum class Status {
  kOk,
  kNotFound,    // no such key or value
  kExists,      // SetValue without overwrite over an existing value
  kCorrupt,     // the file does not parse; it is left alone
  kUnreadable,  // the file exists but cannot be read
  kUnwritable,  // the file or its directory cannot be written
  kInvalid,     // bad argument (key path, name, data size)
};

struct Result {
  Status status = Status::kOk;
  std::string message;  // for the user; empty when kOk
  bool ok() const { return status == Status::kOk; }
};

// $XDG_CONFIG_HOME/keraunel/registry, or ~/.config/keraunel/registry.
std::string FilePath();

// Reads the file at path. A missing file is an empty hive (kOk).
Result Load(const std::string& path, Hive* out);

// Load-modify-replace of the file at FilePath(), under the writer lock.
Result SetValue(std::string_view keyPath, std::string_view name, uint32_t type, const std::vector<uint8_t>& data,
                bool overwrite);
Result DeleteValue(std::string_view keyPath, std::string_view name);
Result CreateKey(std::string_view keyPath);

// The same, on an explicit file (tests, and the functions above).
Result SetValueIn(const std::string& path, std::string_view keyPath, std::string_view name, uint32_t type,
                  const std::vector<uint8_t>& data, bool overwrite);
Result DeleteValueIn(const std::string& path, std::string_view keyPath, std::string_view name);
Result CreateKeyIn(const std::string& path, std::string_view keyPath);

}  // namespace registry
