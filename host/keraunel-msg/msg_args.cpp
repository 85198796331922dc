// msg_args.cpp - keraunel-msg's command line (see msg_args.h).
#include "msg_args.h"

#include "message_names.h"

namespace {

// Reads the command line in two passes: the loop sorts arguments into options and up to three
// positional texts, then the checks after it decide what those texts mean. That order is needed
// because --registered may come after the numbers and changes how many are expected. WPARAM and
// LPARAM go through this function, which tries a known name before a number that may be negative.
std::optional<uint64_t> Parameter(const std::string& text) {
  if (auto v = ParameterByName(text)) return v;
  return ParseNumber(text, true);
}

// Returns false so that a caller can report and leave in one statement.
bool Bad(std::string* problem, std::string* detail, const char* what, const std::string& text = "") {
  *problem = what;
  *detail = text;
  return false;
}

}  // namespace

bool ParseMsgArgs(int argc, char** argv, MsgRequest* out, std::string* problem, std::string* detail) {
  *out = MsgRequest{};
  std::optional<std::string> window;
  std::string positional[3];
  int npos = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::optional<std::string>* slot) -> bool {
      // The next argument is taken whatever it looks like, so "--title --verbose" looks for the
      // title "--verbose". A repeated option overwrites the earlier value.
      if (i + 1 >= argc) return false;
      *slot = argv[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      // Help ends parsing at once: later arguments are not looked at, and the target and message
      // stay unset.
      out->help = true;
      return true;
    } else if (a == "--window") {
      if (!value(&window)) return Bad(problem, detail, "--window needs a handle");
    } else if (a == "--class") {
      if (!value(&out->className)) return Bad(problem, detail, "--class needs a name");
    } else if (a == "--title") {
      if (!value(&out->title)) return Bad(problem, detail, "--title needs a text");
    } else if (a == "--registered") {
      if (!value(&out->registered)) return Bad(problem, detail, "--registered needs a name");
    } else if (a == "--display") {
      if (!value(&out->display)) return Bad(problem, detail, "--display needs a name");
    } else if (a == "--verbose") {
      out->verbose = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // Just a double dash marks an option, so a negative parameter such as "-1" falls through to
      // the positional texts.
      return Bad(problem, detail, "unknown option", a);
    } else {
      if (npos == 3) return Bad(problem, detail, "too many arguments", a);
      positional[npos++] = a;
    }
  }
  if (window && (out->className || out->title))
    return Bad(problem, detail, "give --window or --class/--title, not both");
  if (!window && !out->className && !out->title) return Bad(problem, detail, "no target window");
  bool registered = out->registered.has_value();
  // With --registered the message number comes from the name, so two texts remain instead of
  // three.
  int need = registered ? 2 : 3;
  if (npos != need)
    return Bad(problem, detail, registered ? "expected WPARAM LPARAM after the target" : "expected MESSAGE WPARAM LPARAM");

  // Counting back from need finds the parameters in both forms: indexes 0 and 1 with --registered,
  // 1 and 2 when the message comes first.
  const std::string& wText = positional[need - 2];
  const std::string& lText = positional[need - 1];
  if (!registered) {
    if (auto byName = MessageByName(positional[0])) {
      out->message = *byName;
    } else {
      std::optional<uint64_t> n = ParseNumber(positional[0], false);
      // The range test comes before the cast, which would otherwise cut a 64-bit number down to a
      // different message.
      if (!n || *n > 0xFFFFFFFFu) return Bad(problem, detail, "not a message number or known name", positional[0]);
      out->message = static_cast<uint32_t>(*n);
    }
  } else if (out->registered->empty()) {
    return Bad(problem, detail, "--registered needs a name");
  }
  std::optional<uint64_t> wParam = Parameter(wText), lParam = Parameter(lText);
  if (!wParam) return Bad(problem, detail, "not a WPARAM value", wText);
  if (!lParam) return Bad(problem, detail, "not an LPARAM value", lText);
  out->wParam = *wParam;
  out->lParam = *lParam;
  if (window) {
    std::optional<uint64_t> handle = ParseNumber(*window, false);
    // Zero is refused along with anything over 32 bits, so a window that is set in the request is
    // a usable non-null number.
    if (!handle || *handle == 0 || *handle > 0xFFFFFFFFu) return Bad(problem, detail, "not a window handle", *window);
    out->window = static_cast<uint32_t>(*handle);
  }
  return true;
}
