// dialog.cpp - the dialog manager: DialogBoxParamA, DialogBoxIndirectParamA,
// EndDialog, GetDlgItem, GetDlgCtrlID, Get/SetDlgItemTextA,
// SendDlgItemMessageA, and the modal loop with the dialog keyboard
// interface (Tab, Shift+Tab, Enter, Esc, Space, Alt+mnemonic).
//
// A dialog is built from a standard template (dialog_template.h): a
// top-level "#32770" window whose procedure hands each message to the
// application's DLGPROC first, and one child window per item. Layout is in
// dialog units of the template's font (dialog.h). The owner is disabled
// while the dialog runs. Controls live in dialog_controls.cpp.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "backend.h"
#include "dialog_internal.h"
#include "resources.h"
#include "window_table.h"

namespace core::dlg {
namespace {

// Builds a dialog window and its controls from a parsed template, then runs a nested message loop
// until the dialog is over. Both entry points parse a template into RunModal, whose local Dialog
// record is the shared state: the window procedure, keyboard handling and focus helpers all reach
// it. Keyboard input passes through HandleDialogMessage before normal dispatch, and clicks come
// back to the application as WM_COMMAND. EndDialog only sets fields in the record; RunModal
// notices them, destroys the window and returns the result.
constexpr const char* kDialogClass = "#32770";
constexpr const char* kDefaultFace = "MS Sans Serif";
constexpr int kDefaultPoints = 8;
// An in-memory template's size is not known; no template is near this big.
constexpr size_t kIndirectTemplateBound = 0x10000;

LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Computes a * b / c in 64 bits, so the product cannot overflow, and rounds halves away from zero:
// 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives -3. Template coordinates may be negative, hence the two
// branches. c must be positive.
int MulDivRound(int a, int b, int c) {
  long long p = static_cast<long long>(a) * b;
  long long half = c / 2;
  return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

// The result may point into cls.text, so it is valid only as long as the template item is. Null
// means the item names no class that can be created, which makes RunModal give up on the whole
// dialog.
const char* ClassNameFor(const SzOrOrd& cls) {
  if (cls.kind == SzOrOrd::kOrdinal) {
    switch (cls.ordinal) {
      case kClassButton:
        return "Button";
      case kClassEdit:
        return "Edit";
      case kClassStatic:
        return "Static";
      default:
        return nullptr;  // list boxes, scroll bars, combo boxes: not built
    }
  }
  return cls.kind == SzOrOrd::kString ? cls.text.c_str() : nullptr;
}

// Window class names ignore case, so a template that says "BUTTON" still gets the built-in
// procedure. Null is not yet a failure: RunModal then looks for a class registered under that
// name.
WNDPROC ProcForClass(const char* name) {
  if (strcasecmp(name, "Button") == 0) return ButtonProc;
  if (strcasecmp(name, "Edit") == 0) return EditProc;
  if (strcasecmp(name, "Static") == 0) return StaticProc;
  return nullptr;
}

// A control's own visibility counts: before the dialog is shown (during
// WM_INITDIALOG) its controls are already tab stops.
bool IsTabStop(HWND h) {
  Window* w = FindWindowRecord(h);
  return w && (w->style & WS_TABSTOP) && w->enabled && w->visible;
}

// Tab order is the order of d->controls, which is template order. The list of stops is rebuilt on
// each call because controls can be enabled, disabled, shown or hidden at any time.
void MoveTab(Dialog* d, int direction) {
  std::vector<HWND> stops;
  for (HWND h : d->controls)
    if (IsTabStop(h)) stops.push_back(h);
  if (stops.empty()) return;
  // stops.size() stands for "the focus is on no tab stop"; Tab then goes to the first stop and
  // Shift+Tab to the last.
  size_t at = stops.size();
  for (size_t i = 0; i < stops.size(); ++i)
    if (stops[i] == d->focus) at = i;
  size_t next;
  if (at == stops.size())
    next = direction > 0 ? 0 : stops.size() - 1;
  else
    next = (at + stops.size() + static_cast<size_t>(direction > 0 ? 1 : stops.size() - 1)) % stops.size();
  FocusControl(d, stops[next]);
}

HWND FirstTabStop(Dialog* d) {
  for (HWND h : d->controls)
    if (IsTabStop(h)) return h;
  return nullptr;
}

// Sends the command even when no control has this id; lParam is then null. Esc therefore reaches
// the DLGPROC as IDCANCEL in a dialog without a Cancel button.
void Command(Dialog* d, int id) {
  SendMessageA(d->hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d->hwnd, id)));
}

// The control whose text marks `key` (an upper-case letter or digit) with
// '&': a button is clicked; a static label moves the focus to the next tab
// stop after it, as labels of edit fields do.
bool Mnemonic(Dialog* d, int key) {
  for (size_t i = 0; i < d->controls.size(); ++i) {
    Control* c = ControlOf(d->controls[i]);
    // The text of an edit field is content, so an '&' in it marks nothing. The same goes for
    // labels with SS_NOPREFIX and for icons.
    if (c == nullptr || c->kind == Control::kEdit) continue;
    if (c->kind == Control::kStatic && ((c->style & SS_NOPREFIX) || (c->style & SS_TYPEMASK) == SS_ICON)) continue;
    int at = -1;
    std::string plain = StripMnemonic(c->text, &at);
    if (at < 0 || toupper(static_cast<unsigned char>(plain[static_cast<size_t>(at)])) != key) continue;
    // A disabled control still uses up its key: the search stops here, and no later control with
    // the same letter is tried.
    if (!IsWindowEnabled(c->hwnd)) return true;
    if (c->kind == Control::kButton) {
      ClickControl(d->hwnd, c->hwnd);
      return true;
    }
    for (size_t k = i + 1; k < d->controls.size(); ++k) {
      if (IsTabStop(d->controls[k])) {
        FocusControl(d, d->controls[k]);
        return true;
      }
    }
    return true;
  }
  return false;
}

// The virtual-key codes of letters and digits equal their upper-case ASCII codes, so Mnemonic can
// compare wParam with a character directly.
bool IsMnemonicKey(WPARAM vk) { return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'); }

// The dialog keyboard interface; true when the message was handled here.
bool HandleDialogMessage(Dialog* d, MSG* m) {
  // The modal loop reads messages for the whole thread, so those of other windows come through
  // here too and must be left alone.
  if (m->hwnd == nullptr || !IsSelfOrDescendant(m->hwnd, d->hwnd)) return false;
  Control* focus = ControlOf(d->focus);
  bool editFocused = focus != nullptr && focus->kind == Control::kEdit;
  switch (m->message) {
    case WM_KEYDOWN:
      switch (m->wParam) {
        case VK_SHIFT:
          d->shiftDown = true;
          return false;
        case VK_TAB:
          MoveTab(d, d->shiftDown ? -1 : 1);
          return true;
        case VK_RETURN: {
          // Enter presses the default button whichever control has the focus, and sends IDOK when
          // the dialog has no default button.
          LRESULT def = SendMessageA(d->hwnd, DM_GETDEFID, 0, 0);
          Command(d, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
          return true;
        }
        case VK_ESCAPE:
          Command(d, IDCANCEL);
          return true;
        case VK_SPACE:
          if (focus != nullptr && focus->kind == Control::kButton) {
            // Space only shows the button as pressed; the click is sent on release. spaceDown ties
            // the two together, so a release that arrives after the focus has moved to another
            // button does not click that one.
            focus->spaceDown = focus->pressed = true;
            InvalidateRect(focus->hwnd, nullptr, TRUE);
            return true;
          }
          break;
        default:
          if (!editFocused && IsMnemonicKey(m->wParam)) {
            Mnemonic(d, static_cast<int>(m->wParam));
            return true;
          }
          break;
      }
      return false;  // the core already routes keys to the focus window
    case WM_KEYUP:
      if (m->wParam == VK_SHIFT) d->shiftDown = false;
      if (m->wParam == VK_SPACE && focus != nullptr && focus->kind == Control::kButton && focus->spaceDown) {
        // The state is reset before the click because ClickControl runs application code, which
        // may destroy the control; focus is not used after it.
        focus->spaceDown = focus->pressed = false;
        InvalidateRect(focus->hwnd, nullptr, TRUE);
        ClickControl(d->hwnd, focus->hwnd);
        return true;
      }
      return false;
    case WM_SYSKEYDOWN:
      if (m->wParam == VK_SHIFT) d->shiftDown = true;
      if (IsMnemonicKey(m->wParam)) {
        Mnemonic(d, static_cast<int>(m->wParam));
        return true;
      }
      return false;  // DefWindowProcA: Alt+F4 becomes WM_CLOSE, then IDCANCEL
    case WM_SYSKEYUP:
      if (m->wParam == VK_SHIFT) d->shiftDown = false;
      return false;
    case WM_SYSCHAR:
      return true;  // mnemonics were handled at the key press
    case WM_CHAR:
      if (!editFocused) return true;  // letters typed on buttons are mnemonics
      // Retargets the message at the control that the dialog regards as focused; returning false
      // makes the loop dispatch the changed message.
      m->hwnd = d->focus;
      return false;
    default:
      return false;
  }
}

// The first step ties window and record together: RunModal passes its Dialog as the creation
// parameter and WM_CREATE stores it in the window's user field, where DialogOf finds it. Later
// messages go to the DLGPROC first, and the switch below supplies the defaults for what it does
// not handle.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    Dialog* created = static_cast<Dialog*>(cs->lpCreateParams);
    Window* w = FindWindowRecord(hwnd);
    if (created == nullptr || w == nullptr) return -1;
    created->hwnd = hwnd;
    w->user = created;
    return 0;
  }
  Dialog* d = DialogOf(hwnd);
  if (d != nullptr && d->proc != nullptr) {
    INT_PTR handled = d->proc(hwnd, msg, wParam, lParam);
    // The procedure's own answer is the result only for these; otherwise
    // TRUE means "handled" and the result is 0.
    if (handled) return msg == WM_INITDIALOG || msg == WM_CTLCOLORSTATIC ? handled : 0;
    d = DialogOf(hwnd);  // the procedure may have destroyed the dialog
  }
  switch (msg) {
    case WM_ERASEBKGND:
      return EraseToFace(hwnd);
    case WM_CLOSE:
      // The close box or Alt+F4: a dialog cancels instead of being destroyed.
      if (d != nullptr) Command(d, IDCANCEL);
      return 0;
    case DM_GETDEFID:
      if (d != nullptr) {
        for (HWND h : d->controls) {
          Control* c = ControlOf(h);
          // The low four bits of a button's style hold its type, so they are compared as a number,
          // not tested as flags. The first default button in template order wins.
          if (c && c->kind == Control::kButton && (c->style & 0x0F) == BS_DEFPUSHBUTTON)
            return MAKELONG(c->id, DC_HASDEFID);
        }
      }
      return 0;
    case WM_SETFOCUS:
      // The dialog itself never keeps the focus: it goes to its control.
      if (d != nullptr) {
        HWND target = d->focus && IsWindow(d->focus) ? d->focus : FirstTabStop(d);
        if (target) FocusControl(d, target);
      }
      return 0;
    case WM_DESTROY:
      // Reached only if the DLGPROC did not claim WM_DESTROY, so the modal loop tests IsWindow as
      // well as this flag.
      if (d != nullptr) d->destroyed = true;
      return 0;
    case WM_NCDESTROY: {
      // The Dialog lives on RunModal's stack, so the window must not keep a pointer to it; from
      // here on DialogOf returns null.
      if (Window* w = FindWindowRecord(hwnd)) w->user = nullptr;
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

HWND OwnerTopLevel(HWND parent) {
  if (FindWindowRecord(parent)) return TopLevelOf(parent);
  // A foreign window: climb to its top-level window.
  HWND top = parent;
  // The limit of 64 levels guarantees an end even if the foreign window tree changes during the
  // climb.
  for (int depth = 0; depth < 64; ++depth) {
    HWND up = GetParent(top);
    if (up == nullptr) break;
    top = up;
  }
  return top;
}

}  // namespace

Dialog* DialogOf(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  // The user field holds a Dialog only when the window runs this procedure. The class name would
  // not do as a test, because a template may name its own window class.
  if (w == nullptr || w->proc != DialogWindowProc) return nullptr;
  return static_cast<Dialog*>(w->user);
}

void EnsureClasses() {
  struct Def {
    const char* name;
    WNDPROC proc;
  };
  static const Def defs[] = {
      {kDialogClass, DialogWindowProc}, {"Button", ButtonProc}, {"Static", StaticProc}, {"Edit", EditProc}};
  for (const Def& def : defs) {
    // Runs for every dialog, so classes that already exist are skipped, including any the program
    // registered itself under one of these names.
    if (FindWindowClass(def.name)) continue;
    WNDCLASSA wc{};
    wc.lpfnWndProc = def.proc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = def.name;
    RegisterClassA(&wc);
  }
}

// d->focus is updated before SetFocus, so handlers that run inside that call already see the new
// control. Both the old and the new control are repainted, since either may look different with
// the focus.
void FocusControl(Dialog* d, HWND control) {
  HWND old = d->focus;
  d->focus = control;
  if (GetFocus() != control) SetFocus(control);
  if (old && old != control && IsWindow(old)) InvalidateRect(old, nullptr, TRUE);
  if (control && IsWindow(control)) InvalidateRect(control, nullptr, TRUE);
}

void ClickControl(HWND dialog, HWND control) {
  Control* c = ControlOf(control);
  if (c == nullptr) return;
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(c->id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

int ScaleForDpi(int length, int dpi) { return MulDivRound(length, dpi, 96); }

// Rounds to whole pixels at 96 dpi first and scales after that: 8 points become 11 pixels, then 17
// at 144 dpi, where a single conversion would give 16.
int PointsToPixels(int points, int dpi) { return ScaleForDpi(MulDivRound(points, 96, 72), dpi); }

BaseUnits BaseUnitsOf(void* font) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  BaseUnits u;
  if (font == nullptr) return u;
  int width = backend::NativeTextWidth(font, kAlphabet, 52);
  // Average width of the 52 letters, rounded to the nearest pixel: a total of 312 gives 312 / 26 =
  // 12, then (12 + 1) / 2 = 6.
  u.x = (width / 26 + 1) / 2;
  u.y = backend::NativeFontMetrics(font).height;
  return u;
}

// Away from 96 dpi, the base units are measured on a second font opened at its 96 dpi size and
// then scaled. The layout thus keeps its 96 dpi proportions instead of following the rounding of
// the larger font's widths. If that reference font cannot be opened, the drawing font is measured.
// The caller must close the returned font.
DialogFont OpenDialogFont(const char* face, int points) {
  DialogFont f;
  f.dpi = backend::DisplayDpi();
  f.pixels = PointsToPixels(points, f.dpi);
  f.font = backend::OpenNativeFont(face, f.pixels, false);
  if (f.font == nullptr || f.dpi == 96) {
    f.units = BaseUnitsOf(f.font);
    return f;
  }
  void* reference = backend::OpenNativeFont(face, PointsToPixels(points, 96), false);
  if (reference == nullptr) {
    f.units = BaseUnitsOf(f.font);
    return f;
  }
  BaseUnits u = BaseUnitsOf(reference);
  backend::CloseNativeFont(reference);
  f.units.x = ScaleForDpi(u.x, f.dpi);
  f.units.y = ScaleForDpi(u.y, f.dpi);
  return f;
}

// A horizontal unit is a quarter of u.x and a vertical one an eighth of u.y: with u.x = 6, a width
// of 50 units is 75 pixels. The size is rounded separately from the position, so items with equal
// sizes in the template stay equal in pixels wherever they stand.
RECT DialogRectToPixels(BaseUnits u, int x, int y, int cx, int cy) {
  RECT rc;
  rc.left = MulDivRound(x, u.x, 4);
  rc.top = MulDivRound(y, u.y, 8);
  rc.right = rc.left + MulDivRound(cx, u.x, 4);
  rc.bottom = rc.top + MulDivRound(cy, u.y, 8);
  return rc;
}

// Returns 0 for an invalid parent, -1 when the dialog cannot be built or goes away without
// EndDialog, and otherwise the value given to EndDialog. Each return after the font has been
// opened must close it.
INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param) {
  HWND owner = nullptr;
  if (parent != nullptr) {
    if (!IsWindow(parent)) return 0;
    owner = OwnerTopLevel(parent);
  }
  EnsureClasses();
  // Each call has its own record, so a DLGPROC can open another dialog from inside this one.
  Dialog d;
  d.owner = owner;
  d.instance = instance;
  d.fontFace = t.hasFont && !t.faceName.empty() ? t.faceName : kDefaultFace;
  DialogFont font = OpenDialogFont(d.fontFace.c_str(), t.hasFont && t.pointSize ? t.pointSize : kDefaultPoints);
  if (font.font == nullptr) return -1;  // no display
  d.font = font.font;
  d.fontPixels = font.pixels;
  d.dpi = font.dpi;
  d.units = font.units;

  RECT px = DialogRectToPixels(d.units, t.x, t.y, t.cx, t.cy);
  int width = px.right - px.left, height = px.bottom - px.top;
  int x = px.left, y = px.top;
  if (t.style & DS_CENTER) {
    RECT screen = backend::ScreenRect();
    x = screen.left + (screen.right - screen.left - width) / 2;
    y = screen.top + (screen.bottom - screen.top - height) / 2;
  } else if (owner != nullptr) {
    RECT orc;
    if (backend::NativeScreenRect(owner, &orc)) {
      x += orc.left;
      y += orc.top;
    }
  }
  // WS_VISIBLE is removed so the window stays hidden until WM_INITDIALOG has been answered, and
  // WS_CHILD because a dialog is always top-level here.
  DWORD style = (t.style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
  const char* cls = t.windowClass.kind == SzOrOrd::kString ? t.windowClass.text.c_str() : kDialogClass;
  HWND hwnd = CreateWindowWithProc(DialogWindowProc, t.exStyle, cls, t.caption.c_str(), style, x, y, width, height,
                                   nullptr, nullptr, instance, &d);
  if (hwnd == nullptr) {
    backend::CloseNativeFont(d.font);
    return -1;
  }

  bool failed = false;
  for (const DialogItem& item : t.items) {
    const char* name = ClassNameFor(item.windowClass);
    WNDPROC cproc = name ? ProcForClass(name) : nullptr;
    if (name == nullptr || (cproc == nullptr && !FindWindowClass(name))) {
      failed = true;  // a control class this platform does not have
      break;
    }
    std::string title;
    if (item.title.kind == SzOrOrd::kString) title = item.title.text;
    // A numeric title is passed on in the "#number" form Windows uses for resource ids, so 101
    // becomes "#101".
    if (item.title.kind == SzOrOrd::kOrdinal) title = "#" + std::to_string(item.title.ordinal);
    RECT rc = DialogRectToPixels(d.units, item.x, item.y, item.cx, item.cy);
    DWORD cstyle = (item.style | WS_CHILD) & ~static_cast<DWORD>(WS_POPUP);
    // For a child window the menu argument carries the control id; GetDlgItem and GetDlgCtrlID
    // read it back from the window's menu field.
    HMENU id = reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id));
    LPVOID data = item.creationData.empty() ? nullptr : const_cast<BYTE*>(item.creationData.data());
    HWND child = cproc ? CreateWindowWithProc(cproc, item.exStyle, name, title.c_str(), cstyle, rc.left, rc.top,
                                              rc.right - rc.left, rc.bottom - rc.top, hwnd, id, instance, data)
                       : CreateWindowExA(item.exStyle, name, title.c_str(), cstyle, rc.left, rc.top,
                                         rc.right - rc.left, rc.bottom - rc.top, hwnd, id, instance, data);
    // Creating a control of a class registered by the program runs that program's code, which may
    // destroy the dialog, so the dialog window is checked as well.
    if (child == nullptr || !IsWindow(hwnd)) {
      failed = true;
      break;
    }
    d.controls.push_back(child);
    // An icon control takes the size of its icon, scaled for the display,
    // plus its sunken edge.
    Control* c = ControlOf(child);
    if (c && c->kind == Control::kStatic && (c->style & SS_TYPEMASK) == SS_ICON) {
      if (const res::IconImage* img = res::IconFromHandle(c->icon)) {
        int edge = (c->style & SS_SUNKEN) ? 2 : 0;
        MoveWindow(child, rc.left, rc.top, ScaleForDpi(img->width, d.dpi) + edge,
                   ScaleForDpi(img->height, d.dpi) + edge, FALSE);
      }
    }
  }
  if (failed) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    backend::CloseNativeFont(d.font);
    return -1;
  }

  // Set only once all controls exist. Messages sent during construction, or while a failed dialog
  // is torn down, therefore never reach the DLGPROC.
  d.proc = proc;
  HWND first = FirstTabStop(&d);
  // A nonzero answer asks for the default focus. The handler may have destroyed that control
  // meanwhile, hence the IsWindow test.
  if (SendMessageA(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(first)) {
    FocusControl(&d, first);
  } else if (ControlOf(GetFocus()) != nullptr && IsSelfOrDescendant(GetFocus(), hwnd)) {
    d.focus = GetFocus();  // the procedure chose the focus itself
  }

  bool ownerDisabled = false;
  // A DLGPROC may call EndDialog during WM_INITDIALOG; the dialog is then never shown, the loop
  // does not run, and the result is still returned.
  if (!d.ended && IsWindow(hwnd)) {
    // Only an enabled window of this process is disabled. ownerDisabled records that, so a dialog
    // whose owner was already disabled does not enable it on the way out.
    if (owner != nullptr && FindWindowRecord(owner) && IsWindowEnabled(owner)) {
      EnableWindow(owner, FALSE);
      ownerDisabled = true;
    }
    backend::SetNativeDialogFrame(hwnd, owner);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
    if (d.focus && IsWindow(d.focus)) SetFocus(d.focus);
    UpdateWindow(hwnd);
  }

  bool quit = false;
  int quitCode = 0;
  while (!d.ended && !d.destroyed && IsWindow(hwnd)) {
    MSG m;
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got <= 0) {
      quit = got == 0 && m.message == WM_QUIT;
      quitCode = static_cast<int>(m.wParam);
      break;
    }
    if (!HandleDialogMessage(&d, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }

  if (ownerDisabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  // Copied before DestroyWindow, which can call the DLGPROC again; an EndDialog made from there no
  // longer changes the outcome.
  bool ended = d.ended;
  INT_PTR result = d.result;
  if (IsWindow(hwnd) && !d.destroyed) DestroyWindow(hwnd);
  backend::CloseNativeFont(d.font);
  if (ownerDisabled && IsWindow(owner)) SetForegroundWindow(owner);
  // A quit message ends the dialog and is kept for the caller's loop.
  if (quit) PostQuitMessage(quitCode);
  return ended ? result : -1;
}

}  // namespace core::dlg

using namespace core::dlg;

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  // Checked before the template, so an invalid parent gives 0 even when the template is missing
  // too.
  if (hWndParent != nullptr && !IsWindow(hWndParent)) return 0;
  const core::res::Resource* r = core::res::ProgramResources().Find(RT_DIALOG, lpTemplateName);
  if (r == nullptr) return -1;
  DialogTemplate t;
  if (!ParseDialogTemplate(r->data, r->size, &t)) return -1;
  return RunModal(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  if (hWndParent != nullptr && !IsWindow(hWndParent)) return 0;
  if (hDialogTemplate == nullptr) return -1;
  DialogTemplate t;
  if (!ParseDialogTemplate(reinterpret_cast<const BYTE*>(hDialogTemplate), kIndirectTemplateBound, &t)) return -1;
  return RunModal(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

// Leaves the window alive, so the DLGPROC can still read its controls after this call. If it is
// called again before the loop checks, the last result counts.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  Dialog* d = DialogOf(hDlg);
  if (d == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  d->result = nResult;
  d->ended = true;
  return TRUE;
}

// Ids are compared by their low 16 bits, the part WM_COMMAND can carry, so -1 finds a control
// whose template id is 65535. Of several children with the same id the first is returned.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  for (HWND child : core::ChildWindows(hDlg)) {
    core::Window* w = core::FindWindowRecord(child);
    if (w && static_cast<WORD>(reinterpret_cast<ULONG_PTR>(w->menu)) == static_cast<WORD>(nIDDlgItem)) return child;
  }
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
  core::Window* w = core::FindWindowRecord(hWnd);
  // In a window that is not a child the same field holds a menu, not an id.
  if (w == nullptr || !(w->style & WS_CHILD)) return 0;
  return static_cast<int>(reinterpret_cast<ULONG_PTR>(w->menu));
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SendMessageA(item, Msg, wParam, lParam) : 0;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  if (lpString == nullptr || cchMax <= 0) return 0;
  // Terminated before the lookup, so the caller has a valid empty string even when the control
  // does not exist.
  lpString[0] = 0;
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (item == nullptr) return 0;
  return static_cast<UINT>(SendMessageA(item, WM_GETTEXT, static_cast<WPARAM>(cchMax), reinterpret_cast<LPARAM>(lpString)));
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (item == nullptr) return FALSE;
  return SendMessageA(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

}  // extern "C"
