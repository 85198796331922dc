// reg_args.cpp - keraunel-reg's command line and the value an add writes
// (see reg_args.h). The messages are the ones the tool prints.
#include "reg_args.h"

#include <string.h>

#include <string_view>

#include "registry_store.h"

namespace {

// Turns the arguments into a RegCommand, and an add's /t and /d into typed bytes. ParseRegArgs
// settles the verb first because it decides which switches ParseOptions will accept; between the
// two, SplitKey cuts the root off the key. AddValueData is a separate step that works on the
// options already parsed. Failures return false with a message in *error, and verbs, roots, types
// and switches are all matched through the registry store's name comparison.
bool EqualsNoCase(std::string_view a, std::string_view b) { return registry::NamesEqual(a, b); }

// "HKCU\a\b" -> "a\b". Writes a message to *error when the root is wrong.
bool SplitKey(std::string_view full, std::string* path, std::string* error) {
  size_t slash = full.find('\\');
  std::string_view root = full.substr(0, slash);
  // With no backslash the whole text is the root and the rest is empty, so "HKCU" alone means the
  // root key.
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : full.substr(slash + 1);
  // Drops one trailing backslash, which makes "HKCU\" the same as "HKCU". An empty rest then skips
  // the path check below.
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (EqualsNoCase(root, "HKCU") || EqualsNoCase(root, "HKEY_CURRENT_USER")) {
    if (!rest.empty() && !registry::ValidKeyPath(rest)) {
      *error = "Invalid key name \"" + std::string(full) + "\".";
      return false;
    }
    *path = std::string(rest);
    return true;
  }
  // Real Windows roots are listed so that they get a message of their own, apart from the one for
  // a misspelt root.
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

std::optional<uint32_t> ParseType(std::string_view t) {
  if (EqualsNoCase(t, "REG_SZ")) return kRegSz;
  if (EqualsNoCase(t, "REG_DWORD")) return kRegDword;
  if (EqualsNoCase(t, "REG_BINARY")) return kRegBinary;
  return std::nullopt;
}

bool ParseDword(std::string_view s, uint32_t* out) {
  if (s.empty()) return false;
  int base = 10;
  // A bare "0x" is too short to match, stays decimal and fails at the x.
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
    // For "0xff" n goes 15, then 15 * 16 + 15 = 255.
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Tested after each digit, so n is at most 32 bits wide before the next multiplication and a
    // long run of digits cannot wrap the 64-bit total.
    if (n > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

bool ParseBinary(std::string_view s, std::vector<uint8_t>* out) {
  // Two digits make one byte, so an odd count is refused. Empty text passes and gives no bytes.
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
    // "0aFF" gives 0 * 16 + 10 = 0x0A, then 0xFF. Bytes stored before a bad digit stay in *out, so
    // a caller must not use it after false.
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Accepts / or - in front. The whole name must match, so "/ve" is not taken for "/v".
bool IsSwitch(std::string_view arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && EqualsNoCase(arg.substr(1), name);
}

// Reads the switches after the key; allowed lists which are valid for the verb.
bool ParseOptions(int argc, char** argv, std::string_view allowed, RegOptions* o, std::string* error) {
  // A substring search, which works because allowed holds single letters separated by spaces. /ve
  // therefore asks for "v".
  auto allow = [&](const char* s) { return allowed.find(s) != std::string_view::npos; };
  for (int i = 3; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument whatever it looks like, so /d can store text such as "/f" or "-5". A
    // slot already filled is an error; the last one does not win.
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
      // /v and /ve fill the same slot, so giving both is refused in either order. An empty name
      // stands for the key's default value, while an unset one means that no value was named.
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
      // Repeating /f does no harm, unlike the switches that take an argument.
      o->force = true;
    } else {
      *error = "Unexpected argument \"" + std::string(a) + "\".";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseRegArgs(int argc, char** argv, RegCommand* out, std::string* error, bool* syntax) {
  *out = RegCommand{};
  *syntax = true;
  // Help is recognised just as the first argument, before the verb is looked at.
  if (argc >= 2 && (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "--help") == 0)) {
    out->help = true;
    return true;
  }
  if (argc < 2) {
    *error = "Give an operation: add, query or delete.";
    return false;
  }
  std::string_view verb = argv[1];
  const char* allowed;
  if (EqualsNoCase(verb, "add")) {
    out->verb = RegVerb::kAdd;
    allowed = "v t d f";
  } else if (EqualsNoCase(verb, "query")) {
    out->verb = RegVerb::kQuery;
    allowed = "v";
  } else if (EqualsNoCase(verb, "delete")) {
    out->verb = RegVerb::kDelete;
    allowed = "v f";
  } else {
    *error = "Unknown operation \"" + std::string(verb) + "\": use add, query or delete.";
    return false;
  }
  if (argc < 3) {
    *error = "Give the key, e.g. \"HKCU\\Control Panel\\Desktop\".";
    return false;
  }
  // A wrong key is the one failure that clears the flag, so the tool reports it as a plain error.
  if (!SplitKey(argv[2], &out->path, error)) {
    *syntax = false;
    return false;
  }
  return ParseOptions(argc, argv, allowed, &out->options, error);
}

bool AddValueData(const RegOptions& o, uint32_t* type, std::vector<uint8_t>* data, std::string* error) {
  *type = kRegSz;
  data->clear();
  if (o.type) {
    std::optional<uint32_t> t = ParseType(*o.type);
    if (!t) {
      *error = "Unsupported type \"" + *o.type + "\" for /t: use REG_SZ, REG_DWORD or REG_BINARY.";
      return false;
    }
    *type = *t;
  }
  // /d may be left out: a string then becomes a lone NUL, a REG_DWORD is 0 and a REG_BINARY is
  // empty.
  std::string text = o.data.value_or("");
  if (*type == kRegDword) {
    uint32_t n = 0;
    // Asks whether /d was given, not whether its text is empty: an absent /d keeps n at 0, but an
    // explicit empty one goes to ParseDword and fails.
    if (o.data && !ParseDword(text, &n)) {
      *error = "Bad /d \"" + text + "\" for REG_DWORD: give a number from 0 to 4294967295 (decimal or 0x hex).";
      return false;
    }
    *data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 24)};
  } else if (*type == kRegBinary) {
    if (!ParseBinary(text, data)) {
      *error = "Bad /d \"" + text + "\" for REG_BINARY: give an even number of hex digits.";
      return false;
    }
  } else {
    // The terminating NUL is stored as part of the data, so "1" becomes the bytes 31 00; a query
    // stops at that NUL when it prints the string.
    data->assign(text.begin(), text.end());
    data->push_back(0);
  }
  return true;
}
