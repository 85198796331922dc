// message_names.cpp - names and numbers for keraunel-msg.
#include "message_names.h"

#include <errno.h>
#include <stdlib.h>
#include <strings.h>

#include "win32.h"

namespace {

// Maps the symbolic names a user may type to their numbers and parses literal numbers. Messages
// and parameters sit in separate tables, so a parameter name such as SC_CLOSE is not accepted
// where a message is wanted. Both by-name functions go through Lookup, and a result of nothing
// lets the caller try ParseNumber next.
struct Named {
  const char* name;
  uint64_t value;
};

// The messages the saver and its hosts use.
const Named kMessages[] = {
    {"WM_NULL", WM_NULL},
    {"WM_DESTROY", WM_DESTROY},
    {"WM_SIZE", WM_SIZE},
    {"WM_ACTIVATE", WM_ACTIVATE},
    {"WM_SETFOCUS", WM_SETFOCUS},
    {"WM_KILLFOCUS", WM_KILLFOCUS},
    {"WM_SETTEXT", WM_SETTEXT},
    {"WM_PAINT", WM_PAINT},
    {"WM_CLOSE", WM_CLOSE},
    {"WM_QUIT", WM_QUIT},
    {"WM_ERASEBKGND", WM_ERASEBKGND},
    {"WM_SHOWWINDOW", WM_SHOWWINDOW},
    {"WM_ACTIVATEAPP", WM_ACTIVATEAPP},
    {"WM_SETCURSOR", WM_SETCURSOR},
    {"WM_POWER", WM_POWER},
    {"WM_NCDESTROY", WM_NCDESTROY},
    {"WM_HELP", WM_HELP},
    {"WM_CONTEXTMENU", WM_CONTEXTMENU},
    {"WM_KEYDOWN", WM_KEYDOWN},
    {"WM_KEYUP", WM_KEYUP},
    {"WM_CHAR", WM_CHAR},
    {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
    {"WM_SYSKEYUP", WM_SYSKEYUP},
    {"WM_COMMAND", WM_COMMAND},
    {"WM_SYSCOMMAND", WM_SYSCOMMAND},
    {"WM_TIMER", WM_TIMER},
    {"WM_MOUSEMOVE", WM_MOUSEMOVE},
    {"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
    {"WM_LBUTTONUP", WM_LBUTTONUP},
    {"WM_RBUTTONDOWN", WM_RBUTTONDOWN},
    {"WM_RBUTTONUP", WM_RBUTTONUP},
    {"WM_MBUTTONDOWN", WM_MBUTTONDOWN},
    {"WM_MBUTTONUP", WM_MBUTTONUP},
    {"WM_MOUSEWHEEL", WM_MOUSEWHEEL},
    {"WM_POWERBROADCAST", WM_POWERBROADCAST},
    {"WM_USER", WM_USER},
    {"WM_APP", WM_APP},
};

const Named kParameters[] = {
    {"SC_CLOSE", SC_CLOSE},       {"SC_NEXTWINDOW", SC_NEXTWINDOW}, {"SC_PREVWINDOW", SC_PREVWINDOW},
    {"SC_KEYMENU", SC_KEYMENU},   {"SC_TASKLIST", SC_TASKLIST},     {"SC_SCREENSAVE", SC_SCREENSAVE},
    {"PWR_OK", PWR_OK},           {"PWR_SUSPENDREQUEST", PWR_SUSPENDREQUEST},
    {"PWR_SUSPENDRESUME", PWR_SUSPENDRESUME}, {"PWR_CRITICALRESUME", PWR_CRITICALRESUME},
};

// Taking the table by reference to array lets N be deduced, so each table can grow without a count
// to keep in step. The scan ignores case and returns the first match.
template <size_t N>
std::optional<uint64_t> Lookup(const Named (&table)[N], const std::string& name) {
  for (const Named& n : table) {
    if (strcasecmp(n.name, name.c_str()) == 0) return n.value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> MessageByName(const std::string& name) {
  if (auto v = Lookup(kMessages, name)) return static_cast<unsigned>(*v);
  return std::nullopt;
}

std::optional<uint64_t> ParameterByName(const std::string& name) { return Lookup(kParameters, name); }

std::optional<uint64_t> ParseNumber(const std::string& text, bool allowNegative) {
  std::string s = text;
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    if (!allowNegative) return std::nullopt;
    negative = true;
    s.erase(0, 1);
  }
  // The sign was taken off above, so a second one ("--5") or a lone "-" ends here. strtoull would
  // itself accept a leading sign or space.
  if (s.empty() || s[0] == '+' || s[0] == '-' || s[0] == ' ') return std::nullopt;
  int base = 10;
  // A bare "0x" is too short for this branch; it stays decimal, and strtoull then stops at the x,
  // which fails the whole-string test.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.erase(0, 2);
  }
  // Without this, "0x-5" would reach strtoull as "-5" and come back negated.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, base);
  if (errno == ERANGE || !end || *end != '\0') return std::nullopt;
  if (negative) {
    // The magnitude may reach 2^63, the lowest signed 64-bit value. "-1" becomes
    // 0xFFFFFFFFFFFFFFFF by the unsigned subtraction below.
    if (v > (1ull << 63)) return std::nullopt;
    return static_cast<uint64_t>(0) - static_cast<uint64_t>(v);
  }
  return static_cast<uint64_t>(v);
}
