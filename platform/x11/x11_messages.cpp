// x11_messages.cpp - messages between processes on one display.
//
// Implements: backend::PostForeignMessage, RegisterMessageName.
// Lacks: sent (synchronous) messages across processes: only posting.
// Needs: the connection (x11_display.cpp).
//
// A posted message is a ClientMessage of type _KERAUNEL_MESSAGE, format 32:
// data[0] the message, data[1..2] wParam (low, high 32 bits), data[3..4]
// lParam (low, high). Sent with an empty event mask, it goes to the client
// that created the window, whoever selected what on it.
//
// Registered message numbers: the root window holds a display-wide table,
// the property _KERAUNEL_MESSAGE_TABLE, a list of atoms (atom name
// "_KERAUNEL_MESSAGE:" + the name in lower case, since Windows compares
// these names without case). A name's number is 0xC000 plus the position of
// the first occurrence of its atom. The list is only ever appended to, one
// atomic request at a time, so a position once taken never changes: every
// process finds the same number for a name and different names never share
// one, without locking the server. Two processes registering a new name at
// once may both append it; the later copy is never used. The table lives as
// long as the server does, like the atoms it names.
#include <X11/Xatom.h>
#include <ctype.h>

#include <string>
#include <unordered_map>

#include "x11_internal.h"

namespace x11 {

bool PostForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd || !Open() || !Ready()) return false;
  Window w = ToWindow(hwnd);
  // Posting to a window that does not exist fails, as on Windows.
  XWindowAttributes a;
  if (!XGetWindowAttributes(S().dpy, w, &a)) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = S().atoms.keraunelMessage;
  ev.xclient.format = 32;
  uint64_t wp = static_cast<uint64_t>(wParam);
  uint64_t lp = static_cast<uint64_t>(lParam);
  ev.xclient.data.l[0] = static_cast<long>(msg);
  ev.xclient.data.l[1] = static_cast<long>(wp & 0xFFFFFFFFu);
  ev.xclient.data.l[2] = static_cast<long>(wp >> 32);
  ev.xclient.data.l[3] = static_cast<long>(lp & 0xFFFFFFFFu);
  ev.xclient.data.l[4] = static_cast<long>(lp >> 32);
  if (!XSendEvent(S().dpy, w, False, NoEventMask, &ev)) return false;
  // A round trip, not a flush: a poster that exits right after a flush
  // (keraunel-msg, a host) can close its connection while the server still
  // holds unread replies for it, and the server may then drop the client
  // before it has carried out the send. Posts between processes are rare.
  XSync(S().dpy, False);
  return !S().lost;
}

namespace {

// The position of the first occurrence of atom in the display's table, or
// -1 when it is not there (or the table cannot be read).
long FirstIndexInTable(Atom atom) {
  State& s = S();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long index = -1;
  if (XGetWindowProperty(s.dpy, s.root, s.atoms.keraunelMessageTable, 0, 0x10000, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && type == XA_ATOM && format == 32) {
    const long* list = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as longs
    for (unsigned long i = 0; i < count; ++i) {
      if (static_cast<Atom>(list[i]) == atom) {
        index = static_cast<long>(i);
        break;
      }
    }
  }
  if (data) XFree(data);
  return index;
}

}  // namespace

UINT RegisterMessageName(const char* name) {
  if (!name || !*name || !Open() || !Ready()) return 0;
  std::string folded;
  for (const char* p = name; *p; ++p) folded += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  static std::unordered_map<std::string, UINT> known;
  if (auto it = known.find(folded); it != known.end()) return it->second;

  State& s = S();
  std::string atomName = "_KERAUNEL_MESSAGE:" + folded;
  Atom atom = XInternAtom(s.dpy, atomName.c_str(), False);
  if (atom == None) return 0;
  long index = FirstIndexInTable(atom);
  if (index < 0) {
    // Appending is one request, so atomic in the server; two processes that
    // append the same name at once both find the first copy afterwards.
    long value = static_cast<long>(atom);
    XChangeProperty(s.dpy, s.root, s.atoms.keraunelMessageTable, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char*>(&value), 1);
    index = FirstIndexInTable(atom);
  }
  constexpr long kMax = 0x4000;  // numbers 0xC000..0xFFFF
  if (index < 0 || index >= kMax) return 0;
  UINT number = 0xC000u + static_cast<UINT>(index);
  known[folded] = number;
  return number;
}

}  // namespace x11
