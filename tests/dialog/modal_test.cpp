// The dialog manager on the headless backend: the configuration dialog's
// keyboard and mouse paths, tab order, focus from WM_INITDIALOG, EndDialog,
// the owner, failures, the edit control and the message box.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "dialog_internal.h"
#include "headless.h"
#include "headless_text.h"
#include "resources.h"

namespace {

// Drives modal dialogs and message boxes by scripted input and checks what they returned, sent and
// drew. The calls under test block until the dialog ends, so input is queued beforehand or from
// WM_INITDIALOG with a delay, and each script has to finish by closing the dialog. TestProc
// records what it receives in the DialogRun that the global run points to, and the Dialogs fixture
// renews that record and the headless backend. Windows are gone once the call returns, so
// rectangles are copied while the dialog is up, whereas drawn texts and images are read later too.
// The last tests call the text helpers directly.
HINSTANCE Program() { return GetModuleHandleA(nullptr); }

// What the dialog procedure saw, and what the test does when it starts.
struct DialogRun {
  HWND dialog = nullptr;
  std::vector<WPARAM> commands;     // WM_COMMAND wParam
  // Filled together with commands, so equal indexes belong to the same message.
  std::vector<LPARAM> commandFrom;  // WM_COMMAND lParam
  LPARAM initParam = 0;
  HWND initFocusArg = nullptr;
  // What WM_INITDIALOG returns: TRUE lets the dialog manager set the focus, FALSE keeps the focus
  // the procedure chose.
  BOOL initResult = TRUE;
  // Runs inside WM_INITDIALOG, before the dialog is shown. Input queued here is handled once the
  // dialog's message loop runs.
  std::function<void(HWND)> onInit;
  // Like the configuration dialog: IDOK and 1019 end it with 42.
  bool endsOnOkOrExit = true;
};
// A dialog procedure is a plain function with no place for a test's context, so it reaches the
// record through this pointer. It is set by SetUp and null between tests.
DialogRun* run = nullptr;

INT_PTR CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      // Stored before onInit runs, and still null afterwards if the procedure was never called,
      // which the failure tests rely on.
      run->dialog = hwnd;
      run->initParam = lParam;
      run->initFocusArg = reinterpret_cast<HWND>(wParam);
      if (run->onInit) run->onInit(hwnd);
      return run->initResult;
    case WM_COMMAND:
      run->commands.push_back(wParam);
      run->commandFrom.push_back(lParam);
      // 42 is an arbitrary value, distinct from the failure results 0 and -1, so a test can tell
      // that the dialog ended by this path.
      if (run->endsOnOkOrExit && (LOWORD(wParam) == IDOK || LOWORD(wParam) == 1019)) EndDialog(hwnd, 42);
      return TRUE;
    default:
      return FALSE;
  }
}

// Gives every test a reset backend, an empty drawing log and a new DialogRun. Table tests call
// SetUp() again for each row, because the framework runs it only once per test; they must set
// onInit after that call, since it replaces the whole record.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    headless::ClearDrawn();
    state = DialogRun();
    run = &state;
  }
  void TearDown() override { run = nullptr; }
  // Blocks until the dialog ends and returns the EndDialog value, or the failure value if the
  // dialog could not run.
  INT_PTR ShowConfig(HWND owner = nullptr, LPARAM param = 0) {
    return DialogBoxParamA(Program(), MAKEINTRESOURCEA(2003), owner, TestProc, param);
  }
  DialogRun state;
};

// Keys and clicks through the backend, as a user would give them.
void Key(HWND h, WPARAM vk, uint64_t delay, const char* text = nullptr) {
  headless::KeyDown(h, vk, text, delay);
  headless::KeyUp(h, vk, delay);
}
void AltKey(HWND h, WPARAM vk, uint64_t delay) {
  // Bit 29 of lParam is the context code, which Windows sets while Alt is held.
  headless::Input(h, WM_SYSKEYDOWN, vk, 1 << 29, delay);
  headless::Input(h, WM_SYSKEYUP, vk, 1 << 29, delay);
}

HWND ExitButton(HWND dialog) { return GetDlgItem(dialog, 1019); }

TEST_F(Dialogs, ConfigDialogKeyboardAndMouseTable) {
  struct Case {
    const char* what;
    std::function<void(HWND)> script;
    std::vector<WORD> ids;  // WM_COMMAND identifiers, in order
  };
  // Rows whose first input should leave the dialog open end with Enter. It closes the dialog, and
  // its IDOK in the expected list shows that nothing else was sent in between. Exit has the focus
  // at the start, so Space yields 1019, while Enter yields IDOK.
  const std::vector<Case> cases = {
      {"Enter sends IDOK", [](HWND d) { Key(d, VK_RETURN, 10); }, {IDOK}},
      {"Esc sends IDCANCEL and leaves it open",
       [](HWND d) {
         Key(d, VK_ESCAPE, 10);
         Key(d, VK_RETURN, 20);
       },
       {IDCANCEL, IDOK}},
      {"Alt+X clicks Exit", [](HWND d) { AltKey(d, 'X', 10); }, {1019}},
      {"plain X on the focused button clicks Exit", [](HWND d) { Key(d, 'X', 10, "x"); }, {1019}},
      {"a letter that is no mnemonic does nothing",
       [](HWND d) {
         // The mnemonic of Exit is its x, so neither a plain Q nor Alt with its first letter E may
         // click it.
         Key(d, 'Q', 10, "q");
         AltKey(d, 'E', 20);
         Key(d, VK_RETURN, 30);
       },
       {IDOK}},
      {"Space clicks the focused button", [](HWND d) { Key(d, VK_SPACE, 10, " "); }, {1019}},
      {"click inside Exit",
       [](HWND d) {
         headless::MouseButton(ExitButton(d), WM_LBUTTONDOWN, 5, 5, 10);
         headless::MouseButton(ExitButton(d), WM_LBUTTONUP, 6, 6, 20);
       },
       {1019}},
      {"press inside, release outside: no click",
       [](HWND d) {
         headless::MouseButton(ExitButton(d), WM_LBUTTONDOWN, 5, 5, 10);
         // A negative x lies left of the button. The release still goes to the button that took
         // the press, which must then drop the click.
         headless::MouseButton(ExitButton(d), WM_LBUTTONUP, -30, 5, 20);
         Key(d, VK_RETURN, 30);
       },
       {IDOK}},
      {"Alt+F4 becomes IDCANCEL, not a close",
       [](HWND d) {
         // Sent as a system key without a release; the press alone has to produce the IDCANCEL.
         headless::Input(d, WM_SYSKEYDOWN, VK_F4, 1 << 29, 10);
         Key(d, VK_RETURN, 20);
       },
       {IDCANCEL, IDOK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the commands and drawings of the previous row, which would otherwise add to this
    // one's.
    SetUp();
    state.onInit = c.script;
    EXPECT_EQ(ShowConfig(), 42);
    std::vector<WORD> ids;
    for (WPARAM w : state.commands) ids.push_back(LOWORD(w));
    EXPECT_EQ(ids, c.ids);
    // Commands that came from keys carry the same zero notification code as a real button click.
    for (WPARAM w : state.commands) EXPECT_EQ(HIWORD(w), BN_CLICKED);
    EXPECT_FALSE(IsWindow(state.dialog));  // destroyed when it ended
  }
}

TEST_F(Dialogs, ButtonClickCarriesTheButtonHandle) {
  HWND exit = nullptr;
  state.onInit = [&](HWND d) {
    // Looked up while the dialog exists. After the call the handle is only compared as a value, as
    // its window is destroyed by then.
    exit = ExitButton(d);
    Key(d, VK_SPACE, 10, " ");
  };
  EXPECT_EQ(ShowConfig(), 42);
  ASSERT_EQ(state.commandFrom.size(), 1u);
  EXPECT_EQ(reinterpret_cast<HWND>(state.commandFrom[0]), exit);
}

TEST_F(Dialogs, ConfigDialogLayoutInDialogUnits) {
  // Headless metrics: 6 x 13 pixel base units, a 1024 x 768 screen.
  RECT dialogRect{}, exitRect{}, iconRect{};
  std::string title;
  bool visible = false;
  HWND icon = nullptr;
  state.onInit = [&](HWND d) {
    // Delayed because the dialog is neither visible nor painted during WM_INITDIALOG. The handle d
    // is captured by copy, since the parameter no longer exists when this runs.
    headless::Schedule(10, [&, d] {
      headless::NativeWindow w;
      ASSERT_TRUE(headless::GetNativeWindow(d, &w));
      dialogRect = w.rect;
      title = w.title;
      visible = w.visible;
      ASSERT_TRUE(headless::GetNativeWindow(ExitButton(d), &w));
      exitRect = w.rect;
      for (HWND h : {GetDlgItem(d, 0xFFFF)}) (void)h;
      icon = nullptr;
      // The icon control is found by what it drew: the window of the last image in the log.
      for (const auto& img : headless::DrawnImages()) icon = img.hwnd;
      if (icon) {
        ASSERT_TRUE(headless::GetNativeWindow(icon, &w));
        iconRect = w.rect;
      }
      Key(d, VK_RETURN, 0);
    });
  };
  EXPECT_EQ(ShowConfig(), 42);
  EXPECT_EQ(title, "Configure Screen Saver");
  EXPECT_TRUE(visible);
  // 255 x 85 units: 383 x 138 pixels, centred.
  EXPECT_EQ(dialogRect.right - dialogRect.left, 383);
  EXPECT_EQ(dialogRect.bottom - dialogRect.top, 138);
  EXPECT_EQ(dialogRect.left, (1024 - 383) / 2);
  EXPECT_EQ(dialogRect.top, (768 - 138) / 2);
  // The Exit button at 181, 68, 72 x 14 units.
  EXPECT_EQ(exitRect.left, 272);
  EXPECT_EQ(exitRect.top, 111);
  EXPECT_EQ(exitRect.right - exitRect.left, 108);
  EXPECT_EQ(exitRect.bottom - exitRect.top, 23);
  // The icon control takes its icon's size plus the sunken edge, at 8, 7.
  ASSERT_NE(icon, nullptr);
  // 8 * 6 / 4 = 12 and 7 * 13 / 8 = 11.4, so 11. The size does not come from dialog units: it is
  // 32 pixels of icon plus one pixel of edge on each side.
  EXPECT_EQ(iconRect.left, 12);
  EXPECT_EQ(iconRect.top, 11);
  EXPECT_EQ(iconRect.right - iconRect.left, 34);
  EXPECT_EQ(iconRect.bottom - iconRect.top, 34);
  // No close box: the frame was asked for, without an owner.
  ASSERT_FALSE(headless::DialogFrames().empty());
  EXPECT_EQ(headless::DialogFrames().back().owner, nullptr);
}

// What one run of a dialog showed: its size, its controls' rectangles in
// creation order (relative to the dialog), the font sizes its texts were
// drawn in and the last image it drew.
struct Shown {
  int width = 0, height = 0;
  std::vector<RECT> controls;
  std::vector<int> textPixels;
  // Stays empty, with zero width, if the dialog drew no image.
  headless::DrawnImage image{};
};

// Must be called while the dialog is up. A dialog that no longer exists gives a zero size and no
// controls, which the comparisons then report.
Shown TakeShown(HWND d) {
  Shown s;
  headless::NativeWindow w;
  if (headless::GetNativeWindow(d, &w)) {
    s.width = w.rect.right - w.rect.left;
    s.height = w.rect.bottom - w.rect.top;
  }
  for (HWND h : headless::NativeWindows())
    if (GetParent(h) == d && headless::GetNativeWindow(h, &w)) s.controls.push_back(w.rect);
  // The log covers everything drawn since it was last cleared, so a repainted control adds its
  // sizes again.
  for (const auto& t : headless::DrawnTexts()) s.textPixels.push_back(t.pixels);
  if (!headless::DrawnImages().empty()) s.image = headless::DrawnImages().back();
  return s;
}

// Every length at 192 dpi is twice the one at 96, give or take the one pixel
// that rounding each to the nearest pixel may move it.
void ExpectTwice(const char* what, int at96, int at192) {
  // For example, a width of 383 at 96 dpi doubles to 766, while 255 units at 192 dpi are exactly
  // 765, one pixel apart.
  EXPECT_LE(std::abs(at192 - 2 * at96), 1) << what << ": " << at96 << " at 96 dpi, " << at192 << " at 192";
}
// Compares width and height rather than right and bottom, which would add the rounding of the
// position to that of the size.
void ExpectRectTwice(const RECT& at96, const RECT& at192) {
  ExpectTwice("left", at96.left, at192.left);
  ExpectTwice("top", at96.top, at192.top);
  ExpectTwice("width", at96.right - at96.left, at192.right - at192.left);
  ExpectTwice("height", at96.bottom - at96.top, at192.bottom - at192.top);
}

// Runs show() once at 96 dpi and once at 192, each after reset(); show keeps
// what it saw in *seen.
std::map<int, Shown> AtBothDpis(const std::function<void()>& reset, const std::function<void(Shown* seen)>& show);

TEST_F(Dialogs, ConfigDialogAt192DpiIsItsLayoutAt96TwiceAsLarge) {
  // The fixture's SetUp serves as the reset, so the second run does not see the first one's texts
  // and images.
  std::map<int, Shown> shown = AtBothDpis([this] { SetUp(); },
                                          [this](Shown* seen) {
                                            state.onInit = [seen](HWND d) {
                                              headless::Schedule(10, [seen, d] {
                                                *seen = TakeShown(d);
                                                Key(d, VK_RETURN, 0);
                                              });
                                            };
                                            EXPECT_EQ(ShowConfig(), 42);
                                          });
  const Shown& a = shown[96];
  const Shown& b = shown[192];
  // 255 x 85 units with 6 x 13 base units at 96 dpi, 12 x 26 at 192.
  EXPECT_EQ(a.width, 383);
  EXPECT_EQ(a.height, 138);
  EXPECT_EQ(b.width, 765);
  EXPECT_EQ(b.height, 276);
  // The controls are paired by index below, so both runs must have created the same number.
  ASSERT_EQ(a.controls.size(), 5u);
  ASSERT_EQ(b.controls.size(), 5u);
  for (size_t i = 0; i < a.controls.size(); ++i) {
    SCOPED_TRACE(i);
    const RECT& r = a.controls[i];
    const RECT& q = b.controls[i];
    if (i == 1) {
      // The icon control: the icon doubles, its one-pixel sunken edge stays.
      ExpectTwice("left", r.left, q.left);
      ExpectTwice("top", r.top, q.top);
      // Checked exactly, because the fixed edge breaks the doubling: twice 34 is 68, two pixels
      // more than the 66 expected here and outside what ExpectTwice allows.
      EXPECT_EQ(r.right - r.left, 32 + 2);
      EXPECT_EQ(q.right - q.left, 64 + 2);
      EXPECT_EQ(q.bottom - q.top, 64 + 2);
      continue;
    }
    ExpectRectTwice(r, q);
  }
  // Text in the 8-point font: 11 pixels, 22 at 192 dpi (a control whose text
  // would be clipped draws it up to a quarter smaller).
  ASSERT_FALSE(b.textPixels.empty());
  // The largest size is the dialog font's own, since fitting a text to its control only ever makes
  // it smaller.
  EXPECT_EQ(*std::max_element(a.textPixels.begin(), a.textPixels.end()), 11);
  EXPECT_EQ(*std::max_element(b.textPixels.begin(), b.textPixels.end()), 22);
  EXPECT_GE(*std::min_element(b.textPixels.begin(), b.textPixels.end()), 22 * 3 / 4);
  // The icon drawn at 64 x 64, every pixel of the 32 x 32 image a 2 x 2 square.
  ASSERT_EQ(a.image.width, 32);
  ASSERT_EQ(b.image.width, 64);
  ASSERT_EQ(b.image.height, 64);
  EXPECT_EQ(b.image.x, 1);  // inside the sunken edge
  // Halving row and column finds the source pixel: row 5, column 7 must equal row 2, column 3,
  // which is index 2 * 32 + 3 = 67.
  for (int row = 0; row < 64; ++row)
    for (int col = 0; col < 64; ++col)
      ASSERT_EQ(b.image.argb[static_cast<size_t>(row * 64 + col)], a.image.argb[static_cast<size_t>((row / 2) * 32 + col / 2)])
          << row << "," << col;
}

TEST_F(Dialogs, MessageBoxAt192DpiIsTwiceItsSizeAt96) {
  std::map<int, Shown> shown = AtBothDpis([this] { SetUp(); }, [](Shown* seen) {
    headless::Schedule(10, [seen] {
      // MessageBoxA gives out no handle, so the box is found as the parent of its focused button.
      // The callback is queued before the call because the call blocks.
      HWND box = GetParent(GetFocus());
      *seen = TakeShown(box);
      Key(box, VK_RETURN, 0);
    });
    EXPECT_EQ(MessageBoxA(nullptr, "ChoosePixelFormat failed", "Error", MB_OK), IDOK);
  });
  const Shown& a = shown[96];
  const Shown& b = shown[192];
  ExpectTwice("width", a.width, b.width);
  ExpectTwice("height", a.height, b.height);
  // The text and the OK button; MB_OK alone asks for no icon.
  ASSERT_EQ(a.controls.size(), 2u);
  ASSERT_EQ(b.controls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectRectTwice(a.controls[i], b.controls[i]);
  }
  EXPECT_EQ(b.textPixels.front(), 22);
}

std::map<int, Shown> AtBothDpis(const std::function<void()>& reset, const std::function<void(Shown* seen)>& show) {
  std::map<int, Shown> shown;
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    reset();
    // Set after the reset and before show(), so the dialog is created, laid out and drawn at this
    // dpi.
    headless::SetDisplayDpi(dpi);
    // Adding the second entry does not move the first, as a std::map keeps its elements in place.
    show(&shown[dpi]);
  }
  return shown;
}

TEST_F(Dialogs, ConfigDialogDrawsEveryTextWholeInsideItsControl) {
  // The control rectangles, taken while the dialog is up.
  std::map<HWND, RECT> rects;
  state.onInit = [&](HWND d) {
    headless::Schedule(10, [&, d] {
      for (HWND h : headless::NativeWindows()) {
        headless::NativeWindow w;
        // Copied now because the controls are destroyed before the drawn texts are examined.
        if (GetParent(h) == d && headless::GetNativeWindow(h, &w)) rects[h] = w.rect;
      }
      Key(d, VK_RETURN, 0);
    });
  };
  EXPECT_EQ(ShowConfig(), 42);
  // Each control's lines as drawn in its last paint (a line is drawn once per
  // paint, top to bottom).
  std::map<HWND, std::vector<headless::DrawnText>> lines;
  for (const auto& t : headless::DrawnTexts()) {
    auto& v = lines[t.hwnd];
    // Lines of one paint go down the control, so a y that is not below the last one starts another
    // paint and the older lines are dropped. At the end only the final paint is left.
    if (!v.empty() && t.y <= v.back().y) v.clear();  // a new paint
    v.push_back(t);
  }
  std::map<std::string, HWND> byText;
  for (auto& [hwnd, v] : lines) {
    std::string joined;
    int bottom = 0;
    for (const auto& t : v) {
      // Joining with a space restores the one that wrapping dropped at the break, so the whole
      // text can be looked up below.
      joined += (joined.empty() ? "" : " ") + t.text;
      int px = t.pixels;
      EXPECT_GE(px, 8);  // never below three quarters of the 11-pixel font
      // Adds the descent, scaled from the 11-pixel font and rounded, to the line's y. At 11 pixels
      // it is kDescent itself. Each line overwrites the value, so after the loop it holds the
      // lowest line's bottom.
      bottom = t.y + (headless::kDescent * px + 5) / 11;
    }
    ASSERT_TRUE(rects.count(hwnd));
    // The text's y counts from the control's own top, so it is compared with the control's height
    // and not with its bottom edge.
    EXPECT_LE(bottom, rects[hwnd].bottom - rects[hwnd].top) << joined;  // no line cut off
    byText[joined] = hwnd;
  }
  for (const char* text :
       {"Place your screen saver configuration controls here and process the messages they generate in the "
        "ScreenSaverConfigureDialog() function in FULMORA",
        "Fulmora -- Screen saver sample",
        "Fulmora demonstrates how to write a simple screen saver that works with both Windows 95 and Windows NT.",
        "Exit"})
    EXPECT_TRUE(byText.count(text)) << text;
  // The button's text fits, so it keeps the dialog font.
  ASSERT_TRUE(byText.count("Exit"));
  EXPECT_EQ(lines[byText["Exit"]].back().pixels, 11);
  ASSERT_FALSE(headless::DrawnImages().empty());
  EXPECT_EQ(headless::DrawnImages().back().width, 32);
  EXPECT_EQ(headless::DrawnImages().back().x, 1);  // inside the sunken edge
}

TEST_F(Dialogs, InitDialogGetsTheParamAndTheFirstTabStop) {
  state.onInit = [](HWND d) { Key(d, VK_RETURN, 10); };
  EXPECT_EQ(ShowConfig(nullptr, 0x1234), 42);
  EXPECT_EQ(state.initParam, 0x1234);
  // WM_INITDIALOG passes the control about to receive the focus in wParam.
  EXPECT_NE(state.initFocusArg, nullptr);
  EXPECT_EQ(GetDlgCtrlID(state.initFocusArg), 0);  // destroyed with the dialog
}

TEST_F(Dialogs, EndDialogInsideInitDialogNeverShowsIt) {
  bool everVisible = false;
  state.onInit = [&](HWND d) { EndDialog(d, 7); };
  EXPECT_EQ(ShowConfig(), 7);
  // A dialog that was never shown leaves no entry in the frame log, so its absence there is the
  // evidence.
  for (const auto& f : headless::DialogFrames()) everVisible = everVisible || f.hwnd == state.dialog;
  EXPECT_FALSE(everVisible);
  // The handle is stale by now, and ending a dialog that no longer exists must fail without harm.
  EXPECT_EQ(EndDialog(state.dialog, 1), FALSE);  // gone
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Returns null if the window cannot be made; the caller asserts on that.
HWND MakeOwner() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "DialogTestOwner";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "DialogTestOwner", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                         Program(), nullptr);
}

TEST_F(Dialogs, OwnerIsDisabledWhileTheDialogRuns) {
  HWND owner = MakeOwner();
  ASSERT_NE(owner, nullptr);
  // Starts as TRUE so that the test fails if the scheduled callback never runs.
  BOOL enabledDuring = TRUE;
  state.onInit = [&](HWND d) {
    headless::Schedule(10, [&, d] {
      enabledDuring = IsWindowEnabled(owner);
      Key(d, VK_RETURN, 0);
    });
  };
  EXPECT_EQ(ShowConfig(owner), 42);
  EXPECT_FALSE(enabledDuring);
  // The owner must be usable again once the call has returned.
  EXPECT_TRUE(IsWindowEnabled(owner));
  ASSERT_FALSE(headless::DialogFrames().empty());
  EXPECT_EQ(headless::DialogFrames().back().owner, owner);
}

TEST_F(Dialogs, ForeignOwnerAndFailureValues) {
  HWND foreign = headless::CreateForeignWindow(300, 200);
  // Kept for the table below as well: if a failing row did open the dialog, Enter would end it
  // with 42 instead of leaving the test hanging.
  state.onInit = [](HWND d) { Key(d, VK_RETURN, 10); };
  EXPECT_EQ(ShowConfig(foreign), 42);
  EXPECT_EQ(headless::DialogFrames().back().owner, foreign);

  struct Case {
    const char* what;
    std::function<INT_PTR()> call;
    INT_PTR result;
  };
  // A bad owner gives 0 and every other failure here gives -1. The row without a display has to
  // stay last, as it leaves the display switched off.
  const std::vector<Case> cases = {
      {"owner given but not a window", [] { return DialogBoxParamA(Program(), MAKEINTRESOURCEA(2003),
                                                                   reinterpret_cast<HWND>(0xDEAD00), TestProc, 0); },
       0},
      {"no such template", [] { return DialogBoxParamA(Program(), MAKEINTRESOURCEA(2004), nullptr, TestProc, 0); },
       -1},
      {"no such named template", [] { return DialogBoxParamA(Program(), "CONFIG", nullptr, TestProc, 0); }, -1},
      {"no display",
       [] {
         headless::SetDisplayAvailable(false);
         return DialogBoxParamA(Program(), MAKEINTRESOURCEA(2003), nullptr, TestProc, 0);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The successful run above stored its handle here, which would hide whether the procedure ran.
    state.dialog = nullptr;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(state.dialog, nullptr);  // the procedure never ran
  }
}

TEST_F(Dialogs, QuitMessageEndsTheDialogAndIsKept) {
  state.onInit = [](HWND) { headless::Schedule(10, [] { PostQuitMessage(3); }); };
  EXPECT_EQ(ShowConfig(), -1);
  // The dialog's own loop took WM_QUIT off the queue, so it must post it again with the same exit
  // code for the program's outer loop to end too.
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
}

// ------------------------------------------------------------- in-memory templates

// Builds a standard template in memory, as DialogBoxIndirectParamA takes it.
class TemplateBuilder {
 public:
  TemplateBuilder(DWORD style, short cx, short cy, const char* caption) {
    Dword(style);
    Dword(0);
    // The item count follows the two style words, at byte 8. It starts as zero and Item() patches
    // it.
    countAt_ = bytes_.size();
    Word(0);
    Word(0);
    Word(0);
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(0);  // menu
    Word(0);  // class
    Str(caption);
    // Size and face name belong in the template only with DS_SETFONT. Without that style a reader
    // takes the next bytes for the first item.
    if (style & DS_SETFONT) {
      Word(8);
      Str("MS Sans Serif");
    }
  }
  TemplateBuilder& Item(WORD cls, WORD id, DWORD style, short x, short y, short cx, short cy, const char* text) {
    while (bytes_.size() % 4) bytes_.push_back(0);
    // Items get the child and visible styles here, so callers pass only what is particular to the
    // control.
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Word(id);
    // 0xFFFF announces that the class is given as a number and not as a string.
    Word(0xFFFF);
    Word(cls);
    Str(text);
    Word(0);
    ++count_;
    // Writes only the low byte of the count, so a template may hold up to 255 items.
    bytes_[countAt_] = static_cast<BYTE>(count_);
    return *this;
  }
  // Copies into 32-bit words, since a byte vector does not promise the alignment a template needs.
  // The pointer belongs to the builder and lasts until the next Get() or the builder's end.
  LPCDLGTEMPLATEA Get() {
    aligned_.assign((bytes_.size() + 3) / 4, 0);
    memcpy(aligned_.data(), bytes_.data(), bytes_.size());
    return reinterpret_cast<LPCDLGTEMPLATEA>(aligned_.data());
  }

 private:
  // Low byte first, the order templates are stored in.
  void Word(WORD w) {
    bytes_.push_back(static_cast<BYTE>(w));
    bytes_.push_back(static_cast<BYTE>(w >> 8));
  }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  void Str(const char* s) {
    // Widens each byte to one UTF-16 unit, which is right for ASCII text only.
    for (; *s; ++s) Word(static_cast<unsigned char>(*s));
    Word(0);
  }
  std::vector<BYTE> bytes_;
  std::vector<uint32_t> aligned_;
  size_t countAt_ = 0;
  int count_ = 0;
};

constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

TEST_F(Dialogs, TabAndShiftTabCycleTheTabStopsInOrder) {
  TemplateBuilder b(WS_POPUP | WS_CAPTION | DS_SETFONT, 200, 100, "Tabs");
  b.Item(kStatic, 10, SS_LEFT, 5, 5, 50, 10, "&Name:")
      .Item(kEdit, 11, WS_TABSTOP, 60, 5, 100, 12, "")
      .Item(kButton, 12, WS_TABSTOP, 5, 30, 50, 14, "&One")
      .Item(kButton, 13, 0, 60, 30, 50, 14, "No stop")
      .Item(kButton, IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 115, 30, 50, 14, "OK");
  std::vector<int> focusIds;
  // Called one tick after each key, so it sees the focus the key left behind.
  auto record = [&] { focusIds.push_back(GetDlgCtrlID(GetFocus())); };
  state.onInit = [&](HWND d) {
    headless::Schedule(5, record);
    // The delays keep the script in order: Tab at 10, 20 and 30, Shift down at 50, Tab again at 60
    // and 70, Shift up at 72, Alt+N at 80 and Enter at 90.
    uint64_t t = 10;
    for (int i = 0; i < 3; ++i, t += 10) {
      Key(d, VK_TAB, t);
      headless::Schedule(t + 1, record);
    }
    t += 10;
    headless::KeyDown(d, VK_SHIFT, nullptr, t);
    for (int i = 0; i < 2; ++i) {
      t += 10;
      Key(d, VK_TAB, t);
      headless::Schedule(t + 1, record);
    }
    headless::KeyUp(d, VK_SHIFT, t + 2);
    // Alt+N: the label's mnemonic moves the focus to the field after it.
    AltKey(d, 'N', t + 10);
    headless::Schedule(t + 11, record);
    Key(d, VK_RETURN, t + 20);
  };
  EXPECT_EQ(DialogBoxIndirectParamA(Program(), b.Get(), nullptr, TestProc, 0), 42);
  // Tab goes 11, 12, IDOK and wraps to 11, passing over 13, which is no tab stop. Shift+Tab wraps
  // back to IDOK and then 12, and Alt+N ends on 11.
  EXPECT_EQ(focusIds, (std::vector<int>{11, 12, IDOK, 11, IDOK, 12, 11}));
  // Enter with a default push button sends that button's id (here IDOK).
  ASSERT_FALSE(state.commands.empty());
  EXPECT_EQ(LOWORD(state.commands.back()), IDOK);
}

TEST_F(Dialogs, EnterSendsTheDefaultButtonsId) {
  TemplateBuilder b(WS_POPUP | WS_CAPTION | DS_SETFONT, 100, 40, "Default");
  b.Item(kButton, 1019, WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 5, 50, 14, "E&xit");
  state.onInit = [](HWND d) { Key(d, VK_RETURN, 10); };
  EXPECT_EQ(DialogBoxIndirectParamA(Program(), b.Get(), nullptr, TestProc, 0), 42);
  ASSERT_EQ(state.commands.size(), 1u);
  // The identifier is 1019 and not IDOK, unlike a dialog without a default button, where Enter
  // falls back to IDOK.
  EXPECT_EQ(LOWORD(state.commands[0]), 1019);
}

TEST_F(Dialogs, InitDialogReturningFalseKeepsTheFocusItChose) {
  TemplateBuilder b(WS_POPUP | WS_CAPTION | DS_SETFONT, 200, 60, "Focus");
  b.Item(kButton, 21, WS_TABSTOP, 5, 5, 50, 14, "A").Item(kButton, 22, WS_TABSTOP, 60, 5, 50, 14, "B");
  int focused = 0;
  // With TRUE the dialog manager would move the focus to the first tab stop, 21, and undo the
  // SetFocus below.
  state.initResult = FALSE;
  state.onInit = [&](HWND d) {
    SetFocus(GetDlgItem(d, 22));
    headless::Schedule(10, [&] { focused = GetDlgCtrlID(GetFocus()); });
    Key(d, VK_RETURN, 20);
  };
  EXPECT_EQ(DialogBoxIndirectParamA(Program(), b.Get(), nullptr, TestProc, 0), 42);
  EXPECT_EQ(focused, 22);
}

// ------------------------------------------------------------- edit control

struct EditRun {
  std::string text;
  std::vector<WORD> notifications;
};

TEST_F(Dialogs, PasswordEditMasksBoundsAndRefusesOverlongInput) {
  TemplateBuilder b(WS_POPUP | WS_CAPTION | DS_SETFONT, 200, 60, "Password");
  b.Item(kEdit, 30, WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 5, 5, 150, 12, "")
      .Item(kButton, IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 25, 50, 14, "OK");
  std::string afterTyping, afterLimit, afterBackspace, afterMultibyte;
  // Each starts as the opposite of what is expected, so a callback that never ran shows up as a
  // failure.
  BOOL overlongSet = TRUE, fittingSet = FALSE;
  HWND edit = nullptr;
  // The script ends the dialog itself with 5, after its last check.
  state.endsOnOkOrExit = false;
  state.onInit = [&](HWND d) {
    edit = GetDlgItem(d, 30);
    // The limit counts bytes, not characters, as the two-byte letter below shows.
    SendMessageA(edit, EM_LIMITTEXT, 4, 0);
    auto read = [d](std::string* out) {
      char buf[16];
      GetDlgItemTextA(d, 30, buf, sizeof buf);
      *out = buf;
    };
    Key(d, 'A', 10, "a");
    Key(d, 'B', 11, "b");
    headless::Schedule(12, [=, &afterTyping] { read(&afterTyping); });
    // All four share one delay, so they are handled in the order queued: c and d fill the field to
    // 4, e and f find it full.
    for (const char* s : {"c", "d", "e", "f"}) Key(d, 'C', 20, s);  // two fit, two refused
    headless::Schedule(21, [=, &afterLimit] { read(&afterLimit); });
    Key(d, VK_BACK, 30);
    headless::Schedule(31, [=, &afterBackspace] { read(&afterBackspace); });
    // Two bytes of UTF-8 with one byte of room: refused whole.
    Key(d, 'E', 40, "\xC3\xA9");
    headless::Schedule(41, [=, &afterMultibyte, &overlongSet, &fittingSet] {
      read(&afterMultibyte);
      overlongSet = SetDlgItemTextA(d, 30, "12345");
      char buf[16];
      GetDlgItemTextA(d, 30, buf, sizeof buf);
      // A refused text must leave the old one in place. The value 2 equals neither TRUE nor FALSE,
      // so the check below fails if the field was altered.
      if (strcmp(buf, "abc") != 0) overlongSet = 2;  // changed although refused
      fittingSet = SetDlgItemTextA(d, 30, "wxyz");
      EndDialog(d, 5);
    });
  };
  EXPECT_EQ(DialogBoxIndirectParamA(Program(), b.Get(), nullptr, TestProc, 0), 5);
  EXPECT_EQ(afterTyping, "ab");
  EXPECT_EQ(afterLimit, "abcd");
  EXPECT_EQ(afterBackspace, "abc");
  EXPECT_EQ(afterMultibyte, "abc");
  EXPECT_EQ(overlongSet, FALSE);
  EXPECT_EQ(fittingSet, TRUE);
  // Only masks were drawn in the field, never the characters.
  bool sawMask = false;
  for (const auto& t : headless::DrawnTexts()) {
    if (t.hwnd != edit) continue;
    // Covers each text the field drew during the run, not just the last, so a character shown even
    // for one paint fails the test.
    EXPECT_EQ(t.text.find_first_not_of('*'), std::string::npos) << t.text;
    sawMask = sawMask || t.text == "****";
  }
  EXPECT_TRUE(sawMask);
  std::vector<WORD> codes;
  for (WPARAM w : state.commands)
    if (LOWORD(w) == 30) codes.push_back(HIWORD(w));
  // EN_MAXTEXT tells the dialog that input was refused for lack of room, EN_CHANGE that the text
  // changed.
  EXPECT_NE(std::find(codes.begin(), codes.end(), EN_MAXTEXT), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), EN_CHANGE), codes.end());
}

TEST(SecureText, GrowsKeepingItsContentsAndDropsWholeCharacters) {
  core::dlg::SecureText s;
  std::string want;
  for (int i = 0; i < 100; ++i) {
    // 200 bytes in small pieces make the buffer grow several times, and each growth has to carry
    // the old contents over.
    s.Append("\xC3\xA9", 2);
    want += "\xC3\xA9";
  }
  EXPECT_EQ(std::string(s.data(), s.size()), want);
  s.PopCharacter();
  // 200 less the two bytes of one character; dropping a single byte would leave broken UTF-8.
  EXPECT_EQ(s.size(), 198u);
  s.Wipe();
  EXPECT_EQ(s.size(), 0u);
  // Even a wiped text stays a valid, terminated string.
  EXPECT_STREQ(s.data(), "");
}

// ------------------------------------------------------------- message box

TEST_F(Dialogs, MessageBoxShowsTextAndCaptionAndClosesWithOk) {
  struct Case {
    const char* what;
    std::function<void(HWND)> input;
  };
  const std::vector<Case> cases = {
      {"Enter", [](HWND d) { Key(d, VK_RETURN, 0); }},
      {"Esc", [](HWND d) { Key(d, VK_ESCAPE, 0); }},
      {"Space", [](HWND d) { Key(d, VK_SPACE, 0, " "); }},
      {"click",
       [](HWND d) {
         HWND ok = GetDlgItem(d, IDOK);
         headless::MouseButton(ok, WM_LBUTTONDOWN, 3, 3, 0);
         headless::MouseButton(ok, WM_LBUTTONUP, 3, 3, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::string title;
    // Queued before MessageBoxA, which does not return until the box is closed.
    headless::Schedule(10, [&] {
      HWND box = GetParent(GetFocus());
      headless::NativeWindow w;
      if (headless::GetNativeWindow(box, &w)) title = w.title;
      c.input(box);
    });
    // Esc returns IDOK as well, because a box with only an OK button has nothing to cancel.
    EXPECT_EQ(MessageBoxA(nullptr, "ChoosePixelFormat failed", "Error", MB_OK), IDOK);
    EXPECT_EQ(title, "Error");
    bool sawText = false, sawOk = false;
    for (const auto& t : headless::DrawnTexts()) {
      sawText = sawText || t.text == "ChoosePixelFormat failed";
      sawOk = sawOk || t.text == "OK";
    }
    EXPECT_TRUE(sawText);
    EXPECT_TRUE(sawOk);
  }
}

TEST_F(Dialogs, MessageBoxDrawsTheStandardIconOfItsTypeScaledWithTheDisplay) {
  struct Case {
    const char* what;
    UINT type;
    LPCSTR icon;  // the system icon it shows; null: none
  };
  const Case cases[] = {
      {"error", MB_OK | MB_ICONERROR, IDI_ERROR},
      {"question", MB_OK | MB_ICONQUESTION, IDI_QUESTION},
      {"warning", MB_OK | MB_ICONWARNING, IDI_WARNING},
      {"information", MB_OK | MB_ICONINFORMATION, IDI_INFORMATION},
      {"none", MB_OK, nullptr},
  };
  std::vector<std::vector<uint32_t>> seen;  // each icon's own pixels
  for (const Case& c : cases) {
    for (int dpi : {96, 192}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(dpi) + " dpi");
      SetUp();
      headless::SetDisplayDpi(dpi);
      std::vector<headless::DrawnImage> images;
      RECT text{}, iconRect{};
      headless::Schedule(10, [&] {
        HWND box = GetParent(GetFocus());
        for (const auto& img : headless::DrawnImages())
          if (GetParent(img.hwnd) == box) images.push_back(img);
        for (HWND h : headless::NativeWindows()) {
          headless::NativeWindow w;
          if (GetParent(h) != box || !headless::GetNativeWindow(h, &w)) continue;
          // The control that drew the image is the icon; the remaining child that is not the OK
          // button holds the text.
          if (!images.empty() && h == images.back().hwnd) iconRect = w.rect;
          else if (GetDlgCtrlID(h) != IDOK) text = w.rect;
        }
        Key(box, VK_RETURN, 0);
      });
      EXPECT_EQ(MessageBoxA(nullptr, "The new password and its confirmation do not match.", "Change Password",
                            c.type), IDOK);
      if (c.icon == nullptr) {
        EXPECT_TRUE(images.empty());
        // Skips the icon checks, so the row without an icon adds nothing to seen.
        continue;
      }
      // The reference is the program's own copy of the system icon, unscaled, whatever the dpi.
      const core::res::IconImage* want = core::res::IconFromHandle(LoadIconA(nullptr, c.icon));
      ASSERT_NE(want, nullptr) << "the program's resources lack the icon";
      ASSERT_FALSE(images.empty()) << "no icon drawn";
      const headless::DrawnImage& got = images.back();
      // Pixel replication: at 192 dpi each pixel of the 32 x 32 image is a
      // 2 x 2 square.
      const int scale = dpi / 96;
      ASSERT_EQ(got.width, want->width * scale);
      ASSERT_EQ(got.height, want->height * scale);
      ASSERT_EQ(got.argb.size(), static_cast<size_t>(got.width * got.height));
      // Counted and checked once, so that a wrong image gives one failure and not thousands.
      int wrong = 0;
      for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
          wrong += got.argb[static_cast<size_t>(y * got.width + x)] !=
                   want->argb[static_cast<size_t>((y / scale) * want->width + x / scale)];
      EXPECT_EQ(wrong, 0);
      // The icon at the left, the text beside it.
      EXPECT_EQ(iconRect.right - iconRect.left, got.width);
      EXPECT_GE(text.left, iconRect.right);
      // Taken at one dpi only, so that each icon is in the list once and is not compared with
      // itself.
      if (dpi == 96) seen.push_back(want->argb);
    }
  }
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i)
    for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << " and " << j << " look alike";
}

TEST_F(Dialogs, MessageBoxWithoutDisplayReportsFailure) {
  headless::SetDisplayAvailable(false);
  // Capturing has to begin before the call, since the message goes to stderr when there is no
  // display to show it.
  testing::internal::CaptureStderr();
  // Zero is how MessageBoxA reports failure; the caption and text still reach the user on one
  // line.
  EXPECT_EQ(MessageBoxA(nullptr, "SetPixelFormat failed", "Error", MB_OK), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "keraunel: Error: SetPixelFormat failed\n");
}

}  // namespace

// ------------------------------------------------------------- text layout

TEST(DialogText, WrapTextTable) {
  // Needed here because this test does not use the fixture that resets the backend.
  headless::Reset();
  void* font = backend::OpenNativeFont("MS Sans Serif", 11, false);  // 6 pixels a character
  ASSERT_NE(font, nullptr);
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  // At 6 pixels a character, seven characters take 42, so a width of 41 forces a break. With 47,
  // the eight characters of "abc  def" need 48 and do not fit, but "def ghi" at 42 does. An empty
  // text still gives one empty line, and a two-byte letter counts as one character.
  const Case cases[] = {
      {"abc def", 42, {"abc def"}},           // exactly fits
      {"abc def", 41, {"abc", "def"}},        // breaks at the space, which is dropped
      {"abc  def ghi", 47, {"abc", "def ghi"}},  // runs of spaces at a break go too
      {"abcdefgh", 24, {"abcd", "efgh"}},     // a word longer than the line
      {"a\nb", 100, {"a", "b"}},
      {"", 100, {""}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 12, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},  // never inside a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    std::vector<std::string> got;
    // Spans are offsets into the text, so the string they came from must outlive them.
    for (const auto& span : core::dlg::WrapText(font, text, c.width)) got.push_back(text.substr(span.start, span.length));
    EXPECT_EQ(got, c.lines);
  }
  backend::CloseNativeFont(font);
}

TEST(DialogText, MnemonicMarkers) {
  struct Case {
    const char* text;
    const char* plain;
    int at;
  };
  // The index refers to the stripped text and is -1 when there is no mnemonic. A doubled & stands
  // for a literal one, a trailing & is kept, and of two markers the first one counts.
  const Case cases[] = {{"E&xit", "Exit", 1}, {"&&a", "&a", -1}, {"a&", "a&", -1}, {"&a&b", "ab", 0}, {"plain", "plain", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 is not an expected result, so a call that leaves the index unset fails.
    int at = 99;
    EXPECT_EQ(core::dlg::StripMnemonic(c.text, &at), c.plain);
    EXPECT_EQ(at, c.at);
  }
}
