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

#include "registry_store.h"

namespace {

constexpr uint32_t kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11;
constexpr const char* kRootName = "HKEY_CURRENT_USER";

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

bool EqualsNoCase(std::string_view a, std::string_view b) { return registry::NamesEqual(a, b); }

// "HKCU\a\b" -> "a\b". Writes a message to *error when the root is wrong.
bool SplitKey(std::string_view full, std::string* path, std::string* error) {
  size_t slash = full.find('\\');
  std::string_view root = full.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : full.substr(slash + 1);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (EqualsNoCase(root, "HKCU") || EqualsNoCase(root, "HKEY_CURRENT_USER")) {
    if (!rest.empty() && !registry::ValidKeyPath(rest)) {
      *error = "Invalid key name \"" + std::string(full) + "\".";
      return false;
    }
    *path = std::string(rest);
    return true;
  }
  static const char* const kOtherRoots[] = {"HKLM", "HKEY_LOCAL_MACHINE", "HKCR", "HKEY_CLASSES_ROOT", "HKU",
                                            "HKEY_USERS", "HKCC", "HKEY_CURRENT_CONFIG"};
  for (const char* r : kOtherRoots) {
    if (EqualsNoCase(root, r)) {
      *error = "Only HKEY_CURRENT_USER (HKCU) is kept by keraunel; " + std::string(root) + " is not supported.";
      return false;
    }
  }
  *error = "Invalid key name \"" + std::string(full) + "\": it must start with HKCU\\ or HKEY_CURRENT_USER\\.";
  return false;
}

std::string FullName(const std::string& path) { return path.empty() ? kRootName : std::string(kRootName) + "\\" + path; }

std::optional<uint32_t> ParseType(std::string_view t) {
  if (EqualsNoCase(t, "REG_SZ")) return kSz;
  if (EqualsNoCase(t, "REG_DWORD")) return kDword;
  if (EqualsNoCase(t, "REG_BINARY")) return kBinary;
  return std::nullopt;
}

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
  if ((v.type == kSz || v.type == kExpandSz) && !d.empty()) {
    size_t n = 0;
    while (n < d.size() && d[n]) ++n;
    return std::string(d.begin(), d.begin() + static_cast<ptrdiff_t>(n));
  }
  if (v.type == kDword && d.size() == 4) {
    snprintf(buf, sizeof buf, "0x%x", d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24));
    return buf;
  }
  if (v.type == kQword && d.size() == 8) {
    uint64_t q = 0;
    for (int i = 7; i >= 0; --i) q = (q << 8) | d[static_cast<size_t>(i)];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(q));
    return buf;
  }
  if (v.type == kMultiSz) {
    std::string out;
    size_t end = d.size();
    while (end && d[end - 1] == 0) --end;  // the list's closing NULs
    for (size_t i = 0; i < end; ++i) {
      if (d[i])
        out.push_back(static_cast<char>(d[i]));
      else
        out += "\\0";
    }
    return out;
  }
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

bool ParseDword(std::string_view s, uint32_t* out) {
  if (s.empty()) return false;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (n > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

bool ParseBinary(std::string_view s, std::vector<uint8_t>* out) {
  if (s.size() % 2) return false;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hex(s[i]), lo = hex(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

struct Options {
  std::optional<std::string> name;  // /v NAME, or "" for /ve
  std::optional<std::string> type;
  std::optional<std::string> data;
  bool force = false;
};

bool IsSwitch(std::string_view arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && EqualsNoCase(arg.substr(1), name);
}

// Reads the switches after the key; allowed lists which are valid for the verb.
bool ParseOptions(int argc, char** argv, std::string_view allowed, Options* o, std::string* error) {
  auto allow = [&](const char* s) { return allowed.find(s) != std::string_view::npos; };
  for (int i = 3; i < argc; ++i) {
    std::string_view a = argv[i];
    auto take = [&](std::optional<std::string>* slot, const char* sw) {
      if (slot->has_value()) {
        *error = std::string("/") + sw + " given twice.";
        return false;
      }
      if (i + 1 >= argc) {
        *error = std::string("/") + sw + " needs an argument.";
        return false;
      }
      *slot = argv[++i];
      return true;
    };
    if (IsSwitch(a, "v") && allow("v")) {
      if (!take(&o->name, "v")) return false;
    } else if (IsSwitch(a, "ve") && allow("v")) {
      if (o->name.has_value()) {
        *error = "/v or /ve given twice.";
        return false;
      }
      o->name = "";
    } else if (IsSwitch(a, "t") && allow("t")) {
      if (!take(&o->type, "t")) return false;
    } else if (IsSwitch(a, "d") && allow("d")) {
      if (!take(&o->data, "d")) return false;
    } else if (IsSwitch(a, "f") && allow("f")) {
      o->force = true;
    } else {
      *error = "Unexpected argument \"" + std::string(a) + "\".";
      return false;
    }
  }
  return true;
}

int Query(const std::string& path, const Options& o) {
  registry::Hive hive;
  registry::Result r = registry::Load(registry::FilePath(), &hive);
  if (!r.ok()) return Fail(r.message);
  if (!hive.KeyExists(path)) return Fail("The system was unable to find the specified registry key or value.");
  const registry::Key* key = path.empty() ? nullptr : hive.FindKey(path);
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
      if (p.size() <= path.size() || p[path.size()] != '\\' || !registry::NamesEqual(p.substr(0, path.size()), path))
        continue;
      p.remove_prefix(path.size() + 1);
    }
    std::string child = std::string(p.substr(0, p.find('\\')));
    bool seen = false;
    for (const std::string& s : subkeys) seen = seen || registry::NamesEqual(s, child);
    if (!seen) subkeys.push_back(child);
  }
  if (!subkeys.empty()) printf("\n");
  for (const std::string& s : subkeys) printf("%s\\%s\n", shown.c_str(), s.c_str());
  printf("\n");
  return 0;
}

int Add(const std::string& path, const Options& o) {
  if (path.empty()) return Fail("Values cannot be kept on HKEY_CURRENT_USER itself; name a key below it.");
  if (!o.name.has_value()) {
    if (o.type || o.data) return Syntax("/t and /d need the value's name: /v NAME (or /ve).");
    registry::Result r = registry::CreateKey(path);
    if (!r.ok()) return Fail(r.message);
    printf("The operation completed successfully.\n");
    return 0;
  }
  uint32_t type = kSz;
  if (o.type) {
    std::optional<uint32_t> t = ParseType(*o.type);
    if (!t) return Syntax("Unsupported type \"" + *o.type + "\" for /t: use REG_SZ, REG_DWORD or REG_BINARY.");
    type = *t;
  }
  std::string text = o.data.value_or("");
  std::vector<uint8_t> data;
  if (type == kDword) {
    uint32_t n = 0;
    if (o.data && !ParseDword(text, &n))
      return Syntax("Bad /d \"" + text + "\" for REG_DWORD: give a number from 0 to 4294967295 (decimal or 0x hex).");
    data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
  } else if (type == kBinary) {
    if (!ParseBinary(text, &data))
      return Syntax("Bad /d \"" + text + "\" for REG_BINARY: give an even number of hex digits.");
  } else {
    data.assign(text.begin(), text.end());
    data.push_back(0);
  }
  registry::Result r = registry::SetValue(path, *o.name, type, data, o.force);
  if (r.status == registry::Status::kExists)
    return Fail("The value \"" + (o.name->empty() ? std::string("(Default)") : *o.name) + "\" already exists in " +
                FullName(path) + "; add /f to overwrite it. Nothing was changed.");
  if (!r.ok()) return Fail(r.message);
  printf("The operation completed successfully.\n");
  return 0;
}

int Delete(const std::string& path, const Options& o) {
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
  if (argc >= 2 && (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "--help") == 0)) {
    Usage();
    return 0;
  }
  if (argc < 2) return Syntax("Give an operation: add, query or delete.");
  std::string_view verb = argv[1];
  const char* allowed;
  if (EqualsNoCase(verb, "add"))
    allowed = "v t d f";
  else if (EqualsNoCase(verb, "query"))
    allowed = "v";
  else if (EqualsNoCase(verb, "delete"))
    allowed = "v f";
  else
    return Syntax("Unknown operation \"" + std::string(verb) + "\": use add, query or delete.");
  if (argc < 3) return Syntax("Give the key, e.g. \"HKCU\\Control Panel\\Desktop\".");
  std::string path, error;
  if (!SplitKey(argv[2], &path, &error)) return Fail(error);
  Options o;
  if (!ParseOptions(argc, argv, allowed, &o, &error)) return Syntax(error);
  if (EqualsNoCase(verb, "add")) return Add(path, o);
  if (EqualsNoCase(verb, "query")) return Query(path, o);
  return Delete(path, o);
}
