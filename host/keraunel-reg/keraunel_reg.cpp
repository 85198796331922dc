// keraunel-reg - edits keraunel's per-user registry (HKEY_CURRENT_USER),
// with the command syntax and output of Windows' reg:
//
//   keraunel-reg add    "HKCU\Control Panel\Desktop" /v ScreenSaveUsePassword /t REG_DWORD /d 1 [/f]
//   keraunel-reg query  "HKCU\Control Panel\Desktop" [/v Name | /ve]
//   keraunel-reg delete "HKCU\Control Panel\Desktop" /v Name [/f]
//
// Types: REG_SZ (default), REG_DWORD (decimal or 0x hex), REG_BINARY (hex
// digits). It never prompts (stdin may be absent): add over an existing
// value needs /f. Exit status 0 on success, 1 on any error; errors go to
// stderr and leave the file as it was.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reg_args.h"
#include "registry_store.h"

namespace {

// Carries out one add, query or delete and prints the outcome. ParseRegArgs first turns the
// command line into a verb, a path below the root and options, and main dispatches on the verb.
// Query loads the whole hive and walks it in memory, while Add and Delete each hand a single
// change to the registry store. The error helpers return the exit status, so a command can return
// them directly.
constexpr uint32_t kSz = kRegSz, kExpandSz = kRegExpandSz, kBinary = kRegBinary, kDword = kRegDword,
                   kMultiSz = kRegMultiSz, kQword = kRegQword;
constexpr const char* kRootName = "HKEY_CURRENT_USER";

// For a well-formed command that could not be carried out; Syntax is for one that was put wrongly
// and also points to the usage text.
int Fail(const std::string& message) {
  fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

int Syntax(const std::string& message) {
  fprintf(stderr, "ERROR: Invalid syntax. %s\nType \"keraunel-reg /?\" for usage.\n", message.c_str());
  return 1;
}

void Usage() {
  printf(
      "keraunel-reg - edit keraunel's HKEY_CURRENT_USER (kept in %s)\n\n"
      "  keraunel-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
      "  keraunel-reg query  KEY [/v NAME | /ve]\n"
      "  keraunel-reg delete KEY (/v NAME | /ve) [/f]\n\n"
      "  KEY   HKCU\\path or HKEY_CURRENT_USER\\path (no other root is kept)\n"
      "  TYPE  REG_SZ (default), REG_DWORD (decimal or 0x hex), REG_BINARY (hex digits)\n"
      "  /f    add: overwrite an existing value (there is no prompt)\n",
      registry::FilePath().c_str());
}

// An empty path means the root itself and gets no trailing backslash; "Control Panel\Desktop"
// becomes "HKEY_CURRENT_USER\Control Panel\Desktop".
std::string FullName(const std::string& path) { return path.empty() ? kRootName : std::string(kRootName) + "\\" + path; }

// Covers more types than /t accepts, since a query shows whatever type a stored value has. For
// other numbers it returns null, which PrintValue turns into REG_UNKNOWN(n).
const char* TypeName(uint32_t type) {
  switch (type) {
    case 0: return "REG_NONE";
    case kSz: return "REG_SZ";
    case kExpandSz: return "REG_EXPAND_SZ";
    case kBinary: return "REG_BINARY";
    case kDword: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case kMultiSz: return "REG_MULTI_SZ";
    case kQword: return "REG_QWORD";
    default: return nullptr;
  }
}

// Data as Windows' reg shows it.
std::string ShowData(const registry::Value& v) {
  const std::vector<uint8_t>& d = v.data;
  char buf[32];
  // An empty string value skips this branch and reaches the hex loop at the end, which also yields
  // empty text.
  if ((v.type == kSz || v.type == kExpandSz) && !d.empty()) {
    // Stops at the first NUL or at the end of the data, so a string stored without its terminator
    // is not read past its end.
    size_t n = 0;
    while (n < d.size() && d[n]) ++n;
    return std::string(d.begin(), d.begin() + static_cast<ptrdiff_t>(n));
  }
  if (v.type == kDword && d.size() == 4) {
    // The bytes are little-endian: 10 27 00 00 prints as 0x2710. The top byte is cast before its
    // shift because shifting it as a signed int could overflow.
    snprintf(buf, sizeof buf, "0x%x", d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24));
    return buf;
  }
  if (v.type == kQword && d.size() == 8) {
    uint64_t q = 0;
    // Goes from the last byte to the first, so the most significant one is shifted up furthest.
    for (int i = 7; i >= 0; --i) q = (q << 8) | d[static_cast<size_t>(i)];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(q));
    return buf;
  }
  if (v.type == kMultiSz) {
    std::string out;
    size_t end = d.size();
    while (end && d[end - 1] == 0) --end;  // the list's closing NULs
    // After the trim, a NUL left inside separates two strings and is printed as a backslash and a
    // zero: the list "a", "b" shows as a\0b.
    for (size_t i = 0; i < end; ++i) {
      if (d[i])
        out.push_back(static_cast<char>(d[i]));
      else
        out += "\\0";
    }
    return out;
  }
  // Plain hex for binary data and the remaining types, and also for a REG_DWORD or REG_QWORD whose
  // size is not 4 or 8 bytes. Two digits per byte keep 0A FF readable as 0AFF.
  std::string out;
  for (uint8_t b : d) {
    snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

void PrintValue(const registry::Value& v) {
  const char* name = TypeName(v.type);
  std::string type = name ? name : "REG_UNKNOWN(" + std::to_string(v.type) + ")";
  printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), type.c_str(), ShowData(v).c_str());
}

int Query(const std::string& path, const RegOptions& o) {
  registry::Hive hive;
  registry::Result r = registry::Load(registry::FilePath(), &hive);
  if (!r.ok()) return Fail(r.message);
  if (!hive.KeyExists(path)) return Fail("The system was unable to find the specified registry key or value.");
  // The key can be null although it exists: the root has no record looked up here, and a parent
  // may be known just through a deeper key. Code below must allow for that.
  const registry::Key* key = path.empty() ? nullptr : hive.FindKey(path);
  // Prefers the stored spelling of the path over the one typed.
  std::string shown = key ? FullName(key->path) : FullName(path);
  if (o.name.has_value()) {
    const registry::Value* v = key ? registry::FindValue(*key, *o.name) : nullptr;
    if (!v) return Fail("The system was unable to find the specified registry key or value.");
    printf("\n%s\n", shown.c_str());
    PrintValue(*v);
    printf("\n");
    return 0;
  }
  printf("\n%s\n", shown.c_str());
  if (key)
    for (const registry::Value& v : key->values) PrintValue(v);
  // Direct subkeys, each once (a deeper key implies its parents).
  std::vector<std::string> subkeys;
  for (const registry::Key& k : hive.keys) {
    std::string_view p = k.path;
    if (!path.empty()) {
      // The length test comes first because it guards the index after it. The backslash test keeps
      // "Desktop2" from counting as a child of "Desktop".
      if (p.size() <= path.size() || p[path.size()] != '\\' || !registry::NamesEqual(p.substr(0, path.size()), path))
        continue;
      p.remove_prefix(path.size() + 1);
    }
    // Keeps the first component of what is left. For a query of "Control Panel", the key "Control
    // Panel\Desktop\Colors" leaves "Desktop\Colors" and gives "Desktop". With no further backslash
    // the whole rest is the child.
    std::string child = std::string(p.substr(0, p.find('\\')));
    bool seen = false;
    // Compared with the store's own name rule, so the first spelling met is the one listed.
    for (const std::string& s : subkeys) seen = seen || registry::NamesEqual(s, child);
    if (!seen) subkeys.push_back(child);
  }
  if (!subkeys.empty()) printf("\n");
  for (const std::string& s : subkeys) printf("%s\\%s\n", shown.c_str(), s.c_str());
  printf("\n");
  return 0;
}

int Add(const std::string& path, const RegOptions& o) {
  if (path.empty()) return Fail("Values cannot be kept on HKEY_CURRENT_USER itself; name a key below it.");
  // Without /v or /ve the command just creates the key, and /f plays no part. A type or data with
  // no value to hold them is refused before the store is called.
  if (!o.name.has_value()) {
    if (o.type || o.data) return Syntax("/t and /d need the value's name: /v NAME (or /ve).");
    registry::Result r = registry::CreateKey(path);
    if (!r.ok()) return Fail(r.message);
    printf("The operation completed successfully.\n");
    return 0;
  }
  uint32_t type = kSz;
  std::vector<uint8_t> data;
  std::string error;
  // Type and data are checked before SetValue, so a bad number never gets as far as the store.
  if (!AddValueData(o, &type, &data, &error)) return Syntax(error);
  registry::Result r = registry::SetValue(path, *o.name, type, data, o.force);
  // Tested ahead of the general failure so that the message can name the value and suggest /f.
  if (r.status == registry::Status::kExists)
    return Fail("The value \"" + (o.name->empty() ? std::string("(Default)") : *o.name) + "\" already exists in " +
                FullName(path) + "; add /f to overwrite it. Nothing was changed.");
  if (!r.ok()) return Fail(r.message);
  printf("The operation completed successfully.\n");
  return 0;
}

int Delete(const std::string& path, const RegOptions& o) {
  // Checked before the path, so a delete with no value named is a syntax error even on the root.
  if (!o.name.has_value()) return Syntax("Name the value to delete with /v NAME (or /ve); whole keys are not deleted.");
  if (path.empty()) return Fail("The system was unable to find the specified registry key or value.");
  registry::Result r = registry::DeleteValue(path, *o.name);
  if (r.status == registry::Status::kNotFound)
    return Fail("The system was unable to find the specified registry key or value.");
  if (!r.ok()) return Fail(r.message);
  printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RegCommand c;
  std::string error;
  bool syntax = false;
  // The parser's flag picks the form of the error: a bad key is reported without the pointer to
  // usage.
  if (!ParseRegArgs(argc, argv, &c, &error, &syntax)) return syntax ? Syntax(error) : Fail(error);
  if (c.help) {
    Usage();
    return 0;
  }
  switch (c.verb) {
    case RegVerb::kAdd: return Add(c.path, c.options);
    case RegVerb::kQuery: return Query(c.path, c.options);
    case RegVerb::kDelete: return Delete(c.path, c.options);
  }
  // Each case above returns, so this is reached just for a verb outside the three.
  return 1;
}
