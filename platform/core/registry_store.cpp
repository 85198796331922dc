// registry_store.cpp - parser, writer and file handling of the per-user
// registry (format and rules in registry_store.h).
#include "registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace registry {

namespace {

// Turns registry text into a Hive and back, and changes the stored file by reloading and rewriting
// it whole. Parse checks each line and fills a private Hive that it hands over only on success,
// and Serialize writes the form Parse accepts. The setters and deleters check their arguments,
// then pass a small callback to Mutate, which takes the lock, loads, runs the callback and calls
// Replace. Replace parses its own output before touching the disk, so limits such as the key count
// are enforced in Parse alone. No hive is kept in memory between calls; the file is the shared
// state.
constexpr std::string_view kHeader = "keraunel-registry 1";
constexpr std::string_view kTrailer = "end";

// ASCII only and independent of the locale: bytes of multi-byte UTF-8 characters pass unchanged,
// so accented letters differing in case stay different names.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes unsigned char because a signed char would make UTF-8 bytes from 0x80 up negative, and so
// below 0x20. Tab counts as a control character.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty name passes, since it stands for the default value, which Serialize writes as @.
bool ValidValueName(std::string_view name) {
  if (name.size() > kMaxValueNameBytes) return false;
  for (unsigned char c : name)
    if (IsControl(c)) return false;
  return true;
}

// Reads a quoted string at s[*pos] == '"'; escapes \\ and \" only. Control
// characters are refused (they would break the one-item-a-line rule).
bool ReadQuoted(std::string_view s, size_t* pos, size_t limit, std::string* out) {
  // Works on a copy of the position, so *pos moves only on success, to just past the closing
  // quote. On failure *out may hold part of the text.
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out->clear();
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (IsControl(static_cast<unsigned char>(c))) return false;
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      c = s[i + 1];
      ++i;
    }
    // The limit counts bytes after unescaping, and the test comes before the append, so a string
    // of exactly limit bytes is accepted.
    if (out->size() >= limit) return false;
    out->push_back(c);
    ++i;
  }
  return false;  // no closing quote
}

// Does not look for control characters, which ReadQuoted would refuse; value data comes here only
// after PrintableString has accepted it.
void WriteQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// "xx,xx,..." or "" into bytes; exactly two hex digits a byte.
bool ReadHexList(std::string_view s, std::vector<uint8_t>* out) {
  out->clear();
  if (s.empty()) return true;
  size_t i = 0;
  for (;;) {
    // Also refuses a trailing comma: in "01," i is 3 after the comma, and 3 + 2 exceeds the size
    // of 3.
    if (i + 2 > s.size()) return false;
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    if (out->size() >= kMaxDataBytes) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

// Picks the data form by its prefix and fills type and data, leaving v->name alone. *why is set
// only on failure, when *v may be partly filled.
bool ParseData(std::string_view s, Value* v, std::string* why) {
  if (!s.empty() && s[0] == '"') {
    size_t pos = 0;
    std::string text;
    // The limit is one byte short of kMaxDataBytes to leave room for the NUL appended below. The
    // position test refuses anything after the closing quote.
    if (!ReadQuoted(s, &pos, kMaxDataBytes - 1, &text) || pos != s.size()) {
      *why = "bad string data";
      return false;
    }
    v->type = 1;  // REG_SZ
    v->data.assign(text.begin(), text.end());
    v->data.push_back(0);
    return true;
  }
  if (s.substr(0, 6) == "dword:") {
    std::string_view d = s.substr(6);
    if (d.size() != 8) {
      *why = "dword data needs exactly 8 hex digits";
      return false;
    }
    uint32_t n = 0;
    for (char c : d) {
      int h = HexDigit(c);
      if (h < 0) {
        *why = "bad hex digit in dword data";
        return false;
      }
      n = n * 16 + static_cast<uint32_t>(h);
    }
    v->type = 4;  // REG_DWORD
    // Stored little-endian whatever the host: dword:00000102 becomes the bytes 02 01 00 00.
    v->data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
               static_cast<uint8_t>(n >> 24)};
    return true;
  }
  if (s.substr(0, 4) == "hex:") {
    v->type = 3;  // REG_BINARY
    if (!ReadHexList(s.substr(4), &v->data)) {
      *why = "bad hex data";
      return false;
    }
    return true;
  }
  if (s.substr(0, 4) == "hex(") {
    size_t close = s.find(')', 4);
    // Refuses an empty type, and more than ten digits, so the sum below cannot overflow 64 bits.
    // In "hex(7):41" close is 5, the colon is at 6 and the bytes start at close + 2, which is 7.
    if (close == std::string_view::npos || close == 4 || close > 14 || close + 1 >= s.size() ||
        s[close + 1] != ':') {
      *why = "bad hex(type) prefix";
      return false;
    }
    uint64_t type = 0;
    for (size_t i = 4; i < close; ++i) {
      if (s[i] < '0' || s[i] > '9') {
        *why = "bad type number";
        return false;
      }
      type = type * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    // Ten digits can reach 9999999999, more than 32 bits hold, so the range is tested before the
    // narrowing cast.
    if (type > 0xFFFFFFFFull) {
      *why = "type number out of range";
      return false;
    }
    v->type = static_cast<uint32_t>(type);
    if (!ReadHexList(s.substr(close + 2), &v->data)) {
      *why = "bad hex data";
      return false;
    }
    return true;
  }
  *why = "unknown data form";
  return false;
}

// Tells whether string data survives the quoted form: it must end in a NUL and hold no control
// character before it. Other data, such as 41 0a 00, is written as hex(1):41,0a,00 instead, so
// nothing is lost.
bool PrintableString(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (IsControl(data[i])) return false;  // also catches an embedded NUL
  return true;
}

// Empty data adds nothing, which ReadHexList reads back as zero bytes.
void AppendHex(const std::vector<uint8_t>& data, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out->push_back(',');
    out->push_back(kDigits[data[i] >> 4]);
    out->push_back(kDigits[data[i] & 15]);
  }
}

std::string Describe(int err) { return strerror(err); }

}  // namespace

// ----------------------------------------------------------------- names

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool ValidKeyPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxKeyPathBytes) return false;
  if (path.front() == '\\' || path.back() == '\\') return false;
  // Bytes seen since the last backslash. In a doubled backslash the second one finds it at 0.
  size_t component = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsControl(c)) return false;
    if (c == '\\') {
      if (component == 0) return false;  // doubled backslash
      component = 0;
    } else if (++component > 255) {
      return false;
    }
  }
  return true;
}

const Key* Hive::FindKey(std::string_view path) const {
  for (const Key& k : keys)
    if (NamesEqual(k.path, path)) return &k;
  return nullptr;
}

// The pointer goes into the keys vector, so adding a key may invalidate it. Only a key listed
// itself is found, not one implied as a parent.
Key* Hive::FindKey(std::string_view path) {
  for (Key& k : keys)
    if (NamesEqual(k.path, path)) return &k;
  return nullptr;
}

bool Hive::KeyExists(std::string_view path) const {
  if (path.empty()) return true;
  for (const Key& k : keys) {
    if (NamesEqual(k.path, path)) return true;
    // The match must end at a component border: "Control Panel" is a parent of "Control
    // Panel\Desktop", but "Control" is not, as a space follows it. The size test comes first to
    // keep the index in range.
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
        NamesEqual(std::string_view(k.path).substr(0, path.size()), path))
      return true;
  }
  return false;
}

const Value* FindValue(const Key& key, std::string_view name) {
  for (const Value& v : key.values)
    if (NamesEqual(v.name, name)) return &v;
  return nullptr;
}

// ----------------------------------------------------------------- parse

bool Parse(std::string_view text, Hive* out, std::string* error) {
  out->keys.clear();
  Hive hive;
  size_t valueCount = 0;
  // While this is 0, fail leaves out the "line N" prefix, for errors that concern the whole file.
  size_t lineNo = 0;
  bool sawTrailer = false;
  auto fail = [&](const std::string& why) {
    *error = lineNo ? "line " + std::to_string(lineNo) + ": " + why : why;
    return false;
  };
  if (text.size() > kMaxFileBytes) return fail("file larger than 1 MiB");
  if (text.find('\0') != std::string_view::npos) return fail("file holds a NUL byte");
  // The loop below relies on this: with a final newline, each search for '\n' succeeds and nl is
  // never npos.
  if (text.empty() || text.back() != '\n') return fail("file does not end with a complete line (truncated?)");

  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (line.size() > kMaxLineBytes) return fail("line longer than 64 KiB");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (lineNo == 1) {
      if (line != kHeader) return fail("first line is not \"keraunel-registry 1\"");
      continue;
    }
    if (sawTrailer) {
      if (!line.empty()) return fail("text after the closing \"end\" line");
      continue;
    }
    // Lines are not trimmed, so a semicolon after a space does not start a comment and the line is
    // refused as unrecognised.
    if (line.empty() || line[0] == ';') continue;
    if (line == kTrailer) {
      sawTrailer = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.size() < 3 || line.back() != ']') return fail("bad key line");
      // Only the outer brackets are cut off, so a path may itself contain them: "[a]b]" gives
      // "a]b".
      std::string_view path = line.substr(1, line.size() - 2);
      if (!ValidKeyPath(path)) return fail("bad key path");
      if (hive.FindKey(path)) return fail("key listed twice");
      if (hive.keys.size() >= kMaxKeys) return fail("more than 1024 keys");
      hive.keys.push_back(Key{std::string(path), {}});
      continue;
    }
    if (line[0] == '"' || line[0] == '@') {
      if (hive.keys.empty()) return fail("value outside a key");
      Value v;
      size_t at = 0;
      if (line[0] == '@') {
        at = 1;
      } else {
        if (!ReadQuoted(line, &at, kMaxValueNameBytes, &v.name)) return fail("bad value name");
        if (v.name.empty()) return fail("empty value name (the default value is written @)");
      }
      if (at >= line.size() || line[at] != '=') return fail("'=' expected after the value name");
      std::string why;
      if (!ParseData(line.substr(at + 1), &v, &why)) return fail(why);
      Key& key = hive.keys.back();
      // Names differing only in ASCII case count as the same value here, so FindValue can have at
      // most one match in a parsed key.
      if (FindValue(key, v.name)) return fail("value listed twice");
      if (++valueCount > kMaxValues) return fail("more than 8192 values");
      key.values.push_back(std::move(v));
      continue;
    }
    return fail("unrecognised line");
  }
  // Catches a file cut off exactly after a newline, which the check of the last byte cannot
  // notice.
  if (!sawTrailer) {
    lineNo = 0;
    return fail("no closing \"end\" line (truncated?)");
  }
  *out = std::move(hive);
  return true;
}

// Keys and values keep their order, but a Hive holds no comments, so those added by hand disappear
// at the next successful change.
std::string Serialize(const Hive& hive) {
  std::string out(kHeader);
  out += "\n; HKEY_CURRENT_USER of keraunel. Edit with keraunel-reg.\n";
  for (const Key& key : hive.keys) {
    out += "\n[" + key.path + "]\n";
    for (const Value& v : key.values) {
      if (v.name.empty())
        out += '@';
      else
        WriteQuoted(v.name, &out);
      out += '=';
      // The short forms are used only when they reproduce type and bytes exactly. A type 4 value
      // of two bytes, for instance, falls through to hex(4):.
      if (v.type == 1 && PrintableString(v.data)) {
        WriteQuoted(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1), &out);
      } else if (v.type == 4 && v.data.size() == 4) {
        char buf[16];
        // The top byte is cast before shifting because it is promoted to int, where 0x80 or more
        // shifted by 24 would not fit.
        uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
        snprintf(buf, sizeof buf, "dword:%08x", n);
        out += buf;
      } else {
        out += v.type == 3 ? std::string("hex:") : "hex(" + std::to_string(v.type) + "):";
        AppendHex(v.data, &out);
      }
      out += '\n';
    }
  }
  out += "\n";
  out += kTrailer;
  out += "\n";
  return out;
}

// ----------------------------------------------------------------- the file

std::string FilePath() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
      struct passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/keraunel/registry";
}

Result Load(const std::string& path, Hive* out) {
  out->keys.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The default Result is kOk, so the first write can start from an empty hive.
    if (errno == ENOENT) return {};
    return {Status::kUnreadable, "cannot read " + path + ": " + Describe(errno)};
  }
  struct stat st;
  // Asks about the open descriptor rather than the path, so the file checked is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {Status::kUnreadable, "cannot read " + path + ": not a regular file"};
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int e = errno;
      close(fd);
      return {Status::kUnreadable, "cannot read " + path + ": " + Describe(e)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) break;  // Parse reports it
  }
  close(fd);
  std::string why;
  if (!Parse(text, out, &why))
    return {Status::kCorrupt, path + " is damaged (" + why + "); it is left as it is: repair or remove it"};
  return {};
}

namespace {

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// mkdir -p; new directories get 0700 (the registry is private).
bool MakeDirs(const std::string& dir, std::string* why) {
  // Climbs to the nearest existing directory, then creates the missing ones on the way back down.
  // Existing directories keep their mode.
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *why = dir + " is not a directory";
    return false;
  }
  std::string parent = DirName(dir);
  if (parent != dir && !MakeDirs(parent, why)) return false;
  // EEXIST is accepted because another process may create the directory between the stat and this
  // call.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot create " + dir + ": " + Describe(errno);
    return false;
  }
  return true;
}

// write may take fewer bytes than asked, so the loop goes on from what was accepted.
bool WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

Result Replace(const std::string& path, const Hive& hive) {
  std::string text = Serialize(hive);
  Hive check;
  std::string why;
  // Never write a file this parser would call damaged (a bound exceeded).
  if (!Parse(text, &check, &why))
    return {Status::kInvalid, "the change would exceed what " + path + " may hold (" + why + "); nothing was changed"};
  std::string tmp = path + ".XXXXXX";
  // mkostemp puts the chosen name over the X's, so it needs a writable, NUL-ended buffer.
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0)
    return {Status::kUnwritable, "cannot write " + path + ": " + Describe(errno) + "; nothing was changed"};
  std::string tmpPath(tmpl.data());
  int err = 0;
  // The data is synced before the rename, so that a crash cannot leave the new name on unwritten
  // contents. EIO stands in when a failure left errno at 0.
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, text) || fsync(fd) != 0) err = errno ? errno : EIO;
  if (close(fd) != 0 && !err) err = errno;
  // Until this succeeds the old file is untouched, which is what lets the errors say nothing was
  // changed.
  if (!err && rename(tmpPath.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    unlink(tmpPath.c_str());
    return {Status::kUnwritable, "cannot write " + path + ": " + Describe(err) + "; nothing was changed"};
  }
  // Best effort: the new file is already in place, so a failure here is not reported.
  int dfd = open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);  // makes the rename itself durable
    close(dfd);
  }
  return {};
}

// Load, change, replace, all under the writer lock.
Result Mutate(const std::string& path, const std::function<Result(Hive*)>& change) {
  std::string why;
  if (!MakeDirs(DirName(path), &why)) return {Status::kUnwritable, why + "; nothing was changed"};
  // The lock needs a file of its own: Replace puts a new inode at path, so a lock on the registry
  // file would stay with the old one.
  std::string lockPath = path + ".lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0)
    return {Status::kUnwritable, "cannot write " + path + ": " + Describe(errno) + "; nothing was changed"};
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  Hive hive;
  Result r = Load(path, &hive);
  // Renaming needs write permission on the directory only, so without this test a read-only
  // registry would be replaced all the same. A missing file passes.
  if (r.ok() && access(path.c_str(), F_OK) == 0 && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    r = {Status::kUnwritable, path + " is not writable (" + Describe(errno) + "); nothing was changed"};
  // A callback that returns an error skips Replace, so the file stays as it was.
  if (r.ok()) r = change(&hive);
  if (r.ok()) r = Replace(path, hive);
  close(lock);  // releases the flock
  return r;
}

}  // namespace

Result SetValueIn(const std::string& path, std::string_view keyPath, std::string_view name, uint32_t type,
                  const std::vector<uint8_t>& data, bool overwrite) {
  // Arguments are checked before Mutate, so a bad call creates no directory or lock file.
  if (!ValidKeyPath(keyPath)) return {Status::kInvalid, "invalid key name \"" + std::string(keyPath) + "\""};
  if (!ValidValueName(name)) return {Status::kInvalid, "invalid value name"};
  if (data.size() > kMaxDataBytes) return {Status::kInvalid, "value data larger than 16 KiB"};
  return Mutate(path, [&](Hive* hive) -> Result {
    Key* key = hive->FindKey(keyPath);
    if (!key) {
      hive->keys.push_back(Key{std::string(keyPath), {}});
      // Taken after the push_back, which may move the keys.
      key = &hive->keys.back();
    }
    for (Value& v : key->values) {
      if (NamesEqual(v.name, name)) {
        if (!overwrite) return {Status::kExists, "the value already exists"};
        // Only type and data change; the stored spelling of the name stays.
        v.type = type;
        v.data = data;
        return {};
      }
    }
    key->values.push_back(Value{std::string(name), type, data});
    return {};
  });
}

Result DeleteValueIn(const std::string& path, std::string_view keyPath, std::string_view name) {
  if (!ValidKeyPath(keyPath)) return {Status::kInvalid, "invalid key name \"" + std::string(keyPath) + "\""};
  return Mutate(path, [&](Hive* hive) -> Result {
    Key* key = hive->FindKey(keyPath);
    if (key) {
      for (size_t i = 0; i < key->values.size(); ++i) {
        if (NamesEqual(key->values[i].name, name)) {
          // The key stays even when its last value goes. Returning at once is enough, as names are
          // unique within a key.
          key->values.erase(key->values.begin() + static_cast<ptrdiff_t>(i));
          return {};
        }
      }
    }
    return {Status::kNotFound, "no such key or value"};
  });
}

Result CreateKeyIn(const std::string& path, std::string_view keyPath) {
  if (!ValidKeyPath(keyPath)) return {Status::kInvalid, "invalid key name \"" + std::string(keyPath) + "\""};
  return Mutate(path, [&](Hive* hive) -> Result {
    // An existing key is left alone and still gives kOk. A key known only as the parent of another
    // gets a line of its own.
    if (!hive->FindKey(keyPath)) hive->keys.push_back(Key{std::string(keyPath), {}});
    return {};
  });
}

Result SetValue(std::string_view keyPath, std::string_view name, uint32_t type, const std::vector<uint8_t>& data,
                bool overwrite) {
  // The path is worked out on each call, so a changed environment takes effect at once.
  return SetValueIn(FilePath(), keyPath, name, type, data, overwrite);
}

Result DeleteValue(std::string_view keyPath, std::string_view name) {
  return DeleteValueIn(FilePath(), keyPath, name);
}

Result CreateKey(std::string_view keyPath) { return CreateKeyIn(FilePath(), keyPath); }

}  // namespace registry
